// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2decoder.h"

#include "converter/jbig_reader/jbig2bitmap.h"
#include "converter/jbig_reader/jbig2common.h"
#include "converter/jbig_reader/jbig2generic.h"
#include "converter/jbig_reader/jbig2halftone.h"
#include "converter/jbig_reader/jbig2huffman.h"
#include "converter/jbig_reader/jbig2pattern.h"
#include "converter/jbig_reader/jbig2refinement.h"
#include "converter/jbig_reader/jbig2segments.h"
#include "converter/jbig_reader/jbig2symbol.h"
#include "converter/jbig_reader/jbig2text.h"
#include "converter/limits.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The segments of a JBIG2 stream put together into pages (7.4, 8): one page at a time, the
// segments read as they are needed.
namespace JbigReader::Jbig2 {
namespace {

constexpr std::uint32_t kUnknownHeight = 0xffffffffu;
// Memory an entry of the stored segment results costs besides what it holds.
constexpr std::uint64_t kResultOverhead = 128;

// A list of count entries of `entry` bytes grown one by one: up to twice its size.
std::uint64_t ListCost(std::uint64_t count, std::uint64_t entry) {
    return AllocationCost(2 * count * entry);
}

std::string SegmentName(std::uint32_t number) {
    return "segment " + std::to_string(number);
}

// 7.4.1: the region segment information field.
struct RegionInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    ComboOp op = ComboOp::Or;
};

ComboOp ReadComboOp(unsigned value, const char* what) {
    if (value > 4) {
        Damaged(std::string(what) + " names combination operator " + std::to_string(value));
    }
    return static_cast<ComboOp>(value);
}

RegionInfo ReadRegionInfo(ByteReader& reader) {
    RegionInfo info;
    info.width = reader.u32();
    info.height = reader.u32();
    info.x = reader.u32();
    info.y = reader.u32();
    const std::uint8_t flags = reader.u8();
    if (flags & 0x08) {
        Unsupported("coloured regions");
    }
    info.op = ReadComboOp(flags & 7u, "a region");
    return info;
}

// The file states pixels per metre, but some encoders store dots per inch there: a value under
// 1000 (25 dpi) is no real page's pixels per metre and is taken as dots per inch.
std::uint32_t DotsPerInch(std::uint32_t perMetre) {
    if (perMetre < 1000) {
        return perMetre;
    }
    const std::uint64_t dpi = (std::uint64_t{perMetre} * 254 + 5000) / 10000;
    return dpi <= 65535 ? static_cast<std::uint32_t>(dpi) : 0;
}

// What a page information segment says (7.4.8).
struct PageFacts {
    std::uint32_t number = 0;  // its page association
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // kUnknownHeight: striped, known at the end
    std::uint32_t xPerMetre = 0;
    std::uint32_t yPerMetre = 0;
    std::uint8_t flags = 0;
    bool striped = false;
    std::uint32_t maxStripe = 0;
};

PageFacts ReadPageInfo(const SegmentHeader& segment, Bytes data) {
    ByteReader reader(data, "a page information segment");
    PageFacts facts;
    facts.number = segment.page;
    facts.width = reader.u32();
    facts.height = reader.u32();
    facts.xPerMetre = reader.u32();
    facts.yPerMetre = reader.u32();
    facts.flags = reader.u8();
    const std::uint16_t striping = reader.u16();
    facts.striped = (striping & 0x8000) != 0;
    facts.maxStripe = striping & 0x7fffu;
    return facts;
}

// The results of segments that later segments refer to.
struct SegmentResult {
    std::uint8_t type = 0;
    std::uint32_t page = 0;
    Charge charge;
    std::vector<Symbol> symbols;
    std::unique_ptr<SymbolBitmapContexts> contexts;  // retained by a symbol dictionary
    std::uint8_t sdTemplate = 0;
    std::uint8_t sdrTemplate = 0;
    std::vector<Pattern> patterns;
    std::unique_ptr<HuffmanTable> table;
    std::unique_ptr<Bitmap> region;  // an intermediate region
    RegionInfo info;
};

constexpr std::uint32_t kNoRow = 0xffffffffu;

// A generic region that is the page, decoded a band of rows at a time as they are asked for.
struct GrowingRegion {
    GrowingRegion(Budget& budget, Bytes coded, const GenericRegionParams& p)
        : params(p),
          decoder(coded),
          contexts(budget, GenericContextCount(p.GBTEMPLATE), "arithmetic contexts") {}
    GenericRegionParams params;
    MqDecoder decoder;
    MqContexts contexts;
    std::optional<GenericRegionRows> rows;
};

class Jbig2Decoder : public PageDecoder {
public:
    Jbig2Decoder(Bytes data, Bytes globals, const OstrevineLimits& limits)
        : m_data(data),
          m_limits(limits),
          m_budget(limits.memory_budget, limits.shared_budget),
          m_input(m_budget, data.size() + globals.size(), "the input"),
          m_header(ReadFileHeader(data)),
          m_globalsMissing(!m_header.present && globals.empty()) {
        if (m_header.present && (m_header.flags & 0x08)) {
            Unsupported("coloured regions");
        }
        prescan();
        if (!globals.empty()) {
            FileHeader none;
            SegmentCursor cursor(globals, none, m_budget);
            SegmentHeader segment;
            while (cursor.next(segment)) {
                if (segment.type == SegmentType::kPageInformation ||
                    segment.type == SegmentType::kEndOfPage) {
                    Damaged("the global segments hold a page");
                }
                handle(segment, globals);
            }
        }
        m_cursor = std::make_unique<SegmentCursor>(m_data, m_header, m_budget);
    }

