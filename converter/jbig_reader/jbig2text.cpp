// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2text.h"

#include "converter/jbig_reader/jbig2generic.h"
#include "converter/jbig_reader/jbig2refinement.h"
#include "converter/limits.h"

#include <string>

namespace JbigReader::Jbig2 {

namespace {

// Reads the fields of a text region. Each reader uses Huffman coding when s.bits is set and the
// arithmetic decoders of s.arith and s.decoder otherwise, so the source alone decides the mode.
class TextDecoding {
public:
    TextDecoding(const TextRegionParams& params, const TextRegionSource& source, Budget& budget)
        : p(params), s(source), m_budget(budget) {}

    std::int32_t stripDeltaT() {
        const std::int32_t dt = s.bits ? p.SBHUFFDT->decodeValue(*s.bits, "the strip delta T")
                                       : s.arith->IADT.decodeValue(*s.decoder, "the strip delta T");
        return dt;
    }
    std::int32_t firstS() {
        return s.bits ? p.SBHUFFFS->decodeValue(*s.bits, "the first S")
                      : s.arith->IAFS.decodeValue(*s.decoder, "the first S");
    }
    std::optional<std::int32_t> deltaS() {
        return s.bits ? p.SBHUFFDS->decode(*s.bits) : s.arith->IADS.decode(*s.decoder);
    }
    // With one strip no bits are read and T is 0. Otherwise Huffman mode reads a plain
    // LOG2SBSTRIPS-bit number.
    std::int32_t curT() {
        if (p.SBSTRIPS == 1) {
            return 0;
        }
        return s.bits ? static_cast<std::int32_t>(s.bits->bits(p.LOG2SBSTRIPS))
                      : s.arith->IAIT.decodeValue(*s.decoder, "the instance T");
    }
    // In Huffman mode the ID comes from the SBSYMCODES table when one is given, otherwise as a
    // plain SBSYMCODELEN-bit number. Every ID is checked against SBSYMS.
    std::uint32_t symbolId() {
        std::uint32_t id;
        if (s.bits) {
            if (p.SBSYMCODES != nullptr) {
                id = static_cast<std::uint32_t>(p.SBSYMCODES->decodeValue(*s.bits, "a symbol ID"));
            } else {
                id = s.bits->bits(p.SBSYMCODELEN);
            }
        } else {
            id = s.arith->IAID.decode(*s.decoder);
        }
        if (id >= p.SBSYMS.size()) {
            Damaged("a text region uses symbol " + std::to_string(id) + " of " +
                    std::to_string(p.SBSYMS.size()));
        }
        return id;
    }
    // Without SBREFINE no flag is read at all, so every instance is unrefined.
    bool refinementFlag() {
        if (!p.SBREFINE) {
            return false;
        }
        return s.bits ? s.bits->bit() != 0
                      : s.arith->IARI.decodeValue(*s.decoder, "the refinement flag") != 0;
    }

