// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2refinement.h"

#include "converter/jbig_reader/jbig2generic.h"

#include <string>

namespace JbigReader::Jbig2 {
namespace {

// The contexts of both templates (6.3.5.3, Figures 12 and 13): pixels of the region around
// (x, y) and of the reference around (x - DX, y - DY).
std::uint32_t Context0(const RefinementRegionParams& p, const Bitmap& out, std::int64_t x,
                       std::int64_t y) {
    const Bitmap& r = *p.GRREFERENCE;
    const std::int64_t rx = x - p.GRREFERENCEDX;
    const std::int64_t ry = y - p.GRREFERENCEDY;
    // Bits 0 to 3 come from the region being decoded and bits 4 to 12 from the reference, giving
    // an index below 2^13, the count RefinementContextCount gives template 0.
    std::uint32_t c = static_cast<std::uint32_t>(out.pixel(x - 1, y));
    c |= static_cast<std::uint32_t>(out.pixel(x + 1, y - 1)) << 1;
    c |= static_cast<std::uint32_t>(out.pixel(x, y - 1)) << 2;
    c |= static_cast<std::uint32_t>(out.pixel(x + p.GRAT[0], y + p.GRAT[1])) << 3;
    c |= static_cast<std::uint32_t>(r.pixel(rx + 1, ry + 1)) << 4;
    c |= static_cast<std::uint32_t>(r.pixel(rx, ry + 1)) << 5;
    c |= static_cast<std::uint32_t>(r.pixel(rx - 1, ry + 1)) << 6;
    c |= static_cast<std::uint32_t>(r.pixel(rx + 1, ry)) << 7;
    c |= static_cast<std::uint32_t>(r.pixel(rx, ry)) << 8;
    c |= static_cast<std::uint32_t>(r.pixel(rx - 1, ry)) << 9;
    c |= static_cast<std::uint32_t>(r.pixel(rx + 1, ry - 1)) << 10;
    c |= static_cast<std::uint32_t>(r.pixel(rx, ry - 1)) << 11;
    c |= static_cast<std::uint32_t>(r.pixel(rx + p.GRAT[2], ry + p.GRAT[3])) << 12;
    return c;
}

std::uint32_t Context1(const RefinementRegionParams& p, const Bitmap& out, std::int64_t x,
                       std::int64_t y) {
    const Bitmap& r = *p.GRREFERENCE;
    const std::int64_t rx = x - p.GRREFERENCEDX;
    const std::int64_t ry = y - p.GRREFERENCEDY;
    // Template 1 has no adaptive pixels and ignores GRAT. Its 10 bits give an index below 2^10.
    std::uint32_t c = static_cast<std::uint32_t>(out.pixel(x - 1, y));
    c |= static_cast<std::uint32_t>(out.pixel(x + 1, y - 1)) << 1;
    c |= static_cast<std::uint32_t>(out.pixel(x, y - 1)) << 2;
    c |= static_cast<std::uint32_t>(out.pixel(x - 1, y - 1)) << 3;
    c |= static_cast<std::uint32_t>(r.pixel(rx + 1, ry + 1)) << 4;
    c |= static_cast<std::uint32_t>(r.pixel(rx, ry + 1)) << 5;
    c |= static_cast<std::uint32_t>(r.pixel(rx + 1, ry)) << 6;
    c |= static_cast<std::uint32_t>(r.pixel(rx, ry)) << 7;
    c |= static_cast<std::uint32_t>(r.pixel(rx - 1, ry)) << 8;
    c |= static_cast<std::uint32_t>(r.pixel(rx, ry - 1)) << 9;
    return c;
}

// TPGRON (6.3.5.6): the reference's value where its 3 x 3 neighbourhood is all one colour,
// else -1.
int ImplicitValue(const RefinementRegionParams& p, std::int64_t x, std::int64_t y) {
    const Bitmap& r = *p.GRREFERENCE;
    const std::int64_t rx = x - p.GRREFERENCEDX;
    const std::int64_t ry = y - p.GRREFERENCEDY;
    // Every one of the 9 pixels, the centre included, must equal the centre for a value to be
    // returned.
    const int m = r.pixel(rx, ry);
    for (std::int64_t j = -1; j <= 1; ++j) {
        for (std::int64_t i = -1; i <= 1; ++i) {
            if (r.pixel(rx + i, ry + j) != m) {
                return -1;
            }
        }
    }
    return m;
}

}  // namespace

std::size_t RefinementContextCount(std::uint8_t grTemplate) {
    return grTemplate == 0 ? std::size_t{1} << 13 : std::size_t{1} << 10;
}

Bitmap DecodeRefinementRegion(const RefinementRegionParams& params, MqDecoder& decoder,
                              MqContexts& contexts, Budget& budget) {
    // Rejects a first adaptive pixel at or after the current pixel in raster order: any row below,
    // or the same row at x or to its right. (-1, 0) passes; (0, 0), the pixel itself, does not.
    if (params.GRTEMPLATE == 0 &&
        (params.GRAT[1] > 0 || (params.GRAT[1] == 0 && params.GRAT[0] >= 0))) {
        Damaged("a refinement adaptive pixel (" + std::to_string(params.GRAT[0]) + ", " +
                std::to_string(params.GRAT[1]) + ") lies in the part not yet decoded");
    }
    Bitmap out(budget, params.GRW, params.GRH, "a refinement region");
    // An empty bitmap has nothing to decode; its rows could be counted in thousands of millions.
    if (out.empty()) {
        return out;
    }
    MqContext* cx = contexts.data();
    // Chosen once, outside the pixel loops.
    const auto context = params.GRTEMPLATE == 0 ? Context0 : Context1;
    // A fixed context that every row's typical-prediction bit uses.
    const std::uint32_t sltp = params.GRTEMPLATE == 0 ? 0x100 : 0x080;
    int ltp = 0;
    for (std::uint32_t y = 0; y < params.GRH; ++y) {
        if (params.TPGRON) {
            // A decoded 1 flips the state, so LTP holds across rows until another 1 flips it back.
            ltp ^= decoder.decode(cx[sltp]);
        }
        for (std::uint32_t x = 0; x < params.GRW; ++x) {
            // With LTP on, a pixel whose reference neighbourhood is one colour takes that colour
            // without decoding; otherwise it is decoded.
            int value = ltp ? ImplicitValue(params, x, y) : -1;
            if (value < 0) {
                // The context reads pixels of out already decoded, above and to the left, so the
                // loops must run in raster order.
                value = decoder.decode(cx[context(params, out, x, y)]);
            }
            if (value) {
                out.set(x, y, 1);
            }
        }
        CheckCodedDataLeft(decoder, budget, "a refinement region", RowDecisions(decoder, out, y));
    }
    return out;
}

}  // namespace JbigReader::Jbig2