    std::uint32_t pageCount() const override { return static_cast<std::uint32_t>(m_pageCount); }

    bool nextPage(OstrevinePageInfo& info) override {
        finishPageSegments();
        releasePage();
        if (m_delivered >= m_pageCount) {
            return false;
        }
        if (m_pending.has_value()) {
            const SegmentHeader pending = std::move(*m_pending);
            m_pending.reset();
            handle(pending, m_data);
        }
        SegmentHeader segment;
        while (!m_page.has_value()) {
            if (!m_cursor->next(segment)) {
                Damaged("page " + std::to_string(m_delivered + 1) + " has no segments");
            }
            handle(segment, m_data);
        }
        readAhead();
        // A page of known size goes out as its rows become final; one whose height is known
        // only at its end is decoded whole first.
        m_streaming = m_page->height != kUnknownHeight && m_pageWidth != 0 && m_pageHeight != 0;
        if (!m_streaming) {
            finishPageSegments();
        }
        describe(info);
        return true;
    }

    void readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        deliver(rows, stride, count, false);
    }
    void readBits(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        deliver(rows, stride, count, true);
    }

private:
    void deliver(std::uint8_t* rows, std::size_t stride, std::uint32_t count, bool packed) {
        const std::uint32_t height = m_streaming ? m_pageHeight : m_bitmap.height();
        if (!m_page.has_value() || (!m_streaming && !m_pageDone) || count > height - m_row) {
            Fail(OSTREVINE_READER_BAD_CALL, "rows asked beyond the end of the page");
        }
        const std::uint32_t need = m_row + count;
        while (finalRows() < need) {
            advance(need);
        }
        ensurePage();
        for (std::uint32_t i = 0; i < count; ++i, ++m_row) {
            if (packed) {
                CopyBilevelRow(m_bitmap.row(m_row), m_bitmap.width(), rows + i * stride);
            } else {
                ExpandBilevelRow(m_bitmap.row(m_row), m_bitmap.width(), rows + i * stride);
            }
        }
        if (m_row == height) {
            // What follows the last row may still be damaged: the page is whole or refused.
            finishPageSegments();
        }
    }

    // Reads every segment header once, storing nothing of them: the data must hold every
    // segment it announces, and the pages must be within the limits.
    void prescan() {
        SegmentCursor cursor(m_data, m_header, m_budget);
        SegmentHeader segment;
        bool open = false;
        std::uint64_t pixels = 0;
        while (cursor.next(segment)) {
            if (segment.type == SegmentType::kPageInformation) {
                if (segment.dataLength >= 8 && segment.dataOffset + 8 <= m_data.size()) {
                    // Pages of open height count as they grow.
                    const std::uint8_t* page = m_data.data() + segment.dataOffset;
                    const std::uint32_t height = BigEndian32(page + 4);
                    if (height != kUnknownHeight) {
                        pixels += std::uint64_t{BigEndian32(page)} * height;
                        checkFilePixels(pixels);
                    }
                }
                ++m_pageCount;
                if (m_pageCount > m_limits.max_pages) {
                    OverLimit(
                        "a file of more than " + std::to_string(m_limits.max_pages) + " pages",
                        std::to_string(m_limits.max_pages) + " pages");
                }
                open = true;
            } else if (segment.type == SegmentType::kEndOfPage) {
                open = false;
            }
        }
        if (m_pageCount == 0) {
            Damaged("the data holds no page");
        }
        if (m_header.present && open) {
            Truncated("the data ends before its last page does");
        }
        if (m_header.present && m_header.pageCountKnown && m_header.pageCount > m_pageCount) {
            Truncated("the file announces " + std::to_string(m_header.pageCount) +
                      " pages but holds only " + std::to_string(m_pageCount));
        }
    }

    // The rest of the page's segments, read when the page starts (headers only): which rows
    // each may still change is known before it is decoded. Up to the end of the page, the
    // next page's information segment (kept for the next page) or the end of the data.
    void readAhead() {
        SegmentHeader segment;
        while (m_cursor->next(segment)) {
            if (segment.type == SegmentType::kPageInformation) {
                // A stream embedded in another file may go on to its next page without ending
                // this one.
                m_pending = std::move(segment);
                break;
            }
            const bool last = segment.type == SegmentType::kEndOfPage;
            // The list grows by doubling; a header's referred-to numbers are an allocation.
            const std::uint64_t bytes =
                2 * sizeof(SegmentHeader) +
                (segment.referred.empty()
                     ? 0
                     : AllocationCost(segment.referred.size() * sizeof(std::uint32_t)));
            m_budget.take(bytes, "the index of segments");
            m_aheadBytes += bytes;
            m_ahead.push_back(std::move(segment));
            if (last) {
                break;
            }
        }
        const std::uint64_t reach = AllocationCost(sizeof(std::uint32_t) * (m_ahead.size() + 1));
        m_budget.take(reach, "the index of segments");
        m_aheadBytes += reach;
        m_reachFrom.assign(m_ahead.size() + 1, kNoRow);
        for (std::size_t i = m_ahead.size(); i-- > 0;) {
            m_reachFrom[i] = std::min(m_reachFrom[i + 1], topRowChanged(m_ahead[i]));
        }
    }

