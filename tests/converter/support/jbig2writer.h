// SPDX-License-Identifier: AGPL-3.0-or-later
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

// Hand-made streams, a segment at a time, for each region type and option of the decoder.
// Everything is coded with the arithmetic coder; bitmaps are 1 = black.
namespace Jbig2Make {

enum SegmentType : std::uint8_t {
    kSymbolDictionary = 0,
    kIntermediateText = 4,
    kImmediateText = 6,
    kPatternDictionary = 16,
    kIntermediateHalftone = 20,
    kImmediateHalftone = 22,
    kIntermediateGeneric = 36,
    kImmediateGeneric = 38,
    kImmediateLosslessGeneric = 39,
    kIntermediateRefinement = 40,
    kImmediateRefinement = 42,
};

// Combination operators as the file stores them.
enum Op : std::uint8_t { kOr = 0, kAnd = 1, kXor = 2, kXnor = 3, kReplace = 4 };

struct Placement {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t op = kOr;
};

struct GenericOptions {
    int gbTemplate = 0;
    bool tpgdon = false;
    // Adaptive pixels as x, y pairs; empty: the template's nominal ones.
    std::vector<int> at;
    // Leaves out the end marker and the trailing 0xFF 0x7F pairs but the first 0xFF, which
    // the decoder's fill continues (an encoder may).
    bool dropTail = false;
};

struct RefinementOptions {
    int grTemplate = 0;
    bool tpgron = false;
    std::vector<int> at = {-1, -1, -1, -1};  // template 0 only
};

// A symbol of a dictionary: coded directly, or refined from an earlier one (an input symbol
// or one of this dictionary, by index in the list of both), or aggregated from placements.
struct TextInstance {
    std::uint32_t symbol = 0;
    std::int32_t x = 0;  // top left corner of the placed bitmap in the region
    std::int32_t y = 0;
    // Refined instances: the bitmap placed, refined from the symbol with these deltas.
    bool refined = false;
    Bitmap target;
    std::int32_t rdx = 0;
    std::int32_t rdy = 0;
};

struct DictionarySymbol {
    DictionarySymbol() = default;
    DictionarySymbol(Bitmap symbol, int from = -1, int x = 0, int y = 0)
        : bitmap(std::move(symbol)), refinedFrom(from), dx(x), dy(y) {}
    Bitmap bitmap;
    int refinedFrom = -1;
    int dx = 0;
    int dy = 0;
    // More than one: the symbol is these placements of earlier symbols (each refined or not).
    std::vector<TextInstance> aggregate;
};

enum Corner : std::uint8_t { kBottomLeft = 0, kTopLeft = 1, kBottomRight = 2, kTopRight = 3 };

struct TextOptions {
    Corner corner = kTopLeft;
    bool transposed = false;
    int log2Strips = 0;
    int dsOffset = 0;
    std::uint8_t combop = kOr;
    int defaultPixel = 0;
    bool refine = false;
    int refinementTemplate = 0;
};

struct HalftoneOptions {
    int htTemplate = 0;
    std::uint8_t combop = kOr;
    int defaultPixel = 0;
    bool enableSkip = false;
    std::int32_t gridX = 0;  // HGX, HGY in 1/256 pixel
    std::int32_t gridY = 0;
    std::uint16_t vectorX = 0;  // HRX, HRY in 1/256 pixel
    std::uint16_t vectorY = 0;
};

class Stream {
public:
    explicit Stream(bool fileHeader = true);

