// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "tests/converter/support/bitmap.h"

#include <string>

// A JPEG file decoded again with libjpeg, to check what the converter wrote.
struct DecodedJpeg {
    bool ok = false;
    std::string error;
    int components = 0;
    bool progressive = false;
    bool baseline = false;
    int densityUnit = 0;  // 1: dots per inch
    unsigned xDensity = 0;
    unsigned yDensity = 0;
    // Grey (first component after conversion to grey) per pixel.
    Bitmap grey;
    // For three-component files: the largest difference between the colour components of any
    // pixel, 0 for a neutral grey picture.
    int colourSpread = 0;
};

DecodedJpeg DecodeJpeg(const std::string& path);
