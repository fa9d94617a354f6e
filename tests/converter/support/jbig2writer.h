#pragma once

#include "tests/converter/support/bitmap.h"

#include <cstdint>
#include <vector>

// A small JBIG2 encoder for tests: each page is one immediate lossless generic region, coded
// with the arithmetic coder, template 0 and the nominal adaptive pixels. Enough to make
// multi-page files, both file organisations, streams without file header, stated
// resolutions and striped pages from our own bitmaps (1 = black).
struct Jbig2Page {
    Bitmap bitmap;
    std::uint32_t xPerMetre = 0;  // resolution in pixels per metre; 0 leaves it unstated
    std::uint32_t yPerMetre = 0;
    // Page height left open in the page information and given by an end-of-stripe segment.
    bool striped = false;
    // Bytes cut from the end of the coded data (the segment's length says so): a region
    // whose data ends too early.
    std::size_t codedBytesDropped = 0;
};

struct Jbig2WriterOptions {
    bool fileHeader = true;
    bool randomAccess = false;
    bool endOfPage = true;
    bool endOfFile = true;
};

std::vector<std::uint8_t> WriteJbig2(const std::vector<Jbig2Page>& pages,
                                     const Jbig2WriterOptions& options = {});

// Appends one segment with no referred-to segments: header, then data (sequential order).
void AppendJbig2Segment(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint8_t type,
                        std::uint32_t page, const std::vector<std::uint8_t>& data);

// The coded data of a generic region (arithmetic, template 0, nominal AT pixels), ending with
// the 0xFF 0xAC marker.
std::vector<std::uint8_t> EncodeGenericRegion(const Bitmap& bitmap);
