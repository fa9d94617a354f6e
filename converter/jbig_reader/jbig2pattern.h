// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

// Pattern dictionary decoding procedure (6.7).
namespace JbigReader::Jbig2 {

using Pattern = SharedBitmap;

// Table 21: the parameters of the pattern dictionary decoding procedure.
struct PatternDictionaryParams {
    bool HDMMR = false;
    std::uint32_t HDPW = 0;
    std::uint32_t HDPH = 0;
    std::uint32_t GRAYMAX = 0;
    std::uint8_t HDTEMPLATE = 0;
};

// 6.7.5: GRAYMAX + 1 patterns from the collective bitmap in data, which may hold at most
// maxPixels pixels.
std::vector<Pattern> DecodePatternDictionary(const PatternDictionaryParams& params, Bytes data,
                                             Budget& budget, std::uint64_t maxPixels);

}  // namespace JbigReader::Jbig2