    // The top row of the page a segment may change: a region drawn onto the page changes only
    // rows from its own top down; other segments change none.
    std::uint32_t topRowChanged(const SegmentHeader& segment) const {
        switch (segment.type) {
            case SegmentType::kImmediateTextRegion:
            case SegmentType::kImmediateLosslessTextRegion:
            case SegmentType::kImmediateHalftoneRegion:
            case SegmentType::kImmediateLosslessHalftoneRegion:
            case SegmentType::kImmediateGenericRegion:
            case SegmentType::kImmediateLosslessGenericRegion:
            case SegmentType::kImmediateRefinementRegion:
            case SegmentType::kImmediateLosslessRefinementRegion:
                // The region information field: width, height, x, then y.
                return segment.dataLength >= 16
                           ? BigEndian32(m_data.data() + segment.dataOffset + 12)
                           : 0;
            default:
                return kNoRow;
        }
    }

    // The rows of the page that no segment still to come can change.
    std::uint32_t finalRows() const {
        if (m_pageDone) {
            return m_pageHeight;
        }
        std::uint32_t rows = std::min(m_reachFrom[m_nextAhead], m_pageHeight);
        if (m_growing) {
            rows = std::min(rows, m_growing->rows->done());
        }
        return rows;
    }

    // One step on the page: the rows up to `need` of the region being decoded, else the next
    // segment; after the last, the page is finished.
    void advance(std::uint32_t need) {
        if (m_growing) {
            // Rows a later segment waits for need the whole region first.
            GenericRegionRows& rows = *m_growing->rows;
            rows.decodeTo(rows.done() < need ? need : kNoRow);
            if (rows.done() >= m_growing->params.GBH) {
                m_growing.reset();
            }
            return;
        }
        if (m_nextAhead < m_ahead.size()) {
            handle(m_ahead[m_nextAhead++], m_data);
            return;
        }
        if (!m_pageDone) {
            // Streams embedded in other files may leave out the end of their last page.
            finishPage();
        }
    }

    void finishPageSegments() {
        while (m_page.has_value() && !m_pageDone) {
            advance(kNoRow);
        }
    }

    // All pages of a file together are work as well, and each an output file.
    void checkFilePixels(std::uint64_t pixels) const {
        if (pixels > m_limits.max_file_pixels) {
            OverLimit("the pixel count of the file's pages (" + std::to_string(pixels) + " so far)",
                      std::to_string(m_limits.max_file_pixels) + " pixels a file");
        }
    }

    void releasePage() {
        if (!m_pageDone) {
            return;
        }
        m_growing.reset();
        m_ahead.clear();
        m_reachFrom.clear();
        m_nextAhead = 0;
        m_budget.give(m_aheadBytes);
        m_aheadBytes = 0;
        m_streaming = false;
        const std::uint32_t number = m_page->number;
        for (auto it = m_results.begin(); it != m_results.end();) {
            it = it->second.page == number && number != 0 ? m_results.erase(it) : std::next(it);
        }
        m_bitmap = Bitmap();
        m_pageAllocated = false;
        m_page.reset();
        m_pageDone = false;
        m_row = 0;
    }

    // A refusal names the segment it stopped at, unless it says so already.
    void handle(const SegmentHeader& segment, Bytes stream) {
        const std::string name = SegmentName(segment.number);
        try {
            handleSegment(segment, stream);
        } catch (const DecodeError& error) {
            const std::string what = error.what();
            const std::size_t at = what.find(name);
            const bool named = at != std::string::npos &&
                               (at + name.size() == what.size() ||
                                !std::isdigit(static_cast<unsigned char>(what[at + name.size()])));
            if (named) {
                throw;
            }
            throw DecodeError(error.status(), what + " (" + name + ")");
        }
    }

    void handleSegment(const SegmentHeader& segment, Bytes stream) {
        const Bytes data = stream.subspan(segment.dataOffset, segment.dataLength);
        switch (segment.type) {
            case SegmentType::kSymbolDictionary:
                symbolDictionary(segment, data);
                break;
            case SegmentType::kIntermediateTextRegion:
            case SegmentType::kImmediateTextRegion:
            case SegmentType::kImmediateLosslessTextRegion:
                textRegion(segment, data);
                break;
            case SegmentType::kPatternDictionary:
                patternDictionary(segment, data);
                break;
            case SegmentType::kIntermediateHalftoneRegion:
            case SegmentType::kImmediateHalftoneRegion:
            case SegmentType::kImmediateLosslessHalftoneRegion:
                halftoneRegion(segment, data);
                break;
            case SegmentType::kIntermediateGenericRegion:
            case SegmentType::kImmediateGenericRegion:
            case SegmentType::kImmediateLosslessGenericRegion:
                genericRegion(segment, data);
                break;
            case SegmentType::kIntermediateRefinementRegion:
            case SegmentType::kImmediateRefinementRegion:
            case SegmentType::kImmediateLosslessRefinementRegion:
                refinementRegion(segment, data);
                break;
            case SegmentType::kPageInformation:
                pageInformation(segment, data);
                break;
            case SegmentType::kEndOfPage:
                if (!m_page.has_value()) {
                    Damaged("an end of page comes before the page");
                }
                finishPage();
                break;
            case SegmentType::kEndOfStripe:
                endOfStripe(data);
                break;
            case SegmentType::kEndOfFile:
            case SegmentType::kProfiles:
                break;
            case SegmentType::kTables:
                tables(segment, data);
                break;
            case SegmentType::kColourPalette:
                Unsupported("colour palettes");
            case SegmentType::kExtension:
                extension(data);
                break;
            default:
                Damaged(SegmentName(segment.number) + " is of unknown type " +
                        std::to_string(segment.type));
        }
    }

    SegmentResult& store(const SegmentHeader& segment) {
        SegmentResult& result = m_results[segment.number];
        result = SegmentResult();
        result.type = segment.type;
        result.page = segment.page;
        result.charge = Charge(m_budget, kResultOverhead, "the index of segments");
        return result;
    }

