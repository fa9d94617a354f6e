#include "converter/jbig_reader/jbig2decoder.h"

#include "converter/jbig_reader/jbig2lib.h"
#include "converter/jbig_reader/jbig2segments.h"
#include "converter/limits.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

namespace JbigReader {
namespace {

// Data is handed to libjbig2dec in pieces no larger than this, ending at page ends where
// possible, so that finished pages leave memory before later ones are decoded.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// Every allocation of libjbig2dec goes through this budget; a refusal makes the library fail
// cleanly instead of letting a few hostile bytes claim gigabytes. The blocks are also kept in
// a list, so that all of them can be freed when decoding had to be stopped midway.
struct Block {
    Block* previous = nullptr;
    Block* next = nullptr;
    std::size_t size = 0;
};

constexpr std::size_t kBlockHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) /
                                     alignof(std::max_align_t) * alignof(std::max_align_t);

struct BudgetAllocator : Jbig2Allocator {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    bool refused = false;
    Block* blocks = nullptr;

    void link(Block* block) {
        block->previous = nullptr;
        block->next = blocks;
        if (blocks != nullptr) {
            blocks->previous = block;
        }
        blocks = block;
    }

    void unlink(Block* block) {
        (block->previous != nullptr ? block->previous->next : blocks) = block->next;
        if (block->next != nullptr) {
            block->next->previous = block->previous;
        }
    }

    void freeAll() {
        while (blocks != nullptr) {
            Block* next = blocks->next;
            std::free(blocks);
            blocks = next;
        }
        used = 0;
    }
};

Block* BlockOf(void* p) {
    return reinterpret_cast<Block*>(static_cast<char*>(p) - kBlockHeader);
}

void* BudgetAlloc(Jbig2Allocator* allocator, std::size_t size) {
    auto* budget = static_cast<BudgetAllocator*>(allocator);
    if (size > budget->limit - budget->used) {
        budget->refused = true;
        return nullptr;
    }
    auto* block = static_cast<Block*>(std::malloc(size + kBlockHeader));
    if (block == nullptr) {
        return nullptr;
    }
    block->size = size;
    budget->link(block);
    budget->used += size;
    return reinterpret_cast<char*>(block) + kBlockHeader;
}

void BudgetFree(Jbig2Allocator* allocator, void* p) {
    if (p == nullptr) {
        return;
    }
    auto* budget = static_cast<BudgetAllocator*>(allocator);
    Block* block = BlockOf(p);
    budget->used -= block->size;
    budget->unlink(block);
    std::free(block);
}

void* BudgetRealloc(Jbig2Allocator* allocator, void* p, std::size_t size) {
    if (p == nullptr) {
        return BudgetAlloc(allocator, size);
    }
    auto* budget = static_cast<BudgetAllocator*>(allocator);
    Block* block = BlockOf(p);
    const std::size_t old = block->size;
    if (size > old && size - old > budget->limit - budget->used) {
        budget->refused = true;
        return nullptr;
    }
    budget->unlink(block);
    auto* grown = static_cast<Block*>(std::realloc(block, size + kBlockHeader));
    if (grown == nullptr) {
        budget->link(block);
        return nullptr;
    }
    grown->size = size;
    budget->link(grown);
    budget->used = budget->used - old + size;
    return reinterpret_cast<char*>(grown) + kBlockHeader;
}

// libjbig2dec reports these as warnings and goes on with invented data: the coded data of a
// region ended before the region did.
bool MeansMissingData(const char* message) {
    static const char* const kPhrases[] = {
        "not enough data",
        "end of underlying stream",
        "failed to read byte from compressed data stream",
        "reached at offset",
        "invalid segment data length",
    };
    for (const char* phrase : kPhrases) {
        if (std::strstr(message, phrase) != nullptr) {
            return true;
        }
    }
    return false;
}

bool MeansUnsupported(const std::string& message) {
    return message.find("NYI") != std::string::npos ||
           message.find("unhandled") != std::string::npos ||
           message.find("not supported") != std::string::npos ||
           message.find("unsupported") != std::string::npos;
}

std::uint32_t DotsPerInch(std::uint32_t perMetre) {
    const std::uint64_t dpi = (std::uint64_t{perMetre} * 254 + 5000) / 10000;
    return dpi <= 65535 ? static_cast<std::uint32_t>(dpi) : 0;
}

struct GlobalsDeleter {
    void operator()(Jbig2GlobalCtx* globals) const { jbig2_global_ctx_free(globals); }
};

struct ContextDeleter {
    void operator()(Jbig2Ctx* ctx) const { jbig2_ctx_free(ctx); }
};

class Jbig2Decoder : public PageDecoder {
public:
    Jbig2Decoder(Bytes data, Bytes globals) : m_data(data) {
        m_budget.alloc = BudgetAlloc;
        m_budget.free = BudgetFree;
        m_budget.realloc = BudgetRealloc;
        const std::uint64_t input = data.size() + globals.size();
        m_budget.limit =
            input < ConverterLimits::kMemoryBudget ? ConverterLimits::kMemoryBudget - input : 0;

        m_layout = ScanJbig2(data);
        checkLayout();
        if (!globals.empty()) {
            openGlobals(globals);
        }
        const auto options =
            m_layout.fileHeader ? static_cast<Jbig2Options>(0) : JBIG2_OPTIONS_EMBEDDED;
        m_ctx.reset(jbig2_ctx_new(&m_budget, options, m_globals.get(), OnMessage, this));
        if (!m_ctx) {
            throwIfFailed();
            Fail(OSTREVINE_READER_NO_MEMORY, "not enough memory to start the JBIG2 decoder");
        }
    }

