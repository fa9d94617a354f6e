// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/readerabi.h"

#include <cstdint>
#include <string>
#include <vector>

// JBIG1 decoded by jbigkit's libjbig, framed as the reader framed it before it had a decoder of
// its own (the height of a NEWLEN marker taken first, the work limits checked first, image
// entities that continue a progressive image followed, planes merged to grey): the reference
// that our decoder must match row for row. The whole file goes to libjbig at once.
struct LibjbigImage {
    int status = OSTREVINE_READER_OK;  // OSTREVINE_READER_* of a refusal
    std::string message;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t greyLevels = 0;
    std::vector<std::uint8_t> grey;  // width times height, 0 black, 255 white
};

LibjbigImage DecodeWithLibjbig(const std::vector<std::uint8_t>& data,
                               const OstrevineLimits& limits);
