// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "tests/converter/support/bitmap.h"

#include <cstdint>
#include <vector>

// A small JBIG1 encoder of our own, for what jbigkit's encoder never writes: one plane, the
// lowest layer only, the three-line template, no typical prediction, and the adaptive template
// pixel moved anywhere, to earlier lines too. Each context is formed from the image by
// coordinates, pixel by pixel, so that it is a check on the decoder's registers and windows.
struct Jbig1Move {
    std::uint32_t line = 0;  // within each stripe
    int tx = 0;              // the template pixel is at (x - tx, y - ty)
    int ty = 0;
};

struct Jbig1WriterOptions {
    std::uint32_t stripeLines = 8;
    std::uint8_t maxShiftX = 127;
    std::uint8_t maxShiftY = 0;
    std::vector<Jbig1Move> moves;  // in every stripe, in this order
};

// image: 1 black, 0 white.
std::vector<std::uint8_t> WriteJbig1(const Bitmap& image, const Jbig1WriterOptions& options);
