// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2huffman.h"

#include <array>
#include <string>

namespace JbigReader::Jbig2 {
namespace {

using Kind = HuffmanLine::Kind;

// One line of a standard table. prefixLength is the length of the line's code. rangeLength is the
// number of raw bits read after the code. rangeLow is the value those bits are added to, or
// subtracted from for a Lower line.
struct Row {
    std::uint32_t prefixLength;
    std::uint32_t rangeLength;
    std::int64_t rangeLow;
    Kind kind;
};

// One-letter aliases keep each table line to a single brace group.
constexpr Kind N = Kind::Normal;
constexpr Kind L = Kind::Lower;
constexpr Kind U = Kind::Upper;
constexpr Kind O = Kind::Oob;

// The standard tables of Annex B, line by line in the order that gives each line its code.
std::vector<std::vector<Row>> StandardRows() {
    return {
        // B.1
        {{1, 4, 0, N}, {2, 8, 16, N}, {3, 16, 272, N}, {3, 32, 65808, U}},
        // B.2
        {{1, 0, 0, N},
         {2, 0, 1, N},
         {3, 0, 2, N},
         {4, 3, 3, N},
         {5, 6, 11, N},
         {6, 32, 75, U},
         {6, 0, 0, O}},
        // B.3
        {{8, 8, -256, N},
         {1, 0, 0, N},
         {2, 0, 1, N},
         {3, 0, 2, N},
         {4, 3, 3, N},
         {5, 6, 11, N},
         {8, 32, -257, L},
         {7, 32, 75, U},
         {6, 0, 0, O}},
        // B.4
        {{1, 0, 1, N}, {2, 0, 2, N}, {3, 0, 3, N}, {4, 3, 4, N}, {5, 6, 12, N}, {5, 32, 76, U}},
        // B.5
        {{7, 8, -255, N},
         {1, 0, 1, N},
         {2, 0, 2, N},
         {3, 0, 3, N},
         {4, 3, 4, N},
         {5, 6, 12, N},
         {7, 32, -256, L},
         {6, 32, 76, U}},
        // B.6
        {{5, 10, -2048, N},
         {4, 9, -1024, N},
         {4, 8, -512, N},
         {4, 7, -256, N},
         {5, 6, -128, N},
         {5, 5, -64, N},
         {4, 5, -32, N},
         {2, 7, 0, N},
         {3, 7, 128, N},
         {3, 8, 256, N},
         {4, 9, 512, N},
         {4, 10, 1024, N},
         {6, 32, -2049, L},
         {6, 32, 2048, U}},
        // B.7
        {{4, 9, -1024, N},
         {3, 8, -512, N},
         {4, 7, -256, N},
         {5, 6, -128, N},
         {5, 5, -64, N},
         {4, 5, -32, N},
         {4, 5, 0, N},
         {5, 5, 32, N},
         {5, 6, 64, N},
         {4, 7, 128, N},
         {3, 8, 256, N},
         {3, 9, 512, N},
         {3, 10, 1024, N},
         {5, 32, -1025, L},
         {5, 32, 2048, U}},
        // B.8
        {{8, 3, -15, N}, {9, 1, -7, N},  {8, 1, -5, N},   {9, 0, -3, N},   {7, 0, -2, N},
         {4, 0, -1, N},  {2, 1, 0, N},   {5, 0, 2, N},    {6, 0, 3, N},    {3, 4, 4, N},
         {6, 1, 20, N},  {4, 4, 22, N},  {4, 5, 38, N},   {5, 6, 70, N},   {5, 7, 134, N},
         {6, 7, 262, N}, {7, 8, 390, N}, {6, 10, 646, N}, {9, 32, -16, L}, {9, 32, 1670, U},
         {2, 0, 0, O}},
        // B.9
        {{8, 4, -31, N},   {9, 2, -15, N}, {8, 2, -11, N}, {9, 1, -7, N},    {7, 1, -5, N},
         {4, 1, -3, N},    {3, 1, -1, N},  {3, 1, 1, N},   {5, 1, 3, N},     {6, 1, 5, N},
         {3, 5, 7, N},     {6, 2, 39, N},  {4, 5, 43, N},  {4, 6, 75, N},    {5, 7, 139, N},
         {5, 8, 267, N},   {6, 8, 523, N}, {7, 9, 779, N}, {6, 11, 1291, N}, {9, 32, -32, L},
         {9, 32, 3339, U}, {2, 0, 0, O}},
        // B.10
        {{7, 4, -21, N}, {8, 0, -5, N},    {7, 0, -4, N},    {5, 0, -3, N},   {2, 2, -2, N},
         {5, 0, 2, N},   {6, 0, 3, N},     {7, 0, 4, N},     {8, 0, 5, N},    {2, 6, 6, N},
         {5, 5, 70, N},  {6, 5, 102, N},   {6, 6, 134, N},   {6, 7, 198, N},  {6, 8, 326, N},
         {6, 9, 582, N}, {6, 10, 1094, N}, {7, 11, 2118, N}, {8, 32, -22, L}, {8, 32, 4166, U},
         {2, 0, 0, O}},
        // B.11
        {{1, 0, 1, N},
         {2, 1, 2, N},
         {4, 0, 4, N},
         {4, 1, 5, N},
         {5, 1, 7, N},
         {5, 2, 9, N},
         {6, 2, 13, N},
         {7, 2, 17, N},
         {7, 3, 21, N},
         {7, 4, 29, N},
         {7, 5, 45, N},
         {7, 6, 77, N},
         {7, 32, 141, U}},
        // B.12
        {{1, 0, 1, N},
         {2, 0, 2, N},
         {3, 1, 3, N},
         {5, 0, 5, N},
         {5, 1, 6, N},
         {6, 1, 8, N},
         {7, 0, 10, N},
         {7, 1, 11, N},
         {7, 2, 13, N},
         {7, 3, 17, N},
         {7, 4, 25, N},
         {8, 5, 41, N},
         {8, 32, 73, U}},
        // B.13
        {{1, 0, 1, N},
         {3, 0, 2, N},
         {4, 0, 3, N},
         {5, 0, 4, N},
         {4, 1, 5, N},
         {3, 3, 7, N},
         {6, 1, 15, N},
         {6, 2, 17, N},
         {6, 3, 21, N},
         {6, 4, 29, N},
         {6, 5, 45, N},
         {7, 6, 77, N},
         {7, 32, 141, U}},
        // B.14
        {{3, 0, -2, N}, {3, 0, -1, N}, {1, 0, 0, N}, {3, 0, 1, N}, {3, 0, 2, N}},
        // B.15
        {{7, 4, -24, N},
         {6, 2, -8, N},
         {5, 1, -4, N},
         {4, 0, -2, N},
         {3, 0, -1, N},
         {1, 0, 0, N},
         {3, 0, 1, N},
         {4, 0, 2, N},
         {5, 1, 3, N},
         {6, 2, 5, N},
         {7, 4, 9, N},
         {7, 32, -25, L},
         {7, 32, 25, U}},
    };
}

// The rows are copied into HuffmanLines and each table is built once. A bad line would be refused
// by the HuffmanTable constructor as for any other table.
std::array<HuffmanTable, 15> MakeStandardTables() {
    const std::vector<std::vector<Row>> standard = StandardRows();
    std::array<HuffmanTable, 15> tables;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        std::vector<HuffmanLine> lines;
        for (const Row& row : standard[i]) {
            lines.push_back({row.prefixLength, row.rangeLength, row.rangeLow, row.kind});
        }
        tables[i] = HuffmanTable(std::move(lines));
    }
    return tables;
}

}  // namespace

