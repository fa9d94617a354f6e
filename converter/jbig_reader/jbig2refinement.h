// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2arith.h"
#include "converter/jbig_reader/jbig2bitmap.h"

#include <array>
#include <cstdint>

// Generic refinement region decoding procedure (6.3).
namespace JbigReader::Jbig2 {

// Table 6: the parameters of the generic refinement region decoding procedure.
struct RefinementRegionParams {
    std::uint32_t GRW = 0;
    std::uint32_t GRH = 0;
    std::uint8_t GRTEMPLATE = 0;
    const Bitmap* GRREFERENCE = nullptr;
    std::int64_t GRREFERENCEDX = 0;
    std::int64_t GRREFERENCEDY = 0;
    bool TPGRON = false;
    // GRAT: two adaptive pixels as x, y pairs, the first in the region, the second in the
    // reference (template 0 only).
    std::array<std::int8_t, 4> GRAT{};
};

// Contexts the decoding of a template needs (2^13 or 2^10).
std::size_t RefinementContextCount(std::uint8_t grTemplate);

// 6.3.5.
Bitmap DecodeRefinementRegion(const RefinementRegionParams& params, MqDecoder& decoder,
                              MqContexts& contexts, Budget& budget);

}  // namespace JbigReader::Jbig2
