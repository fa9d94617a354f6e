// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2arith.h"
#include "converter/jbig_reader/jbig2bitmap.h"
#include "converter/jbig_reader/jbig2huffman.h"
#include "converter/jbig_reader/jbig2text.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Symbol dictionary decoding procedure (6.5).
namespace JbigReader::Jbig2 {

using Symbol = SharedBitmap;

// Table 13: the parameters of the symbol dictionary decoding procedure.
struct SymbolDictionaryParams {
    bool SDHUFF = false;
    bool SDREFAGG = false;
    std::vector<Symbol> SDINSYMS;  // SDNUMINSYMS is its size
    std::uint32_t SDNUMNEWSYMS = 0;
    std::uint32_t SDNUMEXSYMS = 0;
    const HuffmanTable* SDHUFFDH = nullptr;
    const HuffmanTable* SDHUFFDW = nullptr;
    const HuffmanTable* SDHUFFBMSIZE = nullptr;
    const HuffmanTable* SDHUFFAGGINST = nullptr;
    std::uint8_t SDTEMPLATE = 0;
    std::array<std::int16_t, 8> SDAT{};
    std::uint8_t SDRTEMPLATE = 0;
    std::array<std::int8_t, 4> SDRAT{};
};

// The arithmetic coding contexts of the symbol bitmaps, which a dictionary may hand on to the
// next ("bitmap coding context used and retained").
struct SymbolBitmapContexts {
    MqContexts generic;
    MqContexts refinement;
};

// 6.5.5: the exported symbols. contexts holds the bitmap coding contexts (set up by the
// caller for the templates); data is the coded data after the segment's header fields. An
// aggregate symbol may paint at most paintedAreas times its own area; the new symbols together
// may hold at most maxPixels pixels.
std::vector<Symbol> DecodeSymbolDictionary(const SymbolDictionaryParams& params, Bytes data,
                                           SymbolBitmapContexts& contexts, Budget& budget,
                                           std::uint64_t paintedAreas, std::uint64_t maxPixels);

}  // namespace JbigReader::Jbig2
