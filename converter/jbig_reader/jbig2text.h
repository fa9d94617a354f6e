// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2arith.h"
#include "converter/jbig_reader/jbig2bitmap.h"
#include "converter/jbig_reader/jbig2huffman.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Text region decoding procedure (6.4).
namespace JbigReader::Jbig2 {

enum class RefCorner : std::uint8_t { BottomLeft = 0, TopLeft = 1, BottomRight = 2, TopRight = 3 };

// Table 9: the parameters of the text region decoding procedure.
struct TextRegionParams {
    bool SBHUFF = false;
    bool SBREFINE = false;
    std::uint32_t SBW = 0;
    std::uint32_t SBH = 0;
    std::uint32_t SBNUMINSTANCES = 0;
    std::uint32_t SBSTRIPS = 1;
    std::uint32_t LOG2SBSTRIPS = 0;
    std::vector<const Bitmap*> SBSYMS;  // SBNUMSYMS is its size
    const HuffmanTable* SBSYMCODES = nullptr;
    std::uint32_t SBSYMCODELEN = 0;
    int SBDEFPIXEL = 0;
    ComboOp SBCOMBOP = ComboOp::Or;
    bool TRANSPOSED = false;
    RefCorner REFCORNER = RefCorner::TopLeft;
    std::int32_t SBDSOFFSET = 0;
    const HuffmanTable* SBHUFFFS = nullptr;
    const HuffmanTable* SBHUFFDS = nullptr;
    const HuffmanTable* SBHUFFDT = nullptr;
    const HuffmanTable* SBHUFFRDW = nullptr;
    const HuffmanTable* SBHUFFRDH = nullptr;
    const HuffmanTable* SBHUFFRDX = nullptr;
    const HuffmanTable* SBHUFFRDY = nullptr;
    const HuffmanTable* SBHUFFRSIZE = nullptr;
    std::uint8_t SBRTEMPLATE = 0;
    std::array<std::int8_t, 4> SBRAT{};
};

// The arithmetic integer decoders of a text region (or of the symbol dictionary that
// decodes its symbols as small text regions).
struct TextArithDecoders {
    TextArithDecoders(Budget& budget, std::uint32_t symbolCodeLength)
        : IADT(budget),
          IAFS(budget),
          IADS(budget),
          IAIT(budget),
          IARI(budget),
          IARDW(budget),
          IARDH(budget),
          IARDX(budget),
          IARDY(budget),
          IAID(budget, symbolCodeLength) {}
    ArithInteger IADT, IAFS, IADS, IAIT, IARI, IARDW, IARDH, IARDX, IARDY;
    ArithIaid IAID;
};

// Where the text region's coded data comes from: the arithmetic decoder with its integer
// decoders, or Huffman-coded bits.
struct TextRegionSource {
    MqDecoder* decoder = nullptr;
    TextArithDecoders* arith = nullptr;
    BitReader* bits = nullptr;
    MqContexts* refinementContexts = nullptr;  // GR contexts when SBREFINE
};

// 6.4.5. maxInstances bounds the instances decoded (the file's limit on work).
Bitmap DecodeTextRegion(const TextRegionParams& params, const TextRegionSource& source,
                        Budget& budget, PaintLimit& paint);

// The symbol ID Huffman table of a Huffman-coded text region (7.4.3.1.7), read from bits.
HuffmanTable ReadSymbolIdTable(BitReader& bits, std::uint32_t symbolCount, Budget& budget,
                               Charge& charge);

}  // namespace JbigReader::Jbig2
