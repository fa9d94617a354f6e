// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2symbol.h"

#include "converter/jbig_reader/jbig2generic.h"
#include "converter/jbig_reader/jbig2mmr.h"
#include "converter/jbig_reader/jbig2refinement.h"
#include "converter/limits.h"

#include <algorithm>
#include <string>

namespace JbigReader::Jbig2 {
namespace {

// The least a new symbol costs, counted for all of them before any is decoded, so that a
// dictionary of millions of symbols is refused at once (each symbol's bits and block are
// counted again as they are made; the exported list by the caller).
std::uint64_t SymbolOverhead() {
    return sizeof(Symbol) + LeastSharedCost();
}

// Holds the state of one dictionary decode. The constructor sets up either the Huffman bit reader
// or the MQ decoder with its integer decoders. run() decodes height class after height class into
// m_new. exported() then picks the output from SDINSYMS followed by m_new. DecodeSymbolDictionary
// makes one object per call.
class SymbolDecoding {
public:
    SymbolDecoding(const SymbolDictionaryParams& params, Bytes data, SymbolBitmapContexts& contexts,
                   Budget& budget, std::uint64_t paintedAreas, std::uint64_t maxPixels)
        : p(params),
          m_contexts(contexts),
          m_budget(budget),
          m_paintedAreas(paintedAreas),
          m_pixelsLeft(maxPixels),
          m_maxPixels(maxPixels) {
        // Only one coder is made: with SDHUFF the arithmetic members stay null, and later code
        // picks the coder by p.SDHUFF or by whether m_decoder is set.
        if (p.SDHUFF) {
            m_bits = std::make_unique<BitReader>(data);
        } else {
            m_decoder = std::make_unique<MqDecoder>(data);
            m_iadh = std::make_unique<ArithInteger>(budget);
            m_iadw = std::make_unique<ArithInteger>(budget);
            m_iaex = std::make_unique<ArithInteger>(budget);
            m_iaai = std::make_unique<ArithInteger>(budget);
        }
        // The IDs of refinements and aggregates can name any input symbol or any new one, so the
        // code length is taken from the count of both together.
        const std::uint64_t total = std::uint64_t{p.SDINSYMS.size()} + p.SDNUMNEWSYMS;
        m_codeLength = CeilLog2(total);
        // m_text is made only for arithmetic refinement or aggregation; refineOne and the
        // aggregate text region read IAID, IARDX and IARDY from it, and neither runs without
        // SDREFAGG.
        if (p.SDREFAGG && !p.SDHUFF) {
            m_text = std::make_unique<TextArithDecoders>(budget, m_codeLength);
        }
        // Every symbol has an entry whatever its size, so a huge count is refused here.
        m_entries =
            Charge(budget, p.SDNUMNEWSYMS * SymbolOverhead(), "the symbols of a dictionary");
        // The reserve is already paid for by m_entries, which is charged for SDNUMNEWSYMS entries
        // just above.
        m_new.reserve(p.SDNUMNEWSYMS);
    }