    // The referred-to segments of the given type, in order.
    std::vector<SegmentResult*> referred(const SegmentHeader& segment, std::uint8_t type) {
        std::vector<SegmentResult*> out;
        for (const std::uint32_t number : segment.referred) {
            const auto it = m_results.find(number);
            if (it == m_results.end() && m_globalsMissing) {
                // A stream without file header keeps its dictionaries and tables apart.
                Fail(OSTREVINE_READER_CORRUPT, std::string(OSTREVINE_MESSAGE_GLOBALS_MISSING) +
                                                   ": " + SegmentName(segment.number) +
                                                   " refers to " + SegmentName(number) +
                                                   ", which is not in the stream");
            }
            if (it != m_results.end() && it->second.type == type) {
                out.push_back(&it->second);
            }
        }
        return out;
    }

    // The custom Huffman tables of a segment, taken from its referred-to table segments in
    // the order it needs them.
    class CustomTables {
    public:
        CustomTables(std::vector<SegmentResult*> tables) : m_tables(std::move(tables)) {}
        const HuffmanTable* pick(unsigned selection, std::initializer_list<int> standard) {
            const int* chosen =
                selection < standard.size() ? standard.begin() + selection : nullptr;
            if (chosen != nullptr && *chosen > 0) {
                return &StandardTable(*chosen);
            }
            if (selection != 3) {
                Damaged("a segment selects a Huffman table that does not exist");
            }
            if (m_next >= m_tables.size()) {
                Damaged("a segment uses more custom Huffman tables than it refers to");
            }
            return m_tables[m_next++]->table.get();
        }

    private:
        std::vector<SegmentResult*> m_tables;
        std::size_t m_next = 0;
    };

    // 7.4.2: symbol dictionary segment.
    void symbolDictionary(const SegmentHeader& segment, Bytes data) {
        ByteReader reader(data, "a symbol dictionary segment");
        const std::uint16_t flags = reader.u16();
        SymbolDictionaryParams p;
        p.SDHUFF = flags & 1;
        p.SDREFAGG = (flags >> 1) & 1;
        const bool contextUsed = (flags >> 8) & 1;
        const bool contextRetained = (flags >> 9) & 1;
        p.SDTEMPLATE = static_cast<std::uint8_t>((flags >> 10) & 3);
        p.SDRTEMPLATE = static_cast<std::uint8_t>((flags >> 12) & 1);
        if (!p.SDHUFF) {
            const int pairs = p.SDTEMPLATE == 0 ? 4 : 1;
            for (int i = 0; i < 2 * pairs; ++i) {
                p.SDAT[static_cast<std::size_t>(i)] = reader.s8();
            }
        }
        if (p.SDREFAGG && p.SDRTEMPLATE == 0) {
            for (std::size_t i = 0; i < 4; ++i) {
                p.SDRAT[i] = reader.s8();
            }
        }
        p.SDNUMEXSYMS = reader.u32();
        p.SDNUMNEWSYMS = reader.u32();
        std::uint64_t inputCount = 0;
        for (SegmentResult* input : referred(segment, SegmentType::kSymbolDictionary)) {
            inputCount += input->symbols.size();
        }
        const Charge inputList(m_budget, ListCost(inputCount, sizeof(Symbol)),
                               "the input symbols of a dictionary");
        for (SegmentResult* input : referred(segment, SegmentType::kSymbolDictionary)) {
            p.SDINSYMS.insert(p.SDINSYMS.end(), input->symbols.begin(), input->symbols.end());
        }
        if (p.SDHUFF) {
            CustomTables tables(referred(segment, SegmentType::kTables));
            p.SDHUFFDH = tables.pick((flags >> 2) & 3u, {4, 5, 0});
            p.SDHUFFDW = tables.pick((flags >> 4) & 3u, {2, 3, 0});
            p.SDHUFFBMSIZE = tables.pick((flags >> 6) & 1u ? 3 : 0, {1});
            p.SDHUFFAGGINST = tables.pick((flags >> 7) & 1u ? 3 : 0, {1});
        }
        auto contexts = std::make_unique<SymbolBitmapContexts>();
        if (!p.SDHUFF) {
            contexts->generic =
                MqContexts(m_budget, GenericContextCount(p.SDTEMPLATE), "arithmetic contexts");
        }
        if (p.SDREFAGG) {
            contexts->refinement =
                MqContexts(m_budget, RefinementContextCount(p.SDRTEMPLATE), "arithmetic contexts");
        }
        if (contextUsed) {
            // The contexts as the last referred-to dictionary left them.
            const auto inputs = referred(segment, SegmentType::kSymbolDictionary);
            if (inputs.empty() || !inputs.back()->contexts ||
                inputs.back()->sdTemplate != p.SDTEMPLATE ||
                inputs.back()->sdrTemplate != p.SDRTEMPLATE) {
                Damaged(SegmentName(segment.number) +
                        " reuses coding contexts that no dictionary kept for it");
            }
            const SymbolBitmapContexts& kept = *inputs.back()->contexts;
            contexts->generic.copyFrom(kept.generic);
            contexts->refinement.copyFrom(kept.refinement);
        }
        // A dictionary's symbols are small parts of the pages they are drawn on: together at
        // most a 64th of what a page may have painted (a real one holds more than 2^23 pixels).
        std::vector<Symbol> symbols =
            DecodeSymbolDictionary(p, reader.rest(), *contexts, m_budget,
                                   m_limits.max_painted_pages, m_limits.max_painted_pixels / 64);
        SegmentResult& result = store(segment);
        result.charge = Charge(m_budget, kResultOverhead + ListCost(symbols.size(), sizeof(Symbol)),
                               "the symbols of a dictionary");
        result.symbols = std::move(symbols);
        result.sdTemplate = p.SDTEMPLATE;
        result.sdrTemplate = p.SDRTEMPLATE;
        if (contextRetained) {
            result.contexts = std::move(contexts);
        }
    }