// m_bit counts bits from the start of the data, and bits are taken most significant first within
// each byte. Reading past the last byte is refused rather than read as 0.
std::uint32_t BitReader::bit() {
    if (m_bit >= m_data.size() * 8) {
        Truncated("Huffman-coded data ends before its region does");
    }
    const std::uint32_t byte = m_data[m_bit >> 3];
    const std::uint32_t value = (byte >> (7 - (m_bit & 7))) & 1u;
    ++m_bit;
    return value;
}

// Bits are gathered most significant first: reading 1, 0, 1 with count 3 returns 5. A count of 0
// reads nothing and returns 0.
std::uint32_t BitReader::bits(unsigned count) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value = (value << 1) | bit();
    }
    return static_cast<std::uint32_t>(value);
}

// The byte count left is clamped at 0, so the unsigned subtraction cannot wrap when the position
// is already past the end.
void BitReader::skipBytes(std::size_t count) {
    if (count > m_data.size() - std::min(bytePosition(), m_data.size())) {
        Truncated("coded data ends before its region does");
    }
    m_bit += count * 8;
}

// Codes are canonical: the first code of each length is (first code of the length before + its
// count) << 1. Example B.1, lengths 1, 2, 3, 3: first codes 0, 2, 6 give the codes 0, 10, 110,
// 111.
HuffmanTable::HuffmanTable(std::vector<HuffmanLine> lines) : m_lines(std::move(lines)) {
    std::uint32_t maxLength = 0;
    for (const HuffmanLine& line : m_lines) {
        maxLength = std::max(maxLength, line.prefixLength);
        m_hasOob = m_hasOob || line.kind == Kind::Oob;
    }
    if (maxLength > 32) {
        Damaged("a Huffman table has a code longer than 32 bits");
    }
    std::vector<std::uint32_t> count(maxLength + 1, 0);
    for (const HuffmanLine& line : m_lines) {
        ++count[line.prefixLength];
    }
    // Lines with prefix length 0 get no code and take no code space.
    count[0] = 0;
    m_firstCode.assign(maxLength + 1, 0);
    m_byLength.assign(maxLength + 1, {});
    std::uint64_t first = 0;
    for (std::uint32_t length = 1; length <= maxLength; ++length) {
        first = (first + count[length - 1]) << 1;
        // The codes of one length must fit in 2^length. Three lines of length 1 give 0 + 3 > 2 and
        // the table is refused.
        if (first + count[length] > (std::uint64_t{1} << length)) {
            Damaged("a Huffman table has more codes than its code lengths allow");
        }
        m_firstCode[length] = static_cast<std::uint32_t>(first);
        // Line indexes are kept in table order, so code - m_firstCode[length] is the position of
        // the line in this list.
        for (std::uint32_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].prefixLength == length) {
                m_byLength[length].push_back(i);
            }
        }
    }
}