    // Each returns the segment's number.
    std::uint32_t pageInformation(std::uint32_t width, std::uint32_t height, int defaultPixel = 0,
                                  std::uint8_t defaultOp = kOr, std::uint16_t striping = 0);
    std::uint32_t generic(SegmentType type, const Placement& at, const Bitmap& bitmap,
                          const GenericOptions& options = {});
    // A white region of any size with typical prediction: one decision a row.
    std::uint32_t whiteGeneric(SegmentType type, const Placement& at, std::uint32_t width,
                               std::uint32_t height);
    // Refines reference into target; with referred empty the reference is what the page
    // holds under the region (0 around it).
    std::uint32_t refinement(SegmentType type, const Placement& at, const Bitmap& target,
                             const Bitmap& reference, const RefinementOptions& options = {},
                             const std::vector<std::uint32_t>& referred = {});
    // Symbols in coding order, heights grouped; inputs are the symbols of the referred
    // dictionaries (to refine from). Every symbol is exported unless exported says otherwise.
    std::uint32_t symbolDictionary(const std::vector<DictionarySymbol>& symbols,
                                   const std::vector<Bitmap>& inputs = {},
                                   const std::vector<std::uint32_t>& referred = {},
                                   const std::vector<bool>& exported = {});
    std::uint32_t text(SegmentType type, const Placement& at, std::uint32_t width,
                       std::uint32_t height, const std::vector<Bitmap>& symbols,
                       const std::vector<TextInstance>& instances, const TextOptions& options,
                       const std::vector<std::uint32_t>& referred);
    std::uint32_t patternDictionary(const std::vector<Bitmap>& patterns, int hdTemplate = 0);
    // grid holds HGW x HGH pattern indices (row-major, HGW = grid.width).
    std::uint32_t halftone(SegmentType type, const Placement& at, std::uint32_t width,
                           std::uint32_t height, const Bitmap& grid, std::uint32_t patternCount,
                           std::uint32_t patternWidth, std::uint32_t patternHeight,
                           const HalftoneOptions& options, std::uint32_t dictionary);
    // A segment of any type with the given data, for files made by hand.
    std::uint32_t segment(std::uint8_t type, const std::vector<std::uint8_t>& data,
                          const std::vector<std::uint32_t>& referred = {}) {
        return append(type, data, referred);
    }
    void endOfStripe(std::uint32_t row);
    void endOfPage();
    void endOfFile();

    const std::vector<std::uint8_t>& bytes() const { return m_out; }
    // Offsets where each segment ends, for cutting the stream at segment boundaries.
    const std::vector<std::size_t>& segmentEnds() const { return m_ends; }

private:
    std::uint32_t append(std::uint8_t type, const std::vector<std::uint8_t>& data,
                         const std::vector<std::uint32_t>& referred = {});
    std::vector<std::uint8_t> m_out;
    std::vector<std::size_t> m_ends;
    std::uint32_t m_next = 0;
    std::uint32_t m_page = 0;
};

// Files made to hurt: a few hundred bytes each that ask a decoder for minutes of work.
// A 65500 x 65500 page with a generic region of that size.
std::vector<std::uint8_t> HostileGenericRegion(std::uint32_t side = 65500);
// A halftone region whose grid has 4096 x 4096 cells of 1 x 1 patterns, on a page of that
// size (pageSide) or on a 100 x 100 page with 8 x 8 patterns (pageSide 100).
std::vector<std::uint8_t> HostileHalftoneRegion(std::uint32_t pageSide);
// A 4096 x 4096 page on which a text region places one 4096 x 4096 symbol 2^20 times.
std::vector<std::uint8_t> HostileTextRegion();
// pages blank pages of width x height.
std::vector<std::uint8_t> HostileBlankPages(std::uint32_t pages, std::uint32_t width,
                                            std::uint32_t height);
// A 32768 x 32767 page tiled with one 64 x 64 symbol of noise (512 x 511 placements).
std::vector<std::uint8_t> HostileNoiseTiling();
// A side x side page with count white generic regions of its size, each correctly coded
// (without typical prediction, so that every pixel is decoded).
std::vector<std::uint8_t> HostileWhiteRegions(std::uint32_t count, std::uint32_t side);
// Real files at the size of the largest we know, cheap to make: an A0 drawing at 600 dpi (a
// white scanned page with typical prediction under a grid of rules), a document of A4 pages
// at 600 dpi (a line of text each).
std::vector<std::uint8_t> LargeDrawing();
std::vector<std::uint8_t> LongDocument(std::uint32_t pages);
// A 2400 x 2200 page of text above and white below whose coded data leaves its white tail to
// the decoder's fill (more than 2^22 decisions); page is set to what it holds.
std::vector<std::uint8_t> WhiteTailPage(Bitmap& page);
// A 1 x 1 page with a symbol dictionary of count white 1 x 1 symbols, all exported.
std::vector<std::uint8_t> TinySymbolDictionary(std::uint32_t count);

}  // namespace Jbig2Make
