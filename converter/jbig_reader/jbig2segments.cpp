// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2segments.h"

#include <array>
#include <cstring>
#include <string>

namespace JbigReader::Jbig2 {
namespace {

// Splits JBIG2 data into segments. ReadFileHeader reads the optional file header, and
// LooksLikeJbig2Segments tries to parse a bare segment stream. SegmentCursor returns one header at
// a time from next, each with the offset and length of its data. Sequential data alternates header
// and data. Random-access data gives every header first, so the constructor scans them up to the
// end-of-file segment, and the data starts after them. The data of an immediate generic region
// whose length is left open is measured by scanning for its end marker.
constexpr std::array<std::uint8_t, 8> kFileId = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a};
// A stated data length with all bits set means the length is left open.
constexpr std::uint32_t kUnknownLength = 0xffffffffu;

bool IsKnownType(std::uint8_t type) {
    switch (type) {
        case 0:
        case 4:
        case 6:
        case 7:
        case 16:
        case 20:
        case 22:
        case 23:
        case 36:
        case 38:
        case 39:
        case 40:
        case 42:
        case 43:
        case 48:
        case 49:
        case 50:
        case 51:
        case 52:
        case 53:
        case 54:
        case 62:
            return true;
        default:
            return false;
    }
}

// Callers go on past the call as if the header were complete, so it must not return.
[[noreturn]] void HeaderCut() {
    Truncated("the data ends in the middle of a segment header");
}

// An immediate generic region of unknown length ends with a marker and a row count (7.2.7);
// the length of its data up to and with the row count, 0 when the data ends first.
std::size_t FindUnknownLength(Bytes data) {
    // Byte 17 carries the MMR flag and the marker search starts after it, so shorter data cannot
    // hold a complete region.
    if (data.size() < 18) {
        return 0;
    }
    const bool mmr = (data[17] & 1) != 0;
    const std::uint8_t first = mmr ? 0x00 : 0xff;
    const std::uint8_t second = mmr ? 0x00 : 0xac;
    for (std::size_t p = 18; p + 1 < data.size(); ++p) {
        if (data[p] == first && data[p + 1] == second) {
            // A marker at p = 100 gives length 106, with 4 bytes of row count after it. If those
            // bytes are cut off, 0 is returned, which resolveData reports as truncation.
            return p + 2 + 4 <= data.size() ? p + 2 + 4 : 0;
        }
    }
    return 0;
}

}  // namespace

bool HasJbig2FileHeader(Bytes data) {
    return data.size() >= kFileId.size() &&
           std::memcmp(data.data(), kFileId.data(), kFileId.size()) == 0;
}

bool LooksLikeJbig2Segments(Bytes data) {
    // 11 bytes is the shortest header: 4 for the number, one for the flags, one for the referred
    // count, one for the page and 4 for the length.
    if (data.size() < 11) {
        return false;
    }
    const std::uint8_t type = data[4] & 63;
    // A stream starts with a dictionary, a table or the information of its first page.
    if (!IsKnownType(type) || (type != 0 && type != 16 && type != 48 && type != 53)) {
        return false;
    }
    try {
        // A small budget for a trial parse; any decoding error means the data is not taken as
        // segments.
        Budget budget(std::uint64_t{1} << 20);
        SegmentCursor cursor(data, FileHeader{}, budget);
        SegmentHeader segment;
        return cursor.next(segment) && segment.type == type;
    } catch (const DecodeError&) {
        return false;
    }
}

FileHeader ReadFileHeader(Bytes data) {
    FileHeader header;
    if (!HasJbig2FileHeader(data)) {
        return header;
    }
    header.present = true;
    // The flags byte follows the 8 bytes of the identifier.
    if (data.size() < 9) {
        Truncated("the data ends in the file header");
    }
    header.flags = data[8];
    header.sequential = (header.flags & 1) != 0;
    // Flag bit 1 set means the page count is unknown and its 4 bytes are absent.
    header.pageCountKnown = (header.flags & 2) == 0;
    header.size = 9;
    if (header.pageCountKnown) {
        if (data.size() < 13) {
            Truncated("the data ends in the file header");
        }
        header.pageCount = BigEndian32(data.data() + 9);
        header.size = 13;
    }
    return header;
}

SegmentCursor::SegmentCursor(Bytes data, const FileHeader& header, Budget& budget)
    : m_data(data), m_budget(budget), m_sequential(header.sequential), m_headerPos(header.size) {
    // Sequential data needs no scan; headers are read as next reaches them.
    if (m_sequential) {
        return;
    }
    // Random access: every header first, up to the end-of-file segment's, then the data of
    // each in the same order.
    std::size_t pos = m_headerPos;
    for (;;) {
        SegmentHeader segment;
        std::uint32_t stated = 0;
        // Data positions are found by adding up the stated lengths, so here every header needs a
        // length and the scan must reach the end-of-file segment.
        if (pos >= m_data.size()) {
            Truncated("the segment headers end without an end-of-file segment");
        }
        readHeader(pos, segment, stated);
        if (stated == kUnknownLength) {
            Damaged("segment " + std::to_string(segment.number) +
                    " leaves its length open in a random-access file");
        }
        if (segment.type == SegmentType::kEndOfFile) {
            break;
        }
    }
    // The data of the first segment follows the last header.
    m_dataPos = pos;
}