// One bit is read per length, and the first length whose code falls inside that length's codes
// decides the line. Example B.1: bits 10 then eight bits holding 5 give 16 + 5 = 21. For a Lower
// line the offset is subtracted: B.3's lower line with offset 3 gives -257 - 3 = -260.
std::optional<std::int32_t> HuffmanTable::decode(BitReader& reader) const {
    std::uint32_t code = 0;
    for (std::uint32_t length = 1; length < m_byLength.size(); ++length) {
        code = (code << 1) | reader.bit();
        // When code is below the first code, this subtraction wraps, but the code >= test on the
        // next line is evaluated first and rules that case out.
        const std::uint32_t index = code - m_firstCode[length];
        if (code >= m_firstCode[length] && index < m_byLength[length].size()) {
            const HuffmanLine& line = m_lines[m_byLength[length][index]];
            if (line.kind == Kind::Oob) {
                return std::nullopt;
            }
            const std::uint64_t offset = line.rangeLength ? reader.bits(line.rangeLength) : 0;
            const std::int64_t value = line.kind == Kind::Lower
                                           ? line.rangeLow - static_cast<std::int64_t>(offset)
                                           : line.rangeLow + static_cast<std::int64_t>(offset);
            if (value < INT32_MIN || value > INT32_MAX) {
                Damaged("a Huffman-coded value is out of range");
            }
            return static_cast<std::int32_t>(value);
        }
    }
    // No prefix up to the longest code length matched a line.
    Damaged("Huffman-coded data holds a code its table does not have");
}

// Used where the field has no out-of-band meaning, so an OOB code is refused.
std::int32_t HuffmanTable::decodeValue(BitReader& reader, const char* what) const {
    const std::optional<std::int32_t> value = decode(reader);
    if (!value) {
        Damaged(std::string("out-of-band value for ") + what);
    }
    return *value;
}

// number must be 1 to 15, selecting B.1 to B.15. The function-local static is built on the first
// call only, and that build is thread-safe by the language rules.
const HuffmanTable& StandardTable(int number) {
    // Made on first use, not at start-up: most files never need them.
    static const std::array<HuffmanTable, 15> tables = MakeStandardTables();
    return tables[static_cast<std::size_t>(number - 1)];
}

// The flags byte gives HTOOB in bit 0, HTPS - 1 in bits 1 to 3 and HTRS - 1 in bits 4 to 6, so
// both sizes are 1 to 8 bits. Signed 32-bit HTLOW and HTHIGH follow, then the bit-packed lines.
HuffmanTable ReadTableSegment(Bytes data, Budget& budget, Charge& charge) {
    ByteReader header(data, "a table segment");
    const std::uint8_t flags = header.u8();
    const bool htoob = (flags & 1) != 0;
    const unsigned htps = ((flags >> 1) & 7) + 1u;
    const unsigned htrs = ((flags >> 4) & 7) + 1u;
    const std::int64_t htlow = header.s32();
    const std::int64_t hthigh = header.s32();
    if (htlow >= hthigh) {
        Damaged("a table segment's range is empty");
    }
    BitReader reader(header.rest());
    std::vector<HuffmanLine> lines;
    std::int64_t low = htlow;
    // Each line covers 2^rangeLength values from low, and the lines run until they reach HTHIGH.
    // With HTLOW 0, HTHIGH 10 and range lengths 3 then 1, the lines cover 0 to 7 and 8 to 9, and
    // the loop stops at 10.
    while (low < hthigh) {
        HuffmanLine line;
        line.prefixLength = reader.bits(htps);
        line.rangeLength = reader.bits(htrs);
        if (line.rangeLength > 31) {
            Damaged("a table segment has a range of more than 2^31 values");
        }
        line.rangeLow = low;
        // Each line takes some bits of the segment, which bounds how many there can be.
        charge = Charge();
        // The charge grows with the number of lines. The + 3 covers the lower, upper and
        // out-of-band lines added after the loop.
        charge = Charge(budget, (lines.size() + 3) * sizeof(HuffmanLine) * 4, "a Huffman table");
        lines.push_back(line);
        low += std::int64_t{1} << line.rangeLength;
    }
    // The lower line reads 32 raw bits and counts down from HTLOW - 1. The upper line counts up
    // from HTHIGH. Each reads only a prefix length from the segment.
    lines.push_back({reader.bits(htps), 32, htlow - 1, Kind::Lower});
    lines.push_back({reader.bits(htps), 32, hthigh, Kind::Upper});
    // The out-of-band line comes last and only when HTOOB is set, so decode returns no value for
    // its code.
    if (htoob) {
        lines.push_back({reader.bits(htps), 0, 0, Kind::Oob});
    }
    return HuffmanTable(std::move(lines));
}

}  // namespace JbigReader::Jbig2
