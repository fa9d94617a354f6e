// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "tests/converter/support/bitmap.h"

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
    // 0: every page is US Letter. Otherwise each page has the size of its first image at this
    // resolution, so that rendering at it gives the image's pixels one to one.
    double dpi = 0;
};

std::vector<std::uint8_t> WritePdf(const PdfFile& file);

// A page as a stream without file header (the form a PDF keeps) and the bitmap it describes.
struct EmbeddedPage {
    std::vector<std::uint8_t> globals;  // empty: the page needs none
    std::vector<std::uint8_t> page;
    Bitmap bitmap;  // 1 black
};

// A text-like page as one generic region.
EmbeddedPage GenericEmbeddedPage(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// A 120 x 48 text region whose two symbols (made from symbolSeed) are global segments, as PDF
// encoders write them: the dictionary in its own stream, the same bytes for every page made
// with that seed; layoutSeed places the symbols.
EmbeddedPage TextEmbeddedPage(std::uint32_t symbolSeed, std::uint32_t layoutSeed);

// An image of the PDF for page, naming the file's globals stream of that index (-1: none).
PdfImage ImageOf(const EmbeddedPage& page, int globals = -1);
