#include "converter/jbig_reader/jbig2segments.h"

#include "converter/limits.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace JbigReader {
namespace {

constexpr std::array<std::uint8_t, 8> kFileId = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a};
constexpr std::uint32_t kUnknownLength = 0xffffffffu;
constexpr std::size_t kRegionInfoSize = 17;
constexpr std::size_t kPageInfoSize = 19;
constexpr std::uint8_t kSymbolDictionary = 0;

bool IsKnownType(std::uint8_t type) {
    switch (type) {
        case 0:  // symbol dictionary
        case 4:  // text regions
        case 6:
        case 7:
        case 16:  // pattern dictionary
        case 20:  // halftone regions
        case 22:
        case 23:
        case 36:  // generic regions
        case 38:
        case 39:
        case 40:  // refinement regions
        case 42:
        case 43:
        case 48:  // page information
        case 49:  // end of page
        case 50:  // end of stripe
        case 51:  // end of file
        case 52:  // profiles
        case 53:  // tables
        case 54:  // colour palette
        case 62:  // extension
            return true;
        default:
            return false;
    }
}

bool IsRegion(std::uint8_t type) {
    switch (type) {
        case 4:
        case 6:
        case 7:
        case 20:
        case 22:
        case 23:
        case 36:
        case 38:
        case 39:
        case 40:
        case 42:
        case 43:
            return true;
        default:
            return false;
    }
}

bool IsTextRegion(std::uint8_t type) {
    return type == 4 || type == 6 || type == 7;
}

// The number of symbol instances a text region's header declares, 0 when the data is too short
// to say: after the region information, two bytes of flags, the Huffman table selection (with
// SBHUFF), the refinement adaptive pixels (with SBREFINE and template 0).
std::uint32_t TextInstances(const std::uint8_t* body, std::size_t length) {
    std::size_t p = kRegionInfoSize;
    if (length < p + 2) {
        return 0;
    }
    const unsigned flags = (unsigned{body[p]} << 8) | body[p + 1];
    p += 2;
    if (flags & 0x0001) {
        p += 2;
    }
    if ((flags & 0x0002) && !(flags & 0x8000)) {
        p += 4;
    }
    return length >= p + 4 ? BigEndian32(body + p) : 0;
}

// Notes a symbol dictionary that declares more new symbols than its coded data can hold. The
// header: two bytes of flags, the adaptive pixels (without SDHUFF: eight bytes with template 0,
// else two; with SDREFAGG and refinement template 0 four more), the exported and the new symbol
// counts, then the coded data.
void NoteDictionary(Jbig2Layout& layout, const std::uint8_t* body, std::size_t length) {
    if (length < 2) {
        return;
    }
    const unsigned flags = (unsigned{body[0]} << 8) | body[1];
    std::size_t p = 2;
    if (!(flags & 0x0001)) {
        p += ((flags >> 10) & 3) == 0 ? 8 : 2;
    }
    if ((flags & 0x0002) && !(flags & 0x1000)) {
        p += 4;
    }
    if (length < p + 8) {
        return;
    }
    const std::uint32_t symbols = BigEndian32(body + p + 4);
    const std::size_t coded = length - p - 8;
    const std::uint64_t room = std::uint64_t{coded} * ConverterLimits::kMaxSymbolsPerCodedByte +
                               ConverterLimits::kSymbolsWithoutData;
    if (symbols > room && symbols > layout.crowdedDictionarySymbols) {
        layout.crowdedDictionarySymbols = symbols;
        layout.crowdedDictionaryBytes = coded;
    }
}

enum class Parse { Ok, NeedMore };

// Reads one segment header the way libjbig2dec does; the data length is as stated.
Parse ParseHeader(Bytes data, Jbig2Segment& segment, std::uint32_t& statedLength,
                  std::size_t& headerSize) {
    if (data.size() < 11) {
        return Parse::NeedMore;
    }
    const std::uint8_t* p = data.data();
    segment.number = BigEndian32(p);
    const std::uint8_t flags = p[4];
    segment.type = flags & 63;
    std::uint64_t offset = 0;
    std::uint64_t referred = 0;
    if ((p[5] & 0xe0) == 0xe0) {
        referred = BigEndian32(p + 5) & 0x1fffffffu;
        offset = 5 + 4 + (referred + 1 + 7) / 8;
    } else {
        referred = p[5] >> 5;
        offset = 5 + 1;
    }
    const std::uint64_t referredSize =
        segment.number <= 256 ? 1 : (segment.number <= 65536 ? 2 : 4);
    const std::uint64_t pageSize = (flags & 0x40) ? 4 : 1;
    const std::uint64_t total = offset + referred * referredSize + pageSize + 4;
    if (total > data.size()) {
        return Parse::NeedMore;
    }
    const std::uint8_t* page = p + offset + referred * referredSize;
    segment.page = pageSize == 4 ? BigEndian32(page) : *page;
    statedLength = BigEndian32(page + pageSize);
    headerSize = static_cast<std::size_t>(total);
    return Parse::Ok;
}