    ~Jbig2Decoder() override { releasePage(); }

    Jbig2Decoder(const Jbig2Decoder&) = delete;
    Jbig2Decoder& operator=(const Jbig2Decoder&) = delete;

    std::uint32_t pageCount() const override {
        return static_cast<std::uint32_t>(m_layout.pages.size());
    }

    bool nextPage(OstrevinePageInfo& info) override {
        releasePage();
        for (;;) {
            Jbig2Image* image = jbig2_page_out(m_ctx.get());
            throwIfFailed();
            if (image != nullptr) {
                m_image = image;
                describePage(info);
                return true;
            }
            if (m_fed < m_layout.end) {
                feedNextPiece();
                continue;
            }
            // A stream embedded in another file may leave out its end-of-page segments.
            if (!m_layout.fileHeader && !m_layout.lastPageEnded && !m_completedLast &&
                m_delivered < pageCount()) {
                m_completedLast = true;
                jbig2_complete_page(m_ctx.get());
                throwIfFailed();
                continue;
            }
            if (m_delivered < pageCount()) {
                // The library stopped short of the page's end without saying why.
                Fail(OSTREVINE_READER_CORRUPT,
                     "page " + std::to_string(m_delivered + 1) +
                         " of the JBIG2 file could not be decoded to its end");
            }
            return false;
        }
    }

    void readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        if (m_image == nullptr || count > m_image->height - m_row) {
            Fail(OSTREVINE_READER_BAD_CALL, "rows asked beyond the end of the page");
        }
        for (std::uint32_t i = 0; i < count; ++i, ++m_row) {
            ExpandBilevelRow(m_image->data + std::size_t{m_row} * m_image->stride, m_image->width,
                             rows + i * stride);
        }
    }

private:
    static constexpr char kHeightClassMessage[] = "decoding height class ";

    static void OnMessage(void* self, const char* message, Jbig2Severity severity,
                          uint32_t segment) {
        static_cast<Jbig2Decoder*>(self)->note(message, severity, segment);
    }

    // Hands data to libjbig2dec; false when decoding was stopped from the message callback.
    // The library's state is then unusable: everything it allocated is freed here and its
    // contexts are dropped without being asked to clean up.
    bool dataIn(Jbig2Ctx* ctx, const std::uint8_t* data, std::size_t size, int& result) {
        m_stoppable = true;
        if (setjmp(m_stop) == 0) {
            result = jbig2_data_in(ctx, data, size);
            m_stoppable = false;
            return true;
        }
        m_stoppable = false;
        static_cast<void>(m_ctx.release());
        static_cast<void>(m_globals.release());
        m_image = nullptr;
        m_budget.freeAll();
        return false;
    }

    [[noreturn]] void failStopped() {
        throwIfFailed();
        Fail(OSTREVINE_READER_CORRUPT, "the JBIG2 file is damaged (symbol dictionary segment " +
                                           std::to_string(m_dictionary) + " starts more than " +
                                           std::to_string(ConverterLimits::kMaxSide + 1) +
                                           " height classes)");
    }