    // 7.4.3: text region segment.
    void textRegion(const SegmentHeader& segment, Bytes data) {
        ByteReader reader(data, "a text region segment");
        const RegionInfo info = ReadRegionInfo(reader);
        checkRegion(segment, info);
        const std::uint16_t flags = reader.u16();
        TextRegionParams p;
        p.SBHUFF = flags & 1;
        p.SBREFINE = (flags >> 1) & 1;
        p.LOG2SBSTRIPS = (flags >> 2) & 3u;
        p.SBSTRIPS = 1u << p.LOG2SBSTRIPS;
        p.REFCORNER = static_cast<RefCorner>((flags >> 4) & 3);
        p.TRANSPOSED = (flags >> 6) & 1;
        p.SBCOMBOP = ReadComboOp((flags >> 7) & 3u, "a text region");
        p.SBDEFPIXEL = (flags >> 9) & 1;
        p.SBDSOFFSET = static_cast<std::int32_t>((flags >> 10) & 0x1f);
        if (p.SBDSOFFSET >= 16) {
            p.SBDSOFFSET -= 32;
        }
        p.SBRTEMPLATE = static_cast<std::uint8_t>((flags >> 15) & 1);
        std::uint16_t huffmanFlags = 0;
        if (p.SBHUFF) {
            huffmanFlags = reader.u16();
        }
        if (p.SBREFINE && p.SBRTEMPLATE == 0) {
            for (std::size_t i = 0; i < 4; ++i) {
                p.SBRAT[i] = reader.s8();
            }
        }
        p.SBNUMINSTANCES = reader.u32();
        p.SBW = info.width;
        p.SBH = info.height;
        for (SegmentResult* dictionary : referred(segment, SegmentType::kSymbolDictionary)) {
            for (const Symbol& symbol : dictionary->symbols) {
                p.SBSYMS.push_back(symbol.get());
            }
        }
        const Charge symbolList(m_budget, ListCost(p.SBSYMS.size(), sizeof(const Bitmap*)),
                                "the symbol list of a text region");
        p.SBSYMCODELEN = CeilLog2(p.SBSYMS.size());
        if (p.SBHUFF) {
            CustomTables tables(referred(segment, SegmentType::kTables));
            p.SBHUFFFS = tables.pick(huffmanFlags & 3u, {6, 7, 0});
            p.SBHUFFDS = tables.pick((huffmanFlags >> 2) & 3u, {8, 9, 10});
            p.SBHUFFDT = tables.pick((huffmanFlags >> 4) & 3u, {11, 12, 13});
            p.SBHUFFRDW = tables.pick((huffmanFlags >> 6) & 3u, {14, 15, 0});
            p.SBHUFFRDH = tables.pick((huffmanFlags >> 8) & 3u, {14, 15, 0});
            p.SBHUFFRDX = tables.pick((huffmanFlags >> 10) & 3u, {14, 15, 0});
            p.SBHUFFRDY = tables.pick((huffmanFlags >> 12) & 3u, {14, 15, 0});
            p.SBHUFFRSIZE = tables.pick((huffmanFlags >> 14) & 1u ? 3 : 0, {1});
        }
        PaintLimit paint = pagePaintLimit(info);
        Bitmap region;
        std::unique_ptr<MqContexts> refinement;
        if (p.SBREFINE) {
            refinement = std::make_unique<MqContexts>(
                m_budget, RefinementContextCount(p.SBRTEMPLATE), "arithmetic contexts");
        }
        if (p.SBHUFF) {
            BitReader bits(reader.rest());
            Charge tableCharge;
            const HuffmanTable symbolCodes = ReadSymbolIdTable(
                bits, static_cast<std::uint32_t>(p.SBSYMS.size()), m_budget, tableCharge);
            p.SBSYMCODES = &symbolCodes;
            TextRegionSource source;
            source.bits = &bits;
            source.refinementContexts = refinement.get();
            region = DecodeTextRegion(p, source, m_budget, paint);
        } else {
            MqDecoder decoder(reader.rest());
            TextArithDecoders arith(m_budget, p.SBSYMCODELEN);
            TextRegionSource source;
            source.decoder = &decoder;
            source.arith = &arith;
            source.refinementContexts = refinement.get();
            region = DecodeTextRegion(p, source, m_budget, paint);
        }
        placeRegion(segment, info, std::move(region));
    }

    // 7.4.4: pattern dictionary segment.
    void patternDictionary(const SegmentHeader& segment, Bytes data) {
        ByteReader reader(data, "a pattern dictionary segment");
        const std::uint8_t flags = reader.u8();
        PatternDictionaryParams p;
        p.HDMMR = flags & 1;
        p.HDTEMPLATE = static_cast<std::uint8_t>((flags >> 1) & 3);
        p.HDPW = reader.u8();
        p.HDPH = reader.u8();
        p.GRAYMAX = reader.u32();
        // Like a symbol dictionary's, its patterns together are at most a 64th of what a page
        // may have painted.
        std::vector<Pattern> patterns =
            DecodePatternDictionary(p, reader.rest(), m_budget, m_limits.max_painted_pixels / 64);
        SegmentResult& result = store(segment);
        result.charge =
            Charge(m_budget, kResultOverhead + ListCost(patterns.size(), sizeof(Pattern)),
                   "the patterns of a dictionary");
        result.patterns = std::move(patterns);
    }