// An immediate generic region of unknown length ends with a marker and a row count; this finds
// that end as libjbig2dec does. Returns 0 when the data ends first.
std::size_t FindUnknownLength(Bytes data) {
    if (data.size() < 18) {
        return 0;
    }
    const bool mmr = (data[17] & 1) != 0;
    const std::uint8_t first = mmr ? 0x00 : 0xff;
    const std::uint8_t second = mmr ? 0x00 : 0xac;
    for (std::size_t p = 18; p + 1 < data.size(); ++p) {
        if (data[p] == first && data[p + 1] == second) {
            return p + 2 + 4 <= data.size() ? p + 2 + 4 : 0;
        }
    }
    return 0;
}

void NoteSegment(Jbig2Layout& layout, const Jbig2Segment& segment, Bytes data) {
    const std::uint8_t* body = data.data() + segment.dataOffset;
    if (segment.type == Jbig2Type::kPageInformation) {
        Jbig2PageFacts facts;
        if (segment.dataLength >= kPageInfoSize) {
            facts.width = BigEndian32(body);
            facts.height = BigEndian32(body + 4);
            facts.xPerMetre = BigEndian32(body + 8);
            facts.yPerMetre = BigEndian32(body + 12);
        }
        layout.pages.push_back(facts);
        layout.lastPageEnded = false;
    } else if (segment.type == Jbig2Type::kEndOfPage) {
        layout.lastPageEnded = true;
        layout.pageEnds.push_back(segment.dataOffset + segment.dataLength);
    } else if (segment.type == kSymbolDictionary) {
        NoteDictionary(layout, body, segment.dataLength);
    } else if (IsRegion(segment.type) && segment.dataLength >= kRegionInfoSize) {
        const std::uint32_t width = BigEndian32(body);
        std::uint32_t height = BigEndian32(body + 4);
        // Striped pages may leave a generic region's height open.
        if (height == 0xffffffffu) {
            height = 0;
        }
        layout.largestRegionSide = std::max({layout.largestRegionSide, width, height});
        if (IsTextRegion(segment.type)) {
            layout.largestTextInstances =
                std::max(layout.largestTextInstances, TextInstances(body, segment.dataLength));
        }
    }
    layout.segments.push_back(segment);
}

// Resolves the data length of a segment whose data starts at offset; false when the data ends
// before the segment does.
bool ResolveLength(Bytes data, std::size_t offset, std::uint32_t statedLength,
                   Jbig2Segment& segment) {
    segment.dataOffset = offset;
    if (statedLength == kUnknownLength && segment.type == Jbig2Type::kImmediateGenericRegion) {
        const std::size_t length = FindUnknownLength(data.subspan(offset));
        segment.dataLength = length;
        return length != 0;
    }
    if (statedLength > data.size() - offset) {
        return false;
    }
    segment.dataLength = statedLength;
    return true;
}

}  // namespace

bool HasJbig2FileHeader(Bytes data) {
    return data.size() >= kFileId.size() &&
           std::memcmp(data.data(), kFileId.data(), kFileId.size()) == 0;
}

bool LooksLikeJbig2Segments(Bytes data) {
    Jbig2Segment segment;
    std::uint32_t length = 0;
    std::size_t headerSize = 0;
    if (ParseHeader(data, segment, length, headerSize) != Parse::Ok || !IsKnownType(segment.type)) {
        return false;
    }
    // A stream starts with a dictionary or with the information of its first page.
    if (segment.type != 0 && segment.type != 16 && segment.type != 48 && segment.type != 53) {
        return false;
    }
    return length != kUnknownLength && length <= data.size() - headerSize;
}

Jbig2Layout ScanJbig2(Bytes data) {
    Jbig2Layout layout;
    std::size_t p = 0;
    if (HasJbig2FileHeader(data)) {
        layout.fileHeader = true;
        if (data.size() < 9) {
            return layout;
        }
        layout.fileFlags = data[8];
        layout.sequential = (layout.fileFlags & 1) != 0;
        p = (layout.fileFlags & 2) ? 9 : 13;
        if (p > data.size()) {
            return layout;
        }
    }
    layout.end = p;

    if (layout.sequential) {
        for (;;) {
            Jbig2Segment segment;
            std::uint32_t length = 0;
            std::size_t headerSize = 0;
            if (ParseHeader(data.subspan(p), segment, length, headerSize) != Parse::Ok) {
                layout.complete = p == data.size();
                return layout;
            }
            if (!ResolveLength(data, p + headerSize, length, segment)) {
                return layout;
            }
            p = segment.dataOffset + segment.dataLength;
            layout.end = p;
            NoteSegment(layout, segment, data);
            if (segment.type == Jbig2Type::kEndOfFile) {
                layout.complete = true;
                return layout;
            }
        }
    }

    // Random-access organisation: every header first, up to the end-of-file segment's, then
    // the data of each segment in the same order.
    std::vector<std::uint32_t> lengths;
    std::vector<Jbig2Segment> headers;
    for (;;) {
        Jbig2Segment segment;
        std::uint32_t length = 0;
        std::size_t headerSize = 0;
        if (ParseHeader(data.subspan(p), segment, length, headerSize) != Parse::Ok) {
            return layout;
        }
        p += headerSize;
        headers.push_back(segment);
        lengths.push_back(length);
        if (segment.type == Jbig2Type::kEndOfFile) {
            break;
        }
    }
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (!ResolveLength(data, p, lengths[i], headers[i])) {
            return layout;
        }
        p = headers[i].dataOffset + headers[i].dataLength;
        layout.end = p;
        NoteSegment(layout, headers[i], data);
    }
    layout.complete = true;
    return layout;
}

}  // namespace JbigReader