    void note(const char* message, Jbig2Severity severity, std::uint32_t segment) {
        // An empty height class costs libjbig2dec next to nothing, and it counts them until
        // the height overflows: thousands of millions from a few bytes of data. Real
        // dictionaries hold no empty classes and no symbol taller than a page.
        if (severity == JBIG2_SEVERITY_DEBUG &&
            std::strncmp(message, kHeightClassMessage, sizeof kHeightClassMessage - 1) == 0) {
            if (segment != m_dictionary) {
                m_dictionary = segment;
                m_heightClasses = 0;
            }
            if (++m_heightClasses > ConverterLimits::kMaxSide + 1 && m_stoppable) {
                std::longjmp(m_stop, 1);
            }
        }
        if (severity == JBIG2_SEVERITY_FATAL && m_fatal.empty()) {
            m_fatal = message;
        } else if (severity == JBIG2_SEVERITY_WARNING) {
            if (m_missingData.empty() && MeansMissingData(message)) {
                m_missingData = message;
                // The file is refused for this anyway; the library would go on decoding a
                // region of invented data, for seconds when it is large.
                if (m_stoppable) {
                    std::longjmp(m_stop, 1);
                }
            }
            // The library follows a failed segment with this generic warning; the one before
            // it says what went wrong.
            if (std::strstr(message, "treating as end of file") == nullptr) {
                m_lastWarning = message;
            }
        }
    }

    void throwIfFailed() {
        if (m_budget.refused) {
            Fail(OSTREVINE_READER_TOO_LARGE,
                 "the JBIG2 file needs more memory to decode than the limit of " +
                     std::to_string(ConverterLimits::kMemoryBudget >> 20) + " MiB");
        }
        if (!m_fatal.empty()) {
            if (MeansUnsupported(m_fatal)) {
                Fail(OSTREVINE_READER_UNSUPPORTED,
                     "the JBIG2 file uses a feature that is not supported (" + m_fatal + ")");
            }
            Fail(OSTREVINE_READER_CORRUPT, "the JBIG2 file is damaged (" + m_fatal + ")");
        }
        if (!m_missingData.empty()) {
            Fail(OSTREVINE_READER_TRUNCATED,
                 "the JBIG2 file is incomplete: coded data ends too early (" + m_missingData + ")");
        }
    }

    // Refuses what can be refused from the segment structure alone, before decoding.
    void checkLayout() const {
        const Jbig2Layout& layout = m_layout;
        if (layout.fileHeader && (layout.fileFlags & 0x04)) {
            Fail(OSTREVINE_READER_UNSUPPORTED,
                 "the JBIG2 file uses 12 adaptive template pixels, which is not supported");
        }
        if (layout.fileHeader && (layout.fileFlags & 0x08)) {
            Fail(OSTREVINE_READER_UNSUPPORTED,
                 "the JBIG2 file uses coloured regions, which are not supported");
        }
        if (!layout.complete) {
            Fail(OSTREVINE_READER_TRUNCATED, "the JBIG2 file ends in the middle of a segment");
        }
        if (layout.fileHeader && !layout.pages.empty() && !layout.lastPageEnded) {
            Fail(OSTREVINE_READER_TRUNCATED, "the JBIG2 file ends before its last page does");
        }
        if (layout.fileHeader && !(layout.fileFlags & 0x02)) {
            const std::uint32_t announced = BigEndian32(m_data.data() + 9);
            if (announced > layout.pages.size()) {
                Fail(OSTREVINE_READER_TRUNCATED,
                     "the JBIG2 file announces " + std::to_string(announced) +
                         " pages but holds only " + std::to_string(layout.pages.size()));
            }
        }
        if (layout.pages.empty()) {
            Fail(OSTREVINE_READER_CORRUPT, "the JBIG2 data holds no page");
        }
        for (std::size_t i = 0; i < layout.pages.size(); ++i) {
            const Jbig2PageFacts& page = layout.pages[i];
            const bool striped = page.height == 0xffffffffu;
            if (page.width > ConverterLimits::kMaxSide ||
                (!striped && page.height > ConverterLimits::kMaxSide)) {
                Fail(OSTREVINE_READER_TOO_LARGE,
                     "page " + std::to_string(i + 1) + " is " + SizeText(page.width, page.height) +
                         " pixels; a JPEG holds at most 65500 on each side");
            }
        }
        if (layout.largestTextInstances > ConverterLimits::kMaxTextInstances) {
            Fail(OSTREVINE_READER_TOO_LARGE,
                 "a text region of the JBIG2 file places " +
                     std::to_string(layout.largestTextInstances) +
                     " symbols, more than the limit of " +
                     std::to_string(ConverterLimits::kMaxTextInstances));
        }
        CheckDictionaries(layout);
        if (layout.largestRegionSide > ConverterLimits::kMaxSide) {
            Fail(OSTREVINE_READER_TOO_LARGE,
                 "the JBIG2 file holds a region " + std::to_string(layout.largestRegionSide) +
                     " pixels long; a JPEG holds at most 65500 on each side");
        }
    }

