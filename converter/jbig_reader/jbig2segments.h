#pragma once

#include "converter/jbig_reader/decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The segment structure of a JBIG2 stream, read without decoding anything: where each segment
// lies, whether the data ends where a segment ends, and what the page information segments
// say. libjbig2dec silently waits for data that never comes, so this is how a truncated file is
// told apart from a complete one.
namespace JbigReader {

namespace Jbig2Type {
inline constexpr std::uint8_t kImmediateGenericRegion = 38;
inline constexpr std::uint8_t kPageInformation = 48;
inline constexpr std::uint8_t kEndOfPage = 49;
inline constexpr std::uint8_t kEndOfFile = 51;
}  // namespace Jbig2Type

struct Jbig2Segment {
    std::uint32_t number = 0;
    std::uint8_t type = 0;
    std::uint32_t page = 0;
    std::size_t dataOffset = 0;
    std::size_t dataLength = 0;
};

struct Jbig2PageFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;     // 0xffffffff: striped, known only at the end of the page
    std::uint32_t xPerMetre = 0;  // resolution in pixels per metre, 0 when not stated
    std::uint32_t yPerMetre = 0;
};

struct Jbig2Layout {
    bool fileHeader = false;
    std::uint8_t fileFlags = 0;
    bool sequential = true;
    // The data ends where a segment ends (or anywhere after an end-of-file segment).
    bool complete = false;
    // Offset just past the last complete segment (header and data).
    std::size_t end = 0;
    std::vector<Jbig2Segment> segments;
    std::vector<Jbig2PageFacts> pages;
    // Offsets just past each end-of-page segment's data: a page is complete there.
    std::vector<std::size_t> pageEnds;
    // An end-of-page segment follows the last page information segment.
    bool lastPageEnded = false;
    // The largest side any region segment declares.
    std::uint32_t largestRegionSide = 0;
    // The most symbol instances any text region declares.
    std::uint32_t largestTextInstances = 0;
    // The symbol dictionary that declares the most new symbols beyond what its coded data can
    // hold (ConverterLimits::kMaxSymbolsPerCodedByte), with the size of that data; 0 when none.
    std::uint32_t crowdedDictionarySymbols = 0;
    std::size_t crowdedDictionaryBytes = 0;
};

bool HasJbig2FileHeader(Bytes data);

// True when data starts with a plausible segment header (a stream without the file header).
bool LooksLikeJbig2Segments(Bytes data);

Jbig2Layout ScanJbig2(Bytes data);

}  // namespace JbigReader
