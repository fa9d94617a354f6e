// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2common.h"

#include <cstdint>
#include <optional>
#include <vector>

// Huffman table decoding (Annex B): the standard tables, tables from table segments, and the
// bit reader both use.
namespace JbigReader::Jbig2 {

// Bits of coded data, most significant first.
class BitReader {
public:
    explicit BitReader(Bytes data) : m_data(data) {}
    std::uint32_t bit();
    std::uint32_t bits(unsigned count);  // count <= 32
    void alignToByte() { m_bit = (m_bit + 7) & ~std::size_t{7}; }
    // Whole bytes used so far (after alignToByte, the offset of the next byte).
    std::size_t bytePosition() const { return (m_bit + 7) / 8; }
    // Moves on by whole bytes; the reader must be at a byte boundary.
    void skipBytes(std::size_t count);
    Bytes rest() const { return m_data.subspan(std::min(bytePosition(), m_data.size())); }

private:
    Bytes m_data;
    std::size_t m_bit = 0;
};

struct HuffmanLine {
    enum class Kind : std::uint8_t { Normal, Lower, Upper, Oob };
    std::uint32_t prefixLength = 0;  // PREFLEN; 0: the line has no code
    std::uint32_t rangeLength = 0;   // RANGELEN
    std::int64_t rangeLow = 0;       // RANGELOW
    Kind kind = Kind::Normal;
};

class HuffmanTable {
public:
    HuffmanTable() = default;
    // Assigns the prefix codes (B.3) to the lines in their order.
    explicit HuffmanTable(std::vector<HuffmanLine> lines);

    // B.4; an empty optional is OOB.
    std::optional<std::int32_t> decode(BitReader& reader) const;
    // The value, where OOB is damage.
    std::int32_t decodeValue(BitReader& reader, const char* what) const;
    bool hasOob() const { return m_hasOob; }
    std::size_t lineCount() const { return m_lines.size(); }

private:
    std::vector<HuffmanLine> m_lines;
    // Canonical decoding: for each code length, its first code and lines in code order.
    std::vector<std::uint32_t> m_firstCode;
    std::vector<std::vector<std::uint32_t>> m_byLength;
    bool m_hasOob = false;
};

// Tables B.1 to B.15.
const HuffmanTable& StandardTable(int number);

// A table segment (7.4.13, B.2).
HuffmanTable ReadTableSegment(Bytes data, Budget& budget, Charge& charge);

}  // namespace JbigReader::Jbig2