    static void CheckDictionaries(const Jbig2Layout& layout) {
        if (layout.crowdedDictionarySymbols != 0) {
            Fail(OSTREVINE_READER_CORRUPT,
                 "a symbol dictionary of the JBIG2 file declares " +
                     std::to_string(layout.crowdedDictionarySymbols) + " new symbols in " +
                     std::to_string(layout.crowdedDictionaryBytes) + " bytes of coded data");
        }
    }

    void openGlobals(Bytes globals) {
        const Jbig2Layout layout = ScanJbig2(globals);
        if (!layout.complete) {
            Fail(OSTREVINE_READER_TRUNCATED,
                 "the file of global segments ends in the middle of a segment");
        }
        CheckDictionaries(layout);
        Jbig2Ctx* ctx = jbig2_ctx_new(&m_budget, JBIG2_OPTIONS_EMBEDDED, nullptr, OnMessage, this);
        if (ctx == nullptr) {
            throwIfFailed();
            Fail(OSTREVINE_READER_NO_MEMORY, "not enough memory to start the JBIG2 decoder");
        }
        m_globals.reset(jbig2_make_global_ctx(ctx));
        int result = 0;
        if (!dataIn(ctx, globals.data(), layout.end, result)) {
            failStopped();
        }
        throwIfFailed();
    }

    void feedNextPiece() {
        std::size_t until = std::min(m_layout.end, m_fed + kPieceSize);
        const auto pageEnd =
            std::upper_bound(m_layout.pageEnds.begin(), m_layout.pageEnds.end(), m_fed);
        if (pageEnd != m_layout.pageEnds.end()) {
            until = std::min(until, *pageEnd);
        }
        int result = 0;
        if (!dataIn(m_ctx.get(), m_data.data() + m_fed, until - m_fed, result)) {
            failStopped();
        }
        m_fed = until;
        throwIfFailed();
        if (result < 0) {
            if (MeansUnsupported(m_lastWarning)) {
                Fail(OSTREVINE_READER_UNSUPPORTED,
                     "the JBIG2 file uses a feature that is not supported (" + m_lastWarning + ")");
            }
            Fail(OSTREVINE_READER_CORRUPT,
                 m_lastWarning.empty() ? "the JBIG2 file is damaged"
                                       : "the JBIG2 file is damaged (" + m_lastWarning + ")");
        }
    }

    void describePage(OstrevinePageInfo& info) {
        const std::size_t index = m_delivered++;
        m_row = 0;
        if (m_image->width == 0 || m_image->height == 0) {
            Fail(OSTREVINE_READER_CORRUPT,
                 "page " + std::to_string(index + 1) + " of the JBIG2 file is empty");
        }
        if (m_image->width > ConverterLimits::kMaxSide ||
            m_image->height > ConverterLimits::kMaxSide) {
            Fail(OSTREVINE_READER_TOO_LARGE,
                 "page " + std::to_string(index + 1) + " is " +
                     SizeText(m_image->width, m_image->height) +
                     " pixels; a JPEG holds at most 65500 on each side");
        }
        info = OstrevinePageInfo{};
        info.width = m_image->width;
        info.height = m_image->height;
        info.grey_levels = 2;
        if (index < m_layout.pages.size()) {
            info.x_dpi = DotsPerInch(m_layout.pages[index].xPerMetre);
            info.y_dpi = DotsPerInch(m_layout.pages[index].yPerMetre);
        }
    }

    void releasePage() {
        if (m_image != nullptr) {
            jbig2_release_page(m_ctx.get(), m_image);
            m_image = nullptr;
        }
    }

    Bytes m_data;
    Jbig2Layout m_layout;
    // Declared in the order they must be created; destroyed the other way round.
    BudgetAllocator m_budget;
    std::unique_ptr<Jbig2GlobalCtx, GlobalsDeleter> m_globals;
    std::unique_ptr<Jbig2Ctx, ContextDeleter> m_ctx;
    Jbig2Image* m_image = nullptr;
    std::size_t m_fed = 0;
    std::uint32_t m_row = 0;
    std::size_t m_delivered = 0;
    bool m_completedLast = false;
    std::string m_fatal;
    std::string m_missingData;
    std::string m_lastWarning;
    std::jmp_buf m_stop{};
    bool m_stoppable = false;
    std::uint32_t m_dictionary = 0;
    std::uint32_t m_heightClasses = 0;
};

}  // namespace

std::unique_ptr<PageDecoder> OpenJbig2(Bytes data, Bytes globals,
                                       const OstrevineLimits& /*limits*/) {
    return std::make_unique<Jbig2Decoder>(data, globals);
}

}  // namespace JbigReader