    // 7.4.5: halftone region segment.
    void halftoneRegion(const SegmentHeader& segment, Bytes data) {
        ByteReader reader(data, "a halftone region segment");
        const RegionInfo info = ReadRegionInfo(reader);
        checkRegion(segment, info);
        const std::uint8_t flags = reader.u8();
        HalftoneRegionParams p;
        p.HBW = info.width;
        p.HBH = info.height;
        p.HMMR = flags & 1;
        p.HTEMPLATE = static_cast<std::uint8_t>((flags >> 1) & 3);
        p.HENABLESKIP = (flags >> 3) & 1;
        p.HCOMBOP = ReadComboOp((flags >> 4) & 7u, "a halftone region");
        p.HDEFPIXEL = (flags >> 7) & 1;
        p.HGW = reader.u32();
        p.HGH = reader.u32();
        p.HGX = reader.s32();
        p.HGY = reader.s32();
        p.HRX = reader.u16();
        p.HRY = reader.u16();
        const auto dictionaries = referred(segment, SegmentType::kPatternDictionary);
        if (dictionaries.empty()) {
            Damaged(SegmentName(segment.number) + " refers to no pattern dictionary");
        }
        for (const Pattern& pattern : dictionaries.front()->patterns) {
            p.HPATS.push_back(pattern.get());
        }
        p.HPW = p.HPATS.front()->width();
        p.HPH = p.HPATS.front()->height();
        PaintLimit paint = pagePaintLimit(info);
        placeRegion(
            segment, info,
            DecodeHalftoneRegion(p, reader.rest(), m_budget, paint, m_limits.max_page_pixels));
    }

    // 7.4.6: generic region segment.
    void genericRegion(const SegmentHeader& segment, Bytes data) {
        ByteReader reader(data, "a generic region segment");
        RegionInfo info = ReadRegionInfo(reader);
        const std::uint8_t flags = reader.u8();
        GenericRegionParams p;
        p.MMR = flags & 1;
        p.GBTEMPLATE = static_cast<std::uint8_t>((flags >> 1) & 3);
        p.TPGDON = (flags >> 3) & 1;
        if (flags & 0x10) {
            Unsupported("generic regions with 12 adaptive template pixels");
        }
        if (!p.MMR) {
            const int pairs = p.GBTEMPLATE == 0 ? 4 : 1;
            for (int i = 0; i < 2 * pairs; ++i) {
                p.GBAT[static_cast<std::size_t>(i)] = reader.s8();
            }
        }
        Bytes coded = reader.rest();
        if (segment.lengthUnknown && coded.size() >= 4) {
            // The length was left open: the row count follows the end marker.
            const std::uint32_t rows = BigEndian32(coded.data() + coded.size() - 4);
            if (info.height != kUnknownHeight && rows > info.height) {
                Damaged(SegmentName(segment.number) + " ends with more rows than it declares");
            }
            info.height = rows;
            coded = coded.first(coded.size() - 4);
        }
        checkRegion(segment, info);
        decodesArea(info, "a generic region");
        p.GBW = info.width;
        p.GBH = info.height;
        if (!p.MMR && m_streaming && !SegmentType::IsIntermediate(segment.type) &&
            becomesPage(info, p.GBW, p.GBH)) {
            // The region is the page: its rows go out as they are decoded.
            auto growing = std::make_unique<GrowingRegion>(m_budget, coded, p);
            CheckGenericAt(growing->params);
            m_bitmap = Bitmap(m_budget, p.GBW, p.GBH, "a generic region");
            m_pageAllocated = true;
            m_pageBlank = false;
            growing->rows.emplace(growing->params, growing->decoder, growing->contexts, m_budget,
                                  m_bitmap);
            m_growing = std::move(growing);
            return;
        }
        Bitmap region;
        if (p.MMR) {
            region = DecodeGenericRegionMmr(p, coded, m_budget);
        } else {
            MqDecoder decoder(coded);
            MqContexts contexts(m_budget, GenericContextCount(p.GBTEMPLATE), "arithmetic contexts");
            region = DecodeGenericRegion(p, decoder, contexts, m_budget);
        }
        placeRegion(segment, info, std::move(region));
    }

    // 7.4.7: generic refinement region segment.
    void refinementRegion(const SegmentHeader& segment, Bytes data) {
        ByteReader reader(data, "a refinement region segment");
        const RegionInfo info = ReadRegionInfo(reader);
        checkRegion(segment, info);
        decodesArea(info, "a refinement region");
        const std::uint8_t flags = reader.u8();
        RefinementRegionParams p;
        p.GRTEMPLATE = flags & 1;
        p.TPGRON = (flags >> 1) & 1;
        if (p.GRTEMPLATE == 0) {
            for (std::size_t i = 0; i < 4; ++i) {
                p.GRAT[i] = reader.s8();
            }
        }
        p.GRW = info.width;
        p.GRH = info.height;
        // 7.4.7.4: the reference is an intermediate region this segment refers to, else the
        // page's pixels under the region.
        SegmentResult* reference = nullptr;
        for (const std::uint32_t number : segment.referred) {
            const auto it = m_results.find(number);
            if (it != m_results.end() && it->second.region) {
                reference = &it->second;
                break;
            }
        }
        // The page's part is cut out: its template reads 0 outside the region's rectangle, not
        // the page around it.
        Bitmap pagePart;
        if (reference != nullptr) {
            p.GRREFERENCE = reference->region.get();
        } else {
            if (!segment.referred.empty()) {
                Damaged(SegmentName(segment.number) + " refers to no region to refine");
            }
            requirePage(segment);
            growPage(info);
            ensurePage();
            pagePart = m_bitmap.copyRect(m_budget, info.x, info.y, info.width, info.height,
                                         "the page part a refinement region refines");
            p.GRREFERENCE = &pagePart;
        }
        MqDecoder decoder(reader.rest());
        MqContexts contexts(m_budget, RefinementContextCount(p.GRTEMPLATE), "arithmetic contexts");
        Bitmap region = DecodeRefinementRegion(p, decoder, contexts, m_budget);
        if (reference != nullptr) {
            // An intermediate result is refined once.
            reference->region.reset();
        }
        placeRegion(segment, info, std::move(region));
    }