    // 6.4.11: the symbol, refined when RI says so; refined bitmaps are kept in `refined`. Its
    // area is counted before anything is decoded for it.
    const Bitmap& instanceBitmap(std::uint32_t id, Bitmap& refined, PaintLimit& paint) {
        // An unrefined instance is counted at the symbol's size and returned as the dictionary's
        // own bitmap.
        const Bitmap& symbol = *p.SBSYMS[id];
        if (!refinementFlag()) {
            paint.paint(symbol.width(), symbol.height(), "a text region");
            return symbol;
        }
        std::int32_t rdw, rdh, rdx, rdy;
        std::uint32_t rsize = 0;
        // In Huffman mode the four deltas and the data size are read in this order, and the data
        // then starts on a byte boundary.
        if (s.bits) {
            rdw = p.SBHUFFRDW->decodeValue(*s.bits, "a refinement width");
            rdh = p.SBHUFFRDH->decodeValue(*s.bits, "a refinement height");
            rdx = p.SBHUFFRDX->decodeValue(*s.bits, "a refinement offset");
            rdy = p.SBHUFFRDY->decodeValue(*s.bits, "a refinement offset");
            rsize = static_cast<std::uint32_t>(
                p.SBHUFFRSIZE->decodeValue(*s.bits, "a refinement's data size"));
            s.bits->alignToByte();
        } else {
            rdw = s.arith->IARDW.decodeValue(*s.decoder, "a refinement width");
            rdh = s.arith->IARDH.decodeValue(*s.decoder, "a refinement height");
            rdx = s.arith->IARDX.decodeValue(*s.decoder, "a refinement offset");
            rdy = s.arith->IARDY.decodeValue(*s.decoder, "a refinement offset");
        }
        // The sums are 64-bit so that a large negative delta cannot wrap before the range check.
        const std::int64_t width = std::int64_t{symbol.width()} + rdw;
        const std::int64_t height = std::int64_t{symbol.height()} + rdh;
        if (width < 0 || height < 0 || width > ConverterLimits::kMaxSide ||
            height > ConverterLimits::kMaxSide) {
            Damaged("a refined symbol would be " + SizeText(static_cast<std::uint64_t>(width),
                                                            static_cast<std::uint64_t>(height)));
        }
        // Painting is counted before the refinement is decoded, so an oversized region fails
        // before the work is done.
        paint.paint(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                    "a text region");
        RefinementRegionParams rp;
        rp.GRW = static_cast<std::uint32_t>(width);
        rp.GRH = static_cast<std::uint32_t>(height);
        rp.GRTEMPLATE = p.SBRTEMPLATE;
        rp.GRREFERENCE = &symbol;
        // Halves rounded down, also for negative values.
        rp.GRREFERENCEDX = (rdw >> 1) + std::int64_t{rdx};
        rp.GRREFERENCEDY = (rdh >> 1) + std::int64_t{rdy};
        rp.TPGRON = false;
        rp.GRAT = p.SBRAT;
        // A Huffman refinement is MQ-coded over exactly rsize bytes, which the bit reader then
        // skips.
        if (s.bits) {
            const Bytes rest = s.bits->rest();
            if (rsize > rest.size()) {
                Truncated("a refinement's coded data ends early");
            }
            MqDecoder decoder(rest.first(rsize));
            refined = DecodeRefinementRegion(rp, decoder, *s.refinementContexts, m_budget);
            s.bits->skipBytes(rsize);
        } else {
            refined = DecodeRefinementRegion(rp, *s.decoder, *s.refinementContexts, m_budget);
        }
        // The reference points into refined, which the next refined instance overwrites, so it
        // must be composed before the next call.
        return refined;
    }