    // Each outer pass reads one height class: a height delta, then width deltas until an
    // out-of-band value ends the class.
    std::vector<Symbol> run() {
        std::uint32_t height = 0;
        std::uint32_t emptyClasses = 0;
        while (m_new.size() < p.SDNUMNEWSYMS) {
            // The height is a delta from the previous class and is summed in 64 bits so that a
            // negative delta cannot wrap. For example, height 10 and delta -3 give 7.
            const std::int64_t hcHeight =
                std::int64_t{height} + decode(p.SDHUFFDH, m_iadh, "a height class delta");
            if (hcHeight < 0 || hcHeight > ConverterLimits::kMaxSide) {
                Damaged("a symbol dictionary has a height class " + std::to_string(hcHeight) +
                        " pixels tall");
            }
            height = static_cast<std::uint32_t>(hcHeight);
            // This is remembered to tell whether the class ended without adding a symbol.
            const std::size_t firstInClass = m_new.size();
            std::int64_t width = 0;
            std::uint64_t totalWidth = 0;
            std::vector<std::uint32_t> widths;
            for (;;) {
                // An out-of-band width delta ends the height class.
                const std::optional<std::int32_t> dw =
                    p.SDHUFF ? p.SDHUFFDW->decode(*m_bits) : m_iadw->decode(*m_decoder);
                if (!dw) {
                    break;
                }
                // Pending widths of a collective class count too, since those symbols are added
                // only after the class ends.
                if (m_new.size() + widths.size() >= p.SDNUMNEWSYMS) {
                    Damaged("a symbol dictionary holds more symbols than it declares");
                }
                // Widths accumulate within a class and restart at 0 for each one. For example,
                // deltas 5, 2 and -1 give widths 5, 7 and 6.
                width += *dw;
                if (width < 0 || width > ConverterLimits::kMaxSide) {
                    Damaged("a symbol dictionary has a symbol " + std::to_string(width) +
                            " pixels wide");
                }
                // The sum of the widths is kept as the width of the collective bitmap.
                totalWidth += static_cast<std::uint64_t>(width);
                // The work of decoding the symbols is bounded before each is decoded.
                const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
                // The pixel allowance is shared by all new symbols. For example, with 1000 left, a
                // 20 by 30 symbol leaves 400, and a second one is refused.
                if (area > m_pixelsLeft) {
                    OverLimit("the symbols of a dictionary of more than " +
                                  std::to_string(m_maxPixels) + " pixels",
                              std::to_string(m_maxPixels) + " pixels");
                }
                m_pixelsLeft -= area;
                // Symbols are decoded one by one, except with Huffman coding and no refinement,
                // where only widths are kept and collectiveBitmap decodes the whole class at once.
                if (!p.SDHUFF || p.SDREFAGG) {
                    m_new.push_back(Share(m_budget,
                                          symbolBitmap(static_cast<std::uint32_t>(width), height),
                                          "a symbol"));
                } else {
                    widths.push_back(static_cast<std::uint32_t>(width));
                }
                // The coded-data check applies only to the arithmetic decoder.
                if (m_decoder) {
                    CheckCodedDataLeft(*m_decoder, m_budget, "a symbol dictionary", 1);
                }
            }
            if (p.SDHUFF && !p.SDREFAGG) {
                collectiveBitmap(widths, totalWidth, height);
            }
            // Empty height classes cost next to nothing each, so data that has run out could
            // start them without end.
            if (m_new.size() == firstInClass && ++emptyClasses > ConverterLimits::kMaxSide + 1) {
                Damaged("a symbol dictionary starts more than " +
                        std::to_string(ConverterLimits::kMaxSide + 1) + " empty height classes");
            }
        }
        return exported();
    }

private:
    // Reads one integer field from whichever coder the dictionary uses; the table is used with
    // Huffman coding, the arithmetic integer decoder otherwise.
    std::int32_t decode(const HuffmanTable* table, const std::unique_ptr<ArithInteger>& arith,
                        const char* what) {
        return p.SDHUFF ? table->decodeValue(*m_bits, what) : arith->decodeValue(*m_decoder, what);
    }

