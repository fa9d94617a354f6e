// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Baseline JPEG Huffman coding of quantized blocks, bit for bit as libjpeg codes them: the
// code tables made from a table's code lengths and symbols, the bits of a block's AC
// coefficients, and strings of such bits kept for blocks that repeat.
namespace jpeghuffman {

// The code and length of each symbol of a table; length 0 where the table has none.
struct Codes {
    std::array<std::uint32_t, 256> code{};
    std::array<std::uint8_t, 256> size{};
};

// Canonical codes from counts[1..16] (codes of each length) and the symbols in code order.
// False for a table that does not make a prefix code.
bool MakeCodes(const std::uint8_t (&counts)[17], const std::uint8_t (&symbols)[256], Codes& out);

// True when the tables have a code for every symbol baseline 8-bit blocks can need: DC
// differences of up to 11 bits, AC values of up to 10 bits after any run of zeros, the run
// of 16 zeros and the end of block.
bool CoversBaseline(const Codes& dc, const Codes& ac);

// Zigzag position k -> index in a block stored row by row.
extern const std::array<std::uint8_t, 64> kZigzag;

// Bits of a value v != 0 in JPEG's sense (its magnitude's bit count), and the bits sent for
// it: v itself, or v - 1 for a negative value, cut to that many bits.
inline int Category(int v) {
    const auto magnitude = static_cast<unsigned>(v < 0 ? -v : v);
    return magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
}
inline std::uint32_t ValueBits(int v, int bits) {
    return static_cast<std::uint32_t>(v < 0 ? v - 1 : v) & ((std::uint32_t{1} << bits) - 1);
}

// The longest AC part a block can have: 63 values of at most 16 + 10 bits, up to three runs
// of 16 zeros and the end of block, in 32-bit words.
constexpr std::size_t kMaxAcWords = 56;

// Bits collected in 32-bit words, the first bit the highest of the first word; the last word
// is filled from the top. Nothing is written past the last word.
class BitString {
public:
    explicit BitString(std::uint32_t* words) : m_out(words) {}
    // Continuing a string whose first `bits` (< 32) bits, the last of pending, are not yet
    // written: the first word written holds them.
    BitString(std::uint32_t* words, std::uint64_t pending, std::uint32_t bits)
        : m_out(words), m_acc(pending), m_total(bits) {}
    // Without a branch on whether a word is full: a guess at that goes wrong every few values.
    // The last whole word is written every time, from the bits kept (at least 32 past the
    // ones of the word being filled); only the count and those bits carry from one value to
    // the next.
    void put(std::uint32_t code, int size) {
        m_acc = (m_acc << size) | code;
        m_total += static_cast<std::uint32_t>(size);
        const std::uint32_t whole = m_total / 32;
        // Before the first word is whole, its place takes bits that finish() writes again.
        m_out[whole - (whole != 0 ? 1 : 0)] = static_cast<std::uint32_t>(m_acc >> (m_total % 32));
    }
    // Whole words of bits (the first bit the highest): each becomes the next whole word here,
    // shifted by the bits not yet whole, which stay the same.
    void putWords(const std::uint32_t* words, std::uint32_t count) {
        std::uint32_t* out = m_out + m_total / 32;
        const std::uint32_t rest = m_total % 32;
        for (std::uint32_t i = 0; i < count; ++i) {
            m_acc = (m_acc << 32) | words[i];
            out[i] = static_cast<std::uint32_t>(m_acc >> rest);
        }
        m_total += 32 * count;
    }
    // Words made whole so far, and the bits after them, the last of pending().
    std::uint32_t wholeWords() const { return m_total / 32; }
    std::uint32_t restBits() const { return m_total % 32; }
    std::uint64_t pending() const { return m_acc; }
    // Ends the string; returns its length in bits.
    std::uint32_t finish() {
        if (const std::uint32_t rest = m_total % 32) {
            m_out[m_total / 32] = static_cast<std::uint32_t>(m_acc << (32 - rest));
        }
        return m_total;
    }

private:
    std::uint32_t* m_out;
    std::uint64_t m_acc = 0;
    std::uint32_t m_total = 0;
};

// A nonzero coefficient v as it is sent: its bit count (Category) in the high 16 bits, its bits
// (ValueBits) in the low 16.
inline std::uint32_t SentValue(int v) {
    const int bits = Category(v);
    return (static_cast<std::uint32_t>(bits) << 16) | ValueBits(v, bits);
}

// Bit k set where the coefficient k (row by row) is not 0.
std::uint64_t NonzeroMask(const std::int16_t* block);

// For each row of a block and each set of nonzero coefficients in it (a bit a column), the
// same coefficients as bits in zigzag order.
using ZigzagMasks = std::array<std::array<std::uint64_t, 256>, 8>;
extern const ZigzagMasks kZigzagMasks;

// Sends the AC coefficients of a block as libjpeg's Huffman coder does: runs of zeros and
// values, 16 zeros at a time for long runs, end of block unless the last coefficient is
// nonzero. natural has bit k set where coefficient k (row by row) is nonzero, sent[k] is that
// coefficient as SentValue gives it. Only the nonzero values are visited.
template <class Sink>
inline void PutAc(const std::uint32_t* sent, std::uint64_t natural, const Codes& ac, Sink& sink) {
    std::uint64_t zigzag = 0;
    for (std::size_t row = 0; row < 8; ++row) {
        zigzag |= kZigzagMasks[row][(natural >> (8 * row)) & 0xff];
    }
    zigzag &= ~std::uint64_t{1};
    int last = 0;
    while (zigzag != 0) {
        const int k = __builtin_ctzll(zigzag);
        zigzag &= zigzag - 1;
        int run = k - last - 1;
        last = k;
        for (; run > 15; run -= 16) {
            sink.put(ac.code[0xf0], ac.size[0xf0]);
        }
        const std::uint32_t value = sent[kZigzag[static_cast<std::size_t>(k)]];
        const auto bits = static_cast<int>(value >> 16);
        const auto symbol = static_cast<std::size_t>((run << 4) | bits);
        sink.put((ac.code[symbol] << bits) | (value & 0xffffu), ac.size[symbol] + bits);
    }
    if (last != 63) {
        sink.put(ac.code[0], ac.size[0]);
    }
}

// Sends the difference of a block's DC value from the one before.
template <class Sink>
inline void PutDc(int difference, const Codes& dc, Sink& sink) {
    const int bits = Category(difference);
    sink.put((dc.code[static_cast<std::size_t>(bits)] << bits) | ValueBits(difference, bits),
             dc.size[static_cast<std::size_t>(bits)] + bits);
}

// Sends a string of bits made by BitString.
inline void PutString(const std::uint32_t* words, std::uint32_t bits, BitString& sink) {
    sink.putWords(words, bits / 32);
    if (const std::uint32_t rest = bits % 32) {
        sink.put(words[bits / 32] >> (32 - rest), static_cast<int>(rest));
    }
}

}  // namespace jpeghuffman