void SegmentCursor::readHeader(std::size_t& pos, SegmentHeader& segment, std::uint32_t& stated) {
    const Bytes rest = m_data.subspan(pos);
    if (rest.size() < 6) {
        HeaderCut();
    }
    const std::uint8_t* p = rest.data();
    segment.number = BigEndian32(p);
    const std::uint8_t flags = p[4];
    segment.type = flags & 63;
    // The top 3 bits of byte 5 count the referred-to segments. 7 selects the long form: a 29-bit
    // count, then one bit per referred segment plus one, rounded up to whole bytes. For 10
    // segments, offset = 9 + 2 = 11.
    std::uint64_t referred = p[5] >> 5;
    std::uint64_t offset = 6;
    if (referred == 7) {
        if (rest.size() < 9) {
            HeaderCut();
        }
        referred = BigEndian32(p + 5) & 0x1fffffffu;
        offset = 5 + 4 + (referred + 1 + 7) / 8;
    } else if (referred > 4) {
        Damaged("segment " + std::to_string(segment.number) +
                " gives an invalid count of referred-to segments");
    }
    // Each referred number takes 1 byte when this segment's number is at most 256, 2 bytes up to
    // 65536, and 4 bytes otherwise.
    const std::uint64_t referredSize =
        segment.number <= 256 ? 1 : (segment.number <= 65536 ? 2 : 4);
    const std::uint64_t pageSize = (flags & 0x40) ? 4 : 1;
    // Worked in 64 bits, so a huge long-form count cannot wrap before it is compared with the
    // bytes left.
    if (offset + referred * referredSize + pageSize + 4 > rest.size()) {
        HeaderCut();
    }
    m_referredCharge = Charge();
    m_referredCharge = Charge(m_budget, referred * sizeof(std::uint32_t), "a segment header");
    segment.referred.clear();
    segment.referred.reserve(static_cast<std::size_t>(referred));
    for (std::uint64_t i = 0; i < referred; ++i) {
        const std::uint8_t* q = p + offset + i * referredSize;
        const std::uint32_t number =
            referredSize == 1 ? q[0] : (referredSize == 2 ? BigEndian16(q) : BigEndian32(q));
        // A segment may refer only to lower numbers, which also rejects a segment referring to
        // itself.
        if (number >= segment.number) {
            Damaged("segment " + std::to_string(segment.number) + " refers to segment " +
                    std::to_string(number) + ", which does not come before it");
        }
        segment.referred.push_back(number);
    }
    const std::uint8_t* page = p + offset + referred * referredSize;
    segment.page = pageSize == 4 ? BigEndian32(page) : page[0];
    stated = BigEndian32(page + pageSize);
    // Moves the caller's position past the whole header.
    pos += static_cast<std::size_t>(offset + referred * referredSize + pageSize + 4);
}

void SegmentCursor::resolveData(std::size_t dataPos, std::uint32_t stated, SegmentHeader& segment) {
    segment.dataOffset = dataPos;
    segment.lengthUnknown = stated == kUnknownLength;
    if (stated == kUnknownLength) {
        if (segment.type != SegmentType::kImmediateGenericRegion) {
            Damaged("segment " + std::to_string(segment.number) + " leaves its length open");
        }
        const std::size_t length = FindUnknownLength(m_data.subspan(dataPos));
        if (length == 0) {
            Truncated("the data ends before the end of the region of segment " +
                      std::to_string(segment.number));
        }
        segment.dataLength = length;
        return;
    }
    // Compared with the bytes left after dataPos rather than adding the two, so a large stated
    // length cannot overflow.
    if (stated > m_data.size() - dataPos) {
        Truncated("the data ends before the end of segment " + std::to_string(segment.number));
    }
    segment.dataLength = stated;
}

bool SegmentCursor::next(SegmentHeader& segment) {
    // Sequential data also ends when the bytes run out without an end-of-file segment;
    // random-access data ends only after that segment.
    if (m_done || (m_sequential && m_headerPos >= m_data.size())) {
        return false;
    }
    std::uint32_t stated = 0;
    readHeader(m_headerPos, segment, stated);
    // Sequential: the next header follows this segment's data. Random access: header and data
    // positions advance separately, but in the same order.
    if (m_sequential) {
        resolveData(m_headerPos, stated, segment);
        m_headerPos = segment.dataOffset + segment.dataLength;
    } else {
        resolveData(m_dataPos, stated, segment);
        m_dataPos = segment.dataOffset + segment.dataLength;
    }
    if (segment.type == SegmentType::kEndOfFile) {
        // After the end-of-file segment, next returns false even if bytes remain.
        m_done = true;
    }
    return true;
}

}  // namespace JbigReader::Jbig2
