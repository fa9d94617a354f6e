// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2halftone.h"

#include "converter/jbig_reader/jbig2generic.h"

#include <algorithm>
#include <string>

namespace JbigReader::Jbig2 {
namespace {

// 6.6.5.1 and 6.6.5.2: where the pattern of grid cell (mg, ng) goes.
std::int64_t GridX(const HalftoneRegionParams& p, std::int64_t mg, std::int64_t ng) {
    // HGX and the grid vector (HRX, HRY) are in 1/256 pixel units, so the sum is shifted right by
    // 8 to give whole pixels. Example: HGX = 512, HRX = 256, HRY = 0, cell (mg 1, ng 2) gives (512
    // + 0 + 512) >> 8 = 4.
    return (std::int64_t{p.HGX} + mg * p.HRY + ng * p.HRX) >> 8;
}
std::int64_t GridY(const HalftoneRegionParams& p, std::int64_t mg, std::int64_t ng) {
    // The row index mg moves y by HRX and the column index ng moves it back by HRY. With HRY = 0,
    // each row of cells lies HRX/256 pixels below the one before.
    return (std::int64_t{p.HGY} + mg * p.HRX - ng * p.HRY) >> 8;
}

}  // namespace

// The paint cost is charged before the region bitmap is made and before any data is read. The bpp
// planes are then decoded, Gray decoding is undone, and each cell's pattern is composed in turn.
Bitmap DecodeHalftoneRegion(const HalftoneRegionParams& params, Bytes data, Budget& budget,
                            PaintLimit& paint, std::uint64_t maxCells) {
    const std::uint64_t patterns = params.HPATS.size();
    // With no patterns, no cell value could index HPATS, so the region is refused before anything
    // is charged.
    if (patterns == 0) {
        Damaged("a halftone region has no patterns");
    }
    // Two 32-bit factors fit in 64 bits, so the cell count cannot overflow before it is compared
    // with maxCells.
    const std::uint64_t cells = std::uint64_t{params.HGW} * params.HGH;
    if (cells > maxCells) {
        OverLimit("a halftone grid of " + SizeText(params.HGW, params.HGH) + " cells",
                  std::to_string(maxCells) + " cells");
    }
    // The whole painted area is known before anything is decoded. Placing a pattern costs
    // about as much as painting 64 pixels, however small it is.
    paint.paint(cells, std::max<std::uint64_t>(std::uint64_t{params.HPW} * params.HPH, 64),
                "a halftone region");

    // The region starts at HDEFPIXEL everywhere, and patterns are composed over it with HCOMBOP.
    Bitmap region(budget, params.HBW, params.HBH, "a halftone region");
    if (params.HDEFPIXEL) {
        region.fill(1);
    }
    // An empty grid reads none of data; the region is only the default pixel.
    if (cells == 0) {
        return region;
    }
    const std::uint32_t bpp = CeilLog2(patterns);

    // 6.6.5.1: grid cells whose pattern would fall wholly outside the region are skipped.
    Bitmap skip;
    // The skip bitmap holds one pixel per cell. A set pixel makes the generic decoding leave that
    // cell 0 in every plane without a decision.
    if (params.HENABLESKIP) {
        skip = Bitmap(budget, params.HGW, params.HGH, "a halftone grid");
        for (std::uint32_t mg = 0; mg < params.HGH; ++mg) {
            for (std::uint32_t ng = 0; ng < params.HGW; ++ng) {
                const std::int64_t x = GridX(params, mg, ng);
                const std::int64_t y = GridY(params, mg, ng);
                // A pattern is skipped only when it touches no pixel of the region. With HPW = 8,
                // x = -8 gives x + HPW = 0 and is skipped, while x = -7 still overlaps one column.
                if (x + params.HPW <= 0 || x >= params.HBW || y + params.HPH <= 0 ||
                    y >= params.HBH) {
                    skip.set(ng, mg, 1);
                }
            }
        }
    }

    // C.5: the grey-scale image as bit planes, most significant first, Gray-coded.
    std::vector<Bitmap> planes;
    planes.reserve(bpp);
    {
        GenericRegionParams gp;
        gp.MMR = params.HMMR;
        gp.GBW = params.HGW;
        gp.GBH = params.HGH;
        gp.GBTEMPLATE = params.HTEMPLATE;
        gp.GBAT = NominalGenericAt(params.HTEMPLATE);
        gp.USESKIP = params.HENABLESKIP;
        gp.SKIP = params.HENABLESKIP ? &skip : nullptr;
        // decoded[j] holds bit j of each cell's value. Planes are decoded from j = bpp - 1 down to
        // 0, most significant first.
        std::vector<Bitmap> decoded(bpp);
        if (params.HMMR) {
            Bytes rest = data;
            // Each MMR plane starts where the bytes used by the one before end. The used count is
            // clamped so subspan stays in range.
            for (std::uint32_t j = bpp; j-- > 0;) {
                std::size_t used = 0;
                decoded[j] = DecodeGenericRegionMmr(gp, rest, budget, &used);
                rest = rest.subspan(std::min(used, rest.size()));
            }
        } else {
            // One decoder and one context set serve every plane, so each plane continues the coded
            // data and the context statistics of the plane before it.
            MqDecoder decoder(data);
            MqContexts contexts(budget, GenericContextCount(gp.GBTEMPLATE), "arithmetic contexts");
            for (std::uint32_t j = bpp; j-- > 0;) {
                decoded[j] = DecodeGenericRegion(gp, decoder, contexts, budget);
            }
        }
        // Each plane but the first was coded as its XOR with the one above.
        for (std::uint32_t j = bpp; j > 1; --j) {
            Bitmap& plane = decoded[j - 2];
            const Bitmap& above = decoded[j - 1];
            for (std::uint32_t y = 0; y < plane.height(); ++y) {
                std::uint8_t* row = plane.row(y);
                const std::uint8_t* prev = above.row(y);
                for (std::size_t i = 0; i < plane.stride(); ++i) {
                    row[i] ^= prev[i];
                }
            }
        }
        planes = std::move(decoded);
    }

    // 6.6.5.2: each cell's pattern, placed on the grid.
    for (std::uint32_t mg = 0; mg < params.HGH; ++mg) {
        for (std::uint32_t ng = 0; ng < params.HGW; ++ng) {
            std::uint64_t value = 0;
            for (std::uint32_t j = 0; j < bpp; ++j) {
                // Plane j gives bit j. Pixels 1, 0, 1 in planes 0, 1, 2 make value 5.
                value |= std::uint64_t(planes[j].pixel(ng, mg)) << j;
            }
            // bpp planes can form values up to 2^bpp - 1, which is more than the patterns when
            // their count is not a power of two.
            if (value >= patterns) {
                Damaged("a halftone region uses pattern " + std::to_string(value) + " of " +
                        std::to_string(patterns));
            }
            // A skipped cell reads 0 in every plane, so it places pattern 0 at its position
            // outside the region.
            region.compose(*params.HPATS[static_cast<std::size_t>(value)], GridX(params, mg, ng),
                           GridY(params, mg, ng), params.HCOMBOP);
        }
    }
    return region;
}

}  // namespace JbigReader::Jbig2