    // 7.4.8: page information segment.
    // Only ever reached with no page open: the read-ahead keeps a next page's information
    // segment for that page, ended or not.
    void pageInformation(const SegmentHeader& segment, Bytes data) {
        PageFacts facts = ReadPageInfo(segment, data);
        const std::string name = "page " + std::to_string(m_delivered + 1);
        if (facts.flags & 0x80) {
            Unsupported("coloured pages");
        }
        if (facts.height == kUnknownHeight && !facts.striped) {
            Damaged(name + " leaves its height open without being striped");
        }
        const bool heightKnown = facts.height != kUnknownHeight;
        if (facts.width > ConverterLimits::kMaxSide ||
            (heightKnown && facts.height > ConverterLimits::kMaxSide)) {
            Fail(OSTREVINE_READER_TOO_LARGE,
                 name + " is " + SizeText(facts.width, facts.height) +
                     " pixels; a JPEG holds at most 65500 on each side");
        }
        if (heightKnown) {
            checkPagePixels(facts.width, facts.height);
        }
        // The page's bitmap is made when something is drawn on it that does not cover it: a
        // region that does becomes the page. The budget must hold it all the same.
        m_pageWidth = facts.width;
        m_pageHeight = heightKnown ? facts.height : 0;
        Charge(m_budget, std::uint64_t{(m_pageWidth + 7u) / 8u} * m_pageHeight, "a page");
        m_bitmap = Bitmap();
        m_pageAllocated = false;
        m_defaultPixel = (facts.flags >> 2) & 1;
        m_page = facts;
        m_pageBlank = true;
        m_pagePaint = PagePaint{m_limits.max_painted_pixels, m_limits.max_painted_pixels};
    }

    void ensurePage() {
        if (!m_pageAllocated) {
            m_bitmap = Bitmap(m_budget, m_pageWidth, m_pageHeight, "a page");
            if (m_defaultPixel) {
                m_bitmap.fill(1);
            }
            m_pageAllocated = true;
        }
    }

    void checkPagePixels(std::uint64_t width, std::uint64_t height) const {
        if (width * height > m_limits.max_page_pixels) {
            OverLimit("page " + std::to_string(m_delivered + 1) + " of " + SizeText(width, height) +
                          " pixels",
                      std::to_string(m_limits.max_page_pixels) + " pixels");
        }
    }

    void endOfStripe(Bytes data) {
        ByteReader reader(data, "an end of stripe segment");
        const std::uint32_t row = reader.u32();
        if (!m_page.has_value()) {
            Damaged("an end of stripe comes before the page");
        }
        if (m_page->height == kUnknownHeight) {
            growTo(std::uint64_t{row} + 1);
        }
    }

    // A page of open height may grow to height rows.
    void checkGrowth(std::uint64_t height) const {
        if (height > ConverterLimits::kMaxSide) {
            Fail(OSTREVINE_READER_TOO_LARGE, "page " + std::to_string(m_delivered + 1) +
                                                 " is more than 65500 pixels tall; a JPEG holds at "
                                                 "most 65500 on each side");
        }
        checkPagePixels(m_pageWidth, height);
    }

    void growTo(std::uint64_t height) {
        if (height <= m_pageHeight) {
            return;
        }
        checkGrowth(height);
        m_pageHeight = static_cast<std::uint32_t>(height);
        if (m_pageAllocated) {
            m_bitmap.growTo(m_pageHeight, m_defaultPixel, "a page");
        }
    }

    void growPage(const RegionInfo& info) {
        if (m_page->height == kUnknownHeight) {
            growTo(std::uint64_t{info.y} + info.height);
        }
    }

    // 7.4.10: tables segment.
    void tables(const SegmentHeader& segment, Bytes data) {
        Charge charge;
        auto table = std::make_unique<HuffmanTable>(ReadTableSegment(data, m_budget, charge));
        SegmentResult& result = store(segment);
        result.table = std::move(table);
        result.charge = Charge();
        result.charge =
            Charge(m_budget, kResultOverhead + table_bytes(*result.table), "a Huffman table");
    }

    static std::uint64_t table_bytes(const HuffmanTable& table) { return table.lineCount() * 64; }

    // 7.4.14: extension segment. Only those marked necessary matter.
    void extension(Bytes data) {
        ByteReader reader(data, "an extension segment");
        const std::uint32_t type = reader.u32();
        if (type & 0x80000000u) {
            Unsupported("extension segments of type " + std::to_string(type & 0x7fffffffu));
        }
    }

    void requirePage(const SegmentHeader& segment) {
        if (!m_page.has_value()) {
            Damaged(SegmentName(segment.number) + " is a region before any page information");
        }
    }

