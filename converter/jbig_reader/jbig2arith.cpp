// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2arith.h"

namespace JbigReader::Jbig2 {
namespace {

// Table E.1: Qe, the next index after an MPS and after an LPS, and whether an LPS swaps the
// more probable symbol.
struct QeRow {
    std::uint16_t qe;
    std::uint8_t nmps;
    std::uint8_t nlps;
    std::uint8_t swap;
};

// Row 46 leads only to itself after either symbol, so a context never leaves it once it is
// reached.
constexpr std::array<QeRow, 47> kQe = {{
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
}};

}  // namespace

// One entry per context state (index << 1 | MPS), so that a decision needs one look-up.
const std::array<MqDecoder::Entry, 256> MqDecoder::kTable = [] {
    // Only the first 94 entries (47 rows, two MPS values each) are filled; the rest stay zero. A
    // reset context is 0, which is index 0 with MPS 0.
    std::array<Entry, 256> table{};
    for (unsigned index = 0; index < kQe.size(); ++index) {
        for (unsigned mps = 0; mps < 2; ++mps) {
            const QeRow& row = kQe[index];
            // For example, index 0 with MPS 1 is state 1: an MPS goes to 1 << 1 | 1 = 3, and an
            // LPS goes to 1 << 1 | 0 = 2, because row 0 swaps the more probable symbol.
            table[index << 1 | mps] = Entry{
                row.qe,
                static_cast<MqContext>(unsigned{row.nmps} << 1 | mps),
                static_cast<MqContext>(unsigned{row.nlps} << 1 | (mps ^ unsigned{row.swap})),
            };
        }
    }
    return table;
}();

MqDecoder::MqDecoder(Bytes data) : m_data(data.data()), m_size(data.size()) {
    // With no data, the first byte counts as 0xFF, as past the end, so C starts at zero.
    const unsigned first = m_size > 0 ? m_data[0] : 0xffu;
    m_c = (first ^ 0xffu) << 16;
    // The first byte sits in bits 16 to 23 and byteIn adds the next one below it. The shift by 7
    // and the lowered count then line C up as INITDEC does.
    byteIn();
    m_c <<= 7;
    m_ct -= 7;
    m_a = 0x8000;
}

std::optional<std::int32_t> ArithInteger::decode(MqDecoder& decoder) {
    MqContext* cx = m_contexts.data();
    unsigned prev = 1;
    auto bit = [&] {
        const int d = decoder.decode(cx[prev]);
        // Before 256 the context index gains one bit per decision. From then on it keeps bit 8 set
        // and shifts only its low 8 bits, so every index stays below the 512 contexts.
        prev = prev < 256 ? (prev << 1) | static_cast<unsigned>(d)
                          : (((prev << 1) | static_cast<unsigned>(d)) & 511) | 256;
        return d;
    };
    auto bits = [&](int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 1) | static_cast<std::uint32_t>(bit());
        }
        return value;
    };
    // Figure A.1.
    const int sign = bit();
    std::uint64_t value;
    if (!bit()) {
        value = bits(2);
    } else if (!bit()) {
        value = bits(4) + 4u;
    } else if (!bit()) {
        value = bits(6) + 20u;
    } else if (!bit()) {
        value = bits(8) + 84u;
    } else if (!bit()) {
        value = bits(12) + 340u;
    } else {
        // 32 bits plus 4436 can pass 2^32, hence the 64-bit value.
        value = std::uint64_t{bits(32)} + 4436u;
    }
    // A negative zero is the out-of-band value.
    if (sign && value == 0) {
        return std::nullopt;
    }
    // Values beyond 32 bits only come from damaged data; they are clamped so that every
    // later check sees them as out of range.
    if (value > 0x7fffffff) {
        value = 0x7fffffff;
    }
    const auto magnitude = static_cast<std::int32_t>(value);
    // The clamp above keeps this negation within int32.
    return sign ? -magnitude : magnitude;
}

std::int32_t ArithInteger::decodeValue(MqDecoder& decoder, const char* what) {
    const std::optional<std::int32_t> value = decode(decoder);
    if (!value) {
        Damaged(std::string("out-of-band value for ") + what);
    }
    return *value;
}

ArithIaid::ArithIaid(Budget& budget, std::uint32_t codeLength)
    : m_codeLength(codeLength),
      m_contexts(budget, std::size_t{1} << std::min<std::uint32_t>(codeLength + 1, 40),
                 "symbol identifier contexts") {}

std::uint32_t ArithIaid::decode(MqDecoder& decoder) {
    MqContext* cx = m_contexts.data();
    std::uint64_t prev = 1;
    for (std::uint32_t i = 0; i < m_codeLength; ++i) {
        prev = (prev << 1) | static_cast<std::uint64_t>(decoder.decode(cx[prev]));
    }
    // This removes the leading 1 that prev started with. For example, with codeLength 3 and
    // decisions 1, 0, 1, prev is 0b1101 = 13, and 13 - 8 gives 5.
    return static_cast<std::uint32_t>(prev - (std::uint64_t{1} << m_codeLength));
}

}  // namespace JbigReader::Jbig2