    // 6.5.8: one symbol's bitmap.
    Bitmap symbolBitmap(std::uint32_t width, std::uint32_t height) {
        // Without refinement, each symbol is a generic region with the dictionary's template and
        // AT pixels, and all symbols share m_contexts.generic.
        if (!p.SDREFAGG) {
            GenericRegionParams gp;
            gp.GBW = width;
            gp.GBH = height;
            gp.GBTEMPLATE = p.SDTEMPLATE;
            gp.GBAT = p.SDAT;
            Bitmap bitmap = DecodeGenericRegion(gp, *m_decoder, m_contexts.generic, m_budget);
            // A region may leave a white tail to the fill, a dictionary not whole symbols:
            // every pixel of a symbol made past the data counts, white or not.
            if (m_decoder->pastEnd()) {
                const std::uint64_t area = std::uint64_t{width} * height;
                if (area > m_pastEndPixelsLeft) {
                    Truncated("the coded data of a symbol dictionary ends long before its symbols");
                }
                m_pastEndPixelsLeft -= area;
            }
            return bitmap;
        }
        // With refinement, each symbol starts with its instance count. A count of 1 is a plain
        // refinement, and larger counts are an aggregate.
        const std::int32_t instances = decode(p.SDHUFFAGGINST, m_iaai, "an aggregate's count");
        if (instances <= 0) {
            Damaged("a symbol dictionary aggregates " + std::to_string(instances) + " symbols");
        }
        // Symbol IDs index input symbols first, then the new symbols made so far, including
        // earlier ones of the same height class.
        std::vector<const Bitmap*> symbols;
        symbols.reserve(p.SDINSYMS.size() + m_new.size());
        for (const Symbol& s : p.SDINSYMS) {
            symbols.push_back(s.get());
        }
        for (const Symbol& s : m_new) {
            symbols.push_back(s.get());
        }
        if (instances == 1) {
            return refineOne(symbols, width, height);
        }
        // 6.5.8.2.1: an aggregate is a small text region.
        TextRegionParams tp;
        tp.SBHUFF = p.SDHUFF;
        tp.SBREFINE = true;
        tp.SBW = width;
        tp.SBH = height;
        tp.SBNUMINSTANCES = static_cast<std::uint32_t>(instances);
        tp.SBSTRIPS = 1;
        tp.SBSYMS = std::move(symbols);
        tp.SBSYMCODELEN = m_codeLength;
        tp.SBRTEMPLATE = p.SDRTEMPLATE;
        tp.SBRAT = p.SDRAT;
        tp.SBHUFFFS = &StandardTable(6);
        tp.SBHUFFDS = &StandardTable(8);
        tp.SBHUFFDT = &StandardTable(11);
        tp.SBHUFFRDW = &StandardTable(15);
        tp.SBHUFFRDH = &StandardTable(15);
        tp.SBHUFFRDX = &StandardTable(15);
        tp.SBHUFFRDY = &StandardTable(15);
        tp.SBHUFFRSIZE = &StandardTable(1);
        TextRegionSource source;
        source.decoder = m_decoder.get();
        source.arith = m_text.get();
        source.bits = m_bits.get();
        source.refinementContexts = &m_contexts.refinement;
        // An aggregate may paint its own area a number of times, as a region its page.
        PaintLimit paint(std::max<std::uint64_t>(std::uint64_t{width} * height, 1) * m_paintedAreas,
                         m_paintedAreas);
        return DecodeTextRegion(tp, source, m_budget, paint);
    }

