// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2bitmap.h"
#include "converter/jbig_reader/jbig2pattern.h"
#include "converter/jbig_reader/jbig2text.h"

#include <cstdint>
#include <vector>

// Halftone region decoding procedure (6.6), with the grey-scale image decoding (Annex C.5).
namespace JbigReader::Jbig2 {

// Table 16: the parameters of the halftone region decoding procedure.
struct HalftoneRegionParams {
    std::uint32_t HBW = 0;
    std::uint32_t HBH = 0;
    bool HMMR = false;
    std::uint8_t HTEMPLATE = 0;
    std::vector<const Bitmap*> HPATS;  // HNUMPATS is its size
    int HDEFPIXEL = 0;
    ComboOp HCOMBOP = ComboOp::Or;
    bool HENABLESKIP = false;
    std::uint32_t HGW = 0;
    std::uint32_t HGH = 0;
    std::int32_t HGX = 0;
    std::int32_t HGY = 0;
    std::uint16_t HRX = 0;
    std::uint16_t HRY = 0;
    std::uint32_t HPW = 0;
    std::uint32_t HPH = 0;
};

// 6.6.5. The grid may hold at most maxCells cells.
Bitmap DecodeHalftoneRegion(const HalftoneRegionParams& params, Bytes data, Budget& budget,
                            PaintLimit& paint, std::uint64_t maxCells);

}  // namespace JbigReader::Jbig2
