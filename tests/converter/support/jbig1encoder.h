// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "tests/converter/support/bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

// JBIG1 files made with jbigkit's own encoder, so that the decoder is checked against the
// images that went in.
struct Jbig1Settings {
    int planes = 1;                 // bit planes; grey values use this many bits
    int layers = 0;                 // differential layers (0: sequential)
    int order = 3;                  // JBG_ILEAVE | JBG_SMID
    int options = 0x1c;             // JBG_TPDON | JBG_TPBON | JBG_DPON
    unsigned long stripeLines = 0;  // 0: the encoder's default
    int maxShiftX = 8;
    // A larger height announced in the header, the real one following in a NEWLEN marker
    // (needs VLENGTH in options). 0 for none.
    unsigned long announcedHeight = 0;
    bool grayCode = true;
    // Text of a COMMENT marker segment, none when empty.
    std::string comment;
    // Only these resolution layers go into the file (-1: from the lowest, to the highest), as
    // for one image entity of a progressive sequence split into several.
    int lowestLayer = -1;
    int highestLayer = -1;
};

// Encodes image (bilevel when planes is 1, else grey values of `planes` bits).
std::vector<std::uint8_t> EncodeJbig1(const Bitmap& image, const Jbig1Settings& settings = {});

// Encodes grey values of up to 16 bits (settings.planes of them), one value per pixel.
std::vector<std::uint8_t> EncodeJbig1Wide(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint16_t>& values,
                                          const Jbig1Settings& settings);

// A fax stream through jbigkit's T.85 encoder: one plane, sequential. With newLengthAfter > 0
// the header announces announcedHeight and a NEWLEN marker after that many lines gives the
// real height (the image's).
std::vector<std::uint8_t> EncodeJbig85(const Bitmap& image, int options, unsigned long stripeLines,
                                       unsigned long announcedHeight = 0,
                                       unsigned long newLengthAfter = 0);