    // 6.5.8.2.2: a symbol refined from one other.
    Bitmap refineOne(const std::vector<const Bitmap*>& symbols, std::uint32_t width,
                     std::uint32_t height) {
        std::uint32_t id;
        std::int32_t rdx;
        std::int32_t rdy;
        // In Huffman mode the ID is a plain m_codeLength-bit number and the offsets come from
        // standard table 15.
        if (p.SDHUFF) {
            id = m_bits->bits(m_codeLength);
            rdx = StandardTable(15).decodeValue(*m_bits, "a refinement offset");
            rdy = StandardTable(15).decodeValue(*m_bits, "a refinement offset");
        } else {
            id = m_text->IAID.decode(*m_decoder);
            rdx = m_text->IARDX.decodeValue(*m_decoder, "a refinement offset");
            rdy = m_text->IARDY.decodeValue(*m_decoder, "a refinement offset");
        }
        // IDs can only name symbols that already exist, because the list was built before this
        // symbol.
        if (id >= symbols.size()) {
            Damaged("a symbol dictionary refines symbol " + std::to_string(id) + " of " +
                    std::to_string(symbols.size()));
        }
        RefinementRegionParams rp;
        rp.GRW = width;
        rp.GRH = height;
        rp.GRTEMPLATE = p.SDRTEMPLATE;
        rp.GRREFERENCE = symbols[id];
        rp.GRREFERENCEDX = rdx;
        rp.GRREFERENCEDY = rdy;
        rp.GRAT = p.SDRAT;
        // Arithmetic refinement continues on the dictionary's own decoder. Huffman refinement has
        // its own byte run, sized by table 1 and starting on a byte boundary.
        if (!p.SDHUFF) {
            return DecodeRefinementRegion(rp, *m_decoder, m_contexts.refinement, m_budget);
        }
        const auto size = static_cast<std::uint32_t>(
            StandardTable(1).decodeValue(*m_bits, "a refinement's data size"));
        m_bits->alignToByte();
        const Bytes rest = m_bits->rest();
        if (size > rest.size()) {
            Truncated("a symbol refinement's coded data ends early");
        }
        // The decoder sees only the stated size bytes; the bit reader then skips them whatever the
        // decoder used.
        MqDecoder decoder(rest.first(size));
        Bitmap out = DecodeRefinementRegion(rp, decoder, m_contexts.refinement, m_budget);
        m_bits->skipBytes(size);
        return out;
    }

    // 6.5.9: the symbols of a Huffman-coded height class, stored side by side.
    void collectiveBitmap(const std::vector<std::uint32_t>& widths, std::uint64_t totalWidth,
                          std::uint32_t height) {
        // The class's data size is read and the reader aligned, even when no widths were
        // collected, so that the bytes are skipped.
        const auto size = static_cast<std::uint32_t>(
            p.SDHUFFBMSIZE->decodeValue(*m_bits, "a height class's data size"));
        m_bits->alignToByte();
        if (widths.empty()) {
            m_bits->skipBytes(size);
            return;
        }
        // Bitmap widths are 32-bit, so a class whose summed width exceeds that is refused before
        // allocation.
        if (totalWidth > 0xffffffffu) {
            Damaged("a symbol dictionary's height class is too wide");
        }
        Bitmap all(m_budget, static_cast<std::uint32_t>(totalWidth), height,
                   "a symbol dictionary's height class");
        // A size of 0 means uncompressed rows of stride bytes each; any other size is an MMR run
        // of that many bytes.
        if (size == 0) {
            // Uncompressed, rows padded to whole bytes.
            const Bytes rest = m_bits->rest();
            const std::uint64_t bytes = std::uint64_t{all.stride()} * height;
            if (bytes > rest.size()) {
                Truncated("a symbol dictionary's height class ends early");
            }
            for (std::uint32_t y = 0; y < height; ++y) {
                std::uint8_t* row = all.row(y);
                for (std::size_t i = 0; i < all.stride(); ++i) {
                    row[i] = rest[y * all.stride() + i];
                }
                // Padding bits past the width are cleared. For example, width 13 keeps 13&7 = 5
                // bits, since 0xff00>>5 is 0x7f8 and its low byte 0xf8 keeps the top five bits.
                if (all.width() & 7) {
                    row[all.stride() - 1] &=
                        static_cast<std::uint8_t>(0xff00u >> (all.width() & 7));
                }
            }
            m_bits->skipBytes(static_cast<std::size_t>(bytes));
        } else {
            const Bytes rest = m_bits->rest();
            if (size > rest.size()) {
                Truncated("a symbol dictionary's height class ends early");
            }
            DecodeMmr(rest.first(size), all, m_budget);
            m_bits->skipBytes(size);
        }
        // Symbols are cut left to right in width order. For example, widths 5 and 7 give slices at
        // x = 0 and x = 5.
        std::int64_t x = 0;
        for (const std::uint32_t w : widths) {
            m_new.push_back(
                Share(m_budget, all.copyRect(m_budget, x, 0, w, height, "a symbol"), "a symbol"));
            x += w;
        }
    }

