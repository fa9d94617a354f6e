// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A small PDF writer for tests: image XObjects (JBIG2 or any other filter) drawn by pages,
// with a correct cross-reference table.
struct PdfImage {
    std::vector<std::uint8_t> data;  // the stream as stored
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string filter = "/JBIG2Decode";  // empty: no filter (8-bit grey samples)
    int globals = -1;                     // index into the file's globals streams, -1 none
    bool imageMask = false;
    std::string decode;  // the /Decode array as written ("[1 0]"), empty for none
};

struct PdfPage {
    std::vector<int> images;  // indices of the images it draws, in drawing order
    // Draw them through a form XObject instead of directly.
    bool throughForm = false;
};

struct PdfFile {
    std::vector<std::vector<std::uint8_t>> globals;
    std::vector<PdfImage> images;
    std::vector<PdfPage> pages;
};

std::vector<std::uint8_t> WritePdf(const PdfFile& file);
