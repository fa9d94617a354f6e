// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2common.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The segment structure of a JBIG2 stream (7.2, Annex D): segment headers read one after the
// other, in sequential or random-access organisation, without keeping an index of them.
namespace JbigReader::Jbig2 {

namespace SegmentType {
inline constexpr std::uint8_t kSymbolDictionary = 0;
inline constexpr std::uint8_t kIntermediateTextRegion = 4;
inline constexpr std::uint8_t kImmediateTextRegion = 6;
inline constexpr std::uint8_t kImmediateLosslessTextRegion = 7;
inline constexpr std::uint8_t kPatternDictionary = 16;
inline constexpr std::uint8_t kIntermediateHalftoneRegion = 20;
inline constexpr std::uint8_t kImmediateHalftoneRegion = 22;
inline constexpr std::uint8_t kImmediateLosslessHalftoneRegion = 23;
inline constexpr std::uint8_t kIntermediateGenericRegion = 36;
inline constexpr std::uint8_t kImmediateGenericRegion = 38;
inline constexpr std::uint8_t kImmediateLosslessGenericRegion = 39;
inline constexpr std::uint8_t kIntermediateRefinementRegion = 40;
inline constexpr std::uint8_t kImmediateRefinementRegion = 42;
inline constexpr std::uint8_t kImmediateLosslessRefinementRegion = 43;
inline constexpr std::uint8_t kPageInformation = 48;
inline constexpr std::uint8_t kEndOfPage = 49;
inline constexpr std::uint8_t kEndOfStripe = 50;
inline constexpr std::uint8_t kEndOfFile = 51;
inline constexpr std::uint8_t kProfiles = 52;
inline constexpr std::uint8_t kTables = 53;
inline constexpr std::uint8_t kColourPalette = 54;
inline constexpr std::uint8_t kExtension = 62;

// A region kept for a later refinement rather than drawn onto the page.
constexpr bool IsIntermediate(std::uint8_t type) {
    return type == kIntermediateTextRegion || type == kIntermediateHalftoneRegion ||
           type == kIntermediateGenericRegion || type == kIntermediateRefinementRegion;
}
}  // namespace SegmentType

struct SegmentHeader {
    std::uint32_t number = 0;
    std::uint8_t type = 0;
    std::vector<std::uint32_t> referred;  // referred-to segment numbers (7.2.5)
    std::uint32_t page = 0;               // 0: not associated with a page
    std::size_t dataOffset = 0;           // in the stream
    std::size_t dataLength = 0;           // resolved, also for an unknown stated length
    bool lengthUnknown = false;           // the header left the length open
};

// The file header (D.4), when the data starts with one.
struct FileHeader {
    bool present = false;
    bool sequential = true;
    bool pageCountKnown = false;
    std::uint32_t pageCount = 0;
    std::uint8_t flags = 0;
    std::size_t size = 0;  // bytes before the first segment header
};

bool HasJbig2FileHeader(Bytes data);

// True when data starts with a plausible segment header (a stream without the file header).
bool LooksLikeJbig2Segments(Bytes data);

// Reads the file header; damage when it is cut short.
FileHeader ReadFileHeader(Bytes data);

// Walks the segments of a stream in decoding order. Every header and its data lie inside the
// stream, or next() refuses the stream as incomplete.
class SegmentCursor {
public:
    SegmentCursor(Bytes data, const FileHeader& header, Budget& budget);
    // The next segment; false after the last (the end of the data, or an end-of-file
    // segment).
    bool next(SegmentHeader& segment);

private:
    void readHeader(std::size_t& pos, SegmentHeader& segment, std::uint32_t& stated);
    void resolveData(std::size_t dataPos, std::uint32_t stated, SegmentHeader& segment);

    Bytes m_data;
    Budget& m_budget;
    bool m_sequential = true;
    std::size_t m_headerPos = 0;
    std::size_t m_dataPos = 0;  // random access: where the next segment's data starts
    bool m_done = false;
    Charge m_referredCharge;
};

}  // namespace JbigReader::Jbig2
