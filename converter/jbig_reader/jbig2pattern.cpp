// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2pattern.h"

#include "converter/jbig_reader/jbig2generic.h"

#include <string>

namespace JbigReader::Jbig2 {

// Decodes a pattern dictionary. Its patterns, all HDPW by HDPH, lie side by side in one collective
// bitmap of width (GRAYMAX + 1) * HDPW. The function checks the sizes against 32 bits and
// maxPixels and charges 64 bytes per pattern up front. It then decodes the bitmap as a generic
// region, with MMR or with the arithmetic decoder and fresh contexts. The first adaptive pixel is
// set to (-HDPW, 0). Pattern g is then copied from x = g * HDPW: with GRAYMAX 3 and HDPW 4 the
// width is 16 and pattern 2 starts at x 8.
std::vector<Pattern> DecodePatternDictionary(const PatternDictionaryParams& params, Bytes data,
                                             Budget& budget, std::uint64_t maxPixels) {
    if (params.HDPW == 0 || params.HDPH == 0) {
        Damaged("a pattern dictionary has patterns of " + SizeText(params.HDPW, params.HDPH));
    }
    // 64-bit arithmetic, since GRAYMAX + 1 alone can reach 2^32.
    const std::uint64_t width = (std::uint64_t{params.GRAYMAX} + 1) * params.HDPW;
    if (width > 0xffffffffu) {
        Damaged("a pattern dictionary's collective bitmap is too wide");
    }
    if (width * params.HDPH > maxPixels) {
        OverLimit("a pattern dictionary of " + std::to_string(width * params.HDPH) + " pixels",
                  std::to_string(maxPixels) + " pixels");
    }
    // Each pattern's entry, whatever its size, before the bitmap is decoded.
    const Charge entries(budget, (std::uint64_t{params.GRAYMAX} + 1) * 64,
                         "the patterns of a dictionary");
    GenericRegionParams gp;
    gp.MMR = params.HDMMR;
    gp.GBW = static_cast<std::uint32_t>(width);
    gp.GBH = params.HDPH;
    gp.GBTEMPLATE = params.HDTEMPLATE;
    gp.GBAT = NominalGenericAt(params.HDTEMPLATE);
    // The first adaptive pixel looks one pattern to the left.
    gp.GBAT[0] = static_cast<std::int16_t>(-static_cast<std::int32_t>(params.HDPW));
    gp.GBAT[1] = 0;
    Bitmap collective;
    if (params.HDMMR) {
        collective = DecodeGenericRegionMmr(gp, data, budget);
    } else {
        MqDecoder decoder(data);
        MqContexts contexts(budget, GenericContextCount(gp.GBTEMPLATE), "arithmetic contexts");
        collective = DecodeGenericRegion(gp, decoder, contexts, budget);
    }
    std::vector<Pattern> patterns;
    patterns.reserve(params.GRAYMAX + std::size_t{1});
    for (std::uint64_t g = 0; g <= params.GRAYMAX; ++g) {
        patterns.push_back(
            Share(budget,
                  collective.copyRect(budget, static_cast<std::int64_t>(g * params.HDPW), 0,
                                      params.HDPW, params.HDPH, "a pattern"),
                  "a pattern"));
    }
    return patterns;
}

}  // namespace JbigReader::Jbig2