    const TextRegionParams& p;
    const TextRegionSource& s;

private:
    Budget& m_budget;
};

}  // namespace

// Places SBNUMINSTANCES symbol instances strip by strip onto a new SBW by SBH bitmap and returns
// it. The count is refused up front and again while decoding.
Bitmap DecodeTextRegion(const TextRegionParams& params, const TextRegionSource& source,
                        Budget& budget, PaintLimit& paint) {
    if (params.SBNUMINSTANCES > ConverterLimits::kMaxTextInstances) {
        OverLimit("a text region of " + std::to_string(params.SBNUMINSTANCES) + " symbols",
                  std::to_string(ConverterLimits::kMaxTextInstances) + " symbols");
    }
    Bitmap region(budget, params.SBW, params.SBH, "a text region");
    // SBDEFPIXEL sets every pixel to 1 before any symbol is composed.
    if (params.SBDEFPIXEL) {
        region.fill(1);
    }
    TextDecoding d(params, source, budget);
    const bool transposed = params.TRANSPOSED;
    const RefCorner corner = params.REFCORNER;
    const std::int64_t strips = params.SBSTRIPS;

    // 6.4.5, step by step.
    std::int64_t stripT = -std::int64_t{d.stripDeltaT()} * strips;
    // First S accumulates across strips, not just within one.
    std::int64_t firstS = 0;
    std::uint32_t instances = 0;
    Bitmap refined;
    while (instances < params.SBNUMINSTANCES) {
        stripT += std::int64_t{d.stripDeltaT()} * strips;
        bool first = true;
        std::int64_t curS = 0;
        for (;;) {
            if (first) {
                firstS += d.firstS();
                curS = firstS;
                first = false;
            } else {
                // An out-of-band delta S ends the strip.
                const std::optional<std::int32_t> ds = d.deltaS();
                if (!ds) {
                    break;
                }
                // SBDSOFFSET is added to each delta S after the first instance of a strip.
                curS += std::int64_t{*ds} + params.SBDSOFFSET;
            }
            // Instances are also counted inside a strip, because only an out-of-band value ends
            // one.
            if (instances >= ConverterLimits::kMaxTextInstances) {
                OverLimit("a text region of more than " +
                              std::to_string(ConverterLimits::kMaxTextInstances) + " symbols",
                          std::to_string(ConverterLimits::kMaxTextInstances) + " symbols");
            }
            const std::int64_t t = stripT + d.curT();
            const std::uint32_t id = d.symbolId();
            const Bitmap& ib = d.instanceBitmap(id, refined, paint);
            const std::int64_t wi = ib.width();
            const std::int64_t hi = ib.height();
            // For right corners, or bottom ones when transposed, S moves to the far edge before
            // placing. For example, S 16 and width 5 give 20, and then x = 20 - 5 + 1 = 16.
            if (!transposed &&
                (corner == RefCorner::TopRight || corner == RefCorner::BottomRight)) {
                curS += wi - 1;
            } else if (transposed &&
                       (corner == RefCorner::BottomLeft || corner == RefCorner::BottomRight)) {
                curS += hi - 1;
            }
            const std::int64_t si = curS;
            std::int64_t x;
            std::int64_t y;
            const bool right = corner == RefCorner::TopRight || corner == RefCorner::BottomRight;
            const bool bottom = corner == RefCorner::BottomLeft || corner == RefCorner::BottomRight;
            if (!transposed) {
                x = right ? si - wi + 1 : si;
                y = bottom ? t - hi + 1 : t;
            } else {
                x = right ? t - wi + 1 : t;
                y = bottom ? si - hi + 1 : si;
            }
            // Each instance is composed at once, which also lets refined reuse its buffer for the
            // next one.
            region.compose(ib, x, y, params.SBCOMBOP);
            // Left corners, or top ones when transposed, advance S past the instance after placing
            // it.
            if (!transposed && (corner == RefCorner::TopLeft || corner == RefCorner::BottomLeft)) {
                curS += wi - 1;
            } else if (transposed &&
                       (corner == RefCorner::TopLeft || corner == RefCorner::TopRight)) {
                curS += hi - 1;
            }
            ++instances;
            // The coded-data check runs only with the arithmetic decoder.
            if (source.decoder != nullptr) {
                CheckCodedDataLeft(*source.decoder, budget, "a text region", 1);
            }
        }
    }
    return region;
}

// Reads 35 four-bit lengths of run codes, then decodes one code length per symbol with them. Each
// symbol ID's value is its index.
HuffmanTable ReadSymbolIdTable(BitReader& bits, std::uint32_t symbolCount, Budget& budget,
                               Charge& charge) {
    std::vector<HuffmanLine> runCodes;
    for (std::int64_t i = 0; i < 35; ++i) {
        runCodes.push_back({bits.bits(4), 0, i, HuffmanLine::Kind::Normal});
    }
    const HuffmanTable runTable(std::move(runCodes));
    // The old charge is released first; otherwise it would still be held while the new one is
    // taken.
    charge = Charge();
    charge = Charge(budget, std::uint64_t{symbolCount} * (sizeof(HuffmanLine) + 8),
                    "the symbol ID table of a text region");
    std::vector<HuffmanLine> lines;
    lines.reserve(symbolCount);
    auto add = [&](std::uint32_t length, std::int64_t count) {
        // The count is compared with the remaining room, so a run can never make more lines than
        // symbols.
        if (count > std::int64_t{symbolCount} - static_cast<std::int64_t>(lines.size())) {
            Damaged("a text region's symbol ID table has more codes than symbols");
        }
        for (std::int64_t i = 0; i < count; ++i) {
            lines.push_back(
                {length, 0, static_cast<std::int64_t>(lines.size()), HuffmanLine::Kind::Normal});
        }
    };
    while (lines.size() < symbolCount) {
        const std::int32_t code = runTable.decodeValue(bits, "a symbol ID code length");
        // Codes below 32 are one literal length. Code 32 repeats the previous length 3 to 6 times.
        // Code 33 gives 3 to 10 zeros, and code 34 gives 11 to 138.
        if (code < 32) {
            add(static_cast<std::uint32_t>(code), 1);
        } else if (code == 32) {
            if (lines.empty()) {
                Damaged("a text region's symbol ID table repeats a length before any");
            }
            add(lines.back().prefixLength, 3 + std::int64_t{bits.bits(2)});
        } else if (code == 33) {
            add(0, 3 + std::int64_t{bits.bits(3)});
        } else {
            add(0, 11 + std::int64_t{bits.bits(7)});
        }
    }
    // The symbol ID table ends on a byte boundary.
    bits.alignToByte();
    return HuffmanTable(std::move(lines));
}

}  // namespace JbigReader::Jbig2