    // A region's own area is work too: within the page pixel limit, and on a page within as
    // many times the page's area as a region may paint.
    void checkRegion(const SegmentHeader& segment, const RegionInfo& info) const {
        // A region that goes onto a page of open height grows it: a page the JPEG cannot hold
        // is refused before the region is decoded, not after.
        if (!SegmentType::IsIntermediate(segment.type) && m_page.has_value() &&
            m_page->height == kUnknownHeight) {
            checkGrowth(std::uint64_t{info.y} + info.height);
        }
        const std::uint64_t area = std::uint64_t{info.width} * info.height;
        if (area > m_limits.max_page_pixels) {
            OverLimit("a region of " + SizeText(info.width, info.height) + " pixels",
                      std::to_string(m_limits.max_page_pixels) + " pixels");
        }
        if (m_page.has_value() && area > pageArea(info) * m_limits.max_painted_pages) {
            OverLimit("a region of " + SizeText(info.width, info.height) + " pixels",
                      std::to_string(m_limits.max_painted_pages) + " times its page's area");
        }
    }

    // The page's area, for a page of open height as far as the region reaches.
    std::uint64_t pageArea(const RegionInfo& info) const {
        std::uint64_t height = m_pageHeight;
        if (m_page.has_value() && m_page->height == kUnknownHeight) {
            height = std::max<std::uint64_t>(height, std::uint64_t{info.y} + info.height);
        }
        return std::max<std::uint64_t>(std::uint64_t{m_pageWidth} * height, 1);
    }

    PaintLimit pagePaintLimit(const RegionInfo& info) {
        return PaintLimit(pageArea(info) * m_limits.max_painted_pages, m_limits.max_painted_pages,
                          m_page.has_value() ? &m_pagePaint : nullptr);
    }

    // A generic or refinement region decodes every pixel of its own: its area is work on the
    // page as painting is.
    void decodesArea(const RegionInfo& info, const char* what) {
        if (m_page.has_value()) {
            m_pagePaint.paint(std::uint64_t{info.width} * info.height, what);
        }
    }

    // An intermediate region is kept for a refinement; an immediate one goes onto the page.
    void placeRegion(const SegmentHeader& segment, const RegionInfo& info, Bitmap region) {
        if (SegmentType::IsIntermediate(segment.type)) {
            SegmentResult& result = store(segment);
            result.region = std::make_unique<Bitmap>(std::move(region));
            result.info = info;
            return;
        }
        requirePage(segment);
        growPage(info);
        if (becomesPage(info, region.width(), region.height())) {
            m_bitmap = std::move(region);
            m_pageAllocated = true;
        } else {
            ensurePage();
            m_bitmap.compose(region, info.x, info.y, info.op);
        }
        m_pageBlank = false;
    }

    // A region that covers a page nothing was drawn on yet is the page (for the operators
    // that leave it as it is on the page's default pixel): no second page in memory.
    bool becomesPage(const RegionInfo& info, std::uint32_t width, std::uint32_t height) const {
        const bool keepsRegion =
            info.op == ComboOp::Replace ||
            (m_defaultPixel == 0 && (info.op == ComboOp::Or || info.op == ComboOp::Xor));
        return m_pageBlank && keepsRegion && info.x == 0 && info.y == 0 && width == m_pageWidth &&
               height == m_pageHeight;
    }

    void finishPage() {
        if (m_pageWidth == 0 || m_pageHeight == 0) {
            Damaged("page " + std::to_string(m_delivered + 1) + " is empty");
        }
        m_filePixels += std::uint64_t{m_pageWidth} * m_pageHeight;
        checkFilePixels(m_filePixels);
        ensurePage();
        m_pageDone = true;
    }

    void describe(OstrevinePageInfo& info) {
        ++m_delivered;
        info = OstrevinePageInfo{};
        info.width = m_streaming ? m_pageWidth : m_bitmap.width();
        info.height = m_streaming ? m_pageHeight : m_bitmap.height();
        info.grey_levels = 2;
        info.x_dpi = DotsPerInch(m_page->xPerMetre);
        info.y_dpi = DotsPerInch(m_page->yPerMetre);
    }

    Bytes m_data;
    OstrevineLimits m_limits;
    Budget m_budget;
    Charge m_input;
    FileHeader m_header;
    // A stream without file header that was given no global segments: a segment it refers to
    // but does not hold belongs to them.
    bool m_globalsMissing = false;
    std::unique_ptr<SegmentCursor> m_cursor;
    std::map<std::uint32_t, SegmentResult> m_results;
    std::size_t m_pageCount = 0;
    std::size_t m_delivered = 0;
    std::optional<PageFacts> m_page;
    std::optional<SegmentHeader> m_pending;
    Bitmap m_bitmap;
    std::uint32_t m_pageWidth = 0;
    std::uint32_t m_pageHeight = 0;
    bool m_pageAllocated = false;
    int m_defaultPixel = 0;
    bool m_pageBlank = false;
    bool m_pageDone = false;
    PagePaint m_pagePaint;
    std::uint64_t m_filePixels = 0;  // of the pages finished so far
    std::uint32_t m_row = 0;
    // The page's segments not handled yet, read ahead; m_reachFrom[i] is the top row that
    // segments i and after may change.
    std::vector<SegmentHeader> m_ahead;
    std::vector<std::uint32_t> m_reachFrom;
    std::size_t m_nextAhead = 0;
    std::uint64_t m_aheadBytes = 0;
    bool m_streaming = false;
    std::unique_ptr<GrowingRegion> m_growing;  // decodes into m_bitmap
};

}  // namespace
}  // namespace JbigReader::Jbig2

namespace JbigReader {

std::unique_ptr<PageDecoder> OpenJbig2(Bytes data, Bytes globals, const OstrevineLimits& limits) {
    return std::make_unique<Jbig2::Jbig2Decoder>(data, globals, limits);
}

}  // namespace JbigReader