    // 6.5.10: which input and new symbols the dictionary exports.
    std::vector<Symbol> exported() {
        // Export flags cover input symbols and then new symbols, in that order.
        const std::uint64_t total = std::uint64_t{p.SDINSYMS.size()} + m_new.size();
        std::vector<Symbol> out;
        std::uint64_t index = 0;
        // Runs alternate, starting with a run of symbols that are not exported. For example, with
        // 5 symbols, runs 2 and 3 export symbols 2, 3 and 4.
        bool flag = false;
        std::uint64_t runs = 0;
        while (index < total) {
            const std::int32_t run = p.SDHUFF
                                         ? StandardTable(1).decodeValue(*m_bits, "an export run")
                                         : m_iaex->decodeValue(*m_decoder, "an export run");
            // A run may reach exactly to the end but not past it, and the loop ends once index
            // reaches total.
            if (run < 0 || static_cast<std::uint64_t>(run) > total - index) {
                Damaged("a symbol dictionary's export flags run past its symbols");
            }
            // Runs of 0 are allowed, but cannot outnumber the symbols.
            if (++runs > 2 * total + 2) {
                Damaged("a symbol dictionary's export flags do not advance");
            }
            if (flag) {
                if (out.size() + static_cast<std::uint64_t>(run) > p.SDNUMEXSYMS) {
                    Damaged("a symbol dictionary exports more symbols than it declares");
                }
                for (std::int32_t i = 0; i < run; ++i) {
                    const std::uint64_t k = index + static_cast<std::uint64_t>(i);
                    out.push_back(k < p.SDINSYMS.size()
                                      ? p.SDINSYMS[static_cast<std::size_t>(k)]
                                      : m_new[static_cast<std::size_t>(k - p.SDINSYMS.size())]);
                }
            }
            // A run of 0 only flips the flag; the cap on runs above keeps such runs from repeating
            // forever.
            index += static_cast<std::uint64_t>(run);
            flag = !flag;
        }
        // The exported count must match SDNUMEXSYMS exactly, not just stay below it.
        if (out.size() != p.SDNUMEXSYMS) {
            Damaged("a symbol dictionary exports " + std::to_string(out.size()) +
                    " symbols but declares " + std::to_string(p.SDNUMEXSYMS));
        }
        return out;
    }

    const SymbolDictionaryParams& p;
    SymbolBitmapContexts& m_contexts;
    Budget& m_budget;
    std::uint64_t m_paintedAreas;
    // Counts down as symbols are sized; m_maxPixels is kept only for the error text.
    std::uint64_t m_pixelsLeft;
    std::uint64_t m_maxPixels;
    std::unique_ptr<BitReader> m_bits;
    std::unique_ptr<MqDecoder> m_decoder;
    std::unique_ptr<ArithInteger> m_iadh, m_iadw, m_iaex, m_iaai;
    std::unique_ptr<TextArithDecoders> m_text;
    std::uint32_t m_codeLength = 0;
    // The charge for all symbol entries is held for as long as the decoding object lives.
    Charge m_entries;
    // The allowance for pixels made past the end of the coded data; only the generic path draws on
    // it.
    std::uint64_t m_pastEndPixelsLeft = std::uint64_t{1} << 22;
    std::vector<Symbol> m_new;
};

}  // namespace

// Decodes the new symbols in the order they are stored, then returns the exported list picked by
// the export flags.
std::vector<Symbol> DecodeSymbolDictionary(const SymbolDictionaryParams& params, Bytes data,
                                           SymbolBitmapContexts& contexts, Budget& budget,
                                           std::uint64_t paintedAreas, std::uint64_t maxPixels) {
    SymbolDecoding decoding(params, data, contexts, budget, paintedAreas, maxPixels);
    return decoding.run();
}

}  // namespace JbigReader::Jbig2
