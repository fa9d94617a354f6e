// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jpeghuffman.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpeghuffman {

const std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// First inverts kZigzag (row-major index to zigzag position), then, for each row and 8-bit column
// set, ORs the zigzag bits together. Row 1, column 0 is index 8, zigzag position 2, so masks[1][1]
// is 1 << 2.
const ZigzagMasks kZigzagMasks = [] {
    std::array<std::uint8_t, 64> position{};
    for (std::size_t k = 0; k < 64; ++k) {
        position[kZigzag[k]] = static_cast<std::uint8_t>(k);
    }
    ZigzagMasks masks{};
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t set = 0; set < 256; ++set) {
            for (std::size_t column = 0; column < 8; ++column) {
                if ((set >> column) & 1u) {
                    masks[row][set] |= std::uint64_t{1} << position[row * 8 + column];
                }
            }
        }
    }
    return masks;
}();

std::uint64_t NonzeroMask(const std::int16_t* block) {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    // Each 16-bit lane equal to zero becomes -1; the saturating pack keeps it -1 as a byte,
    // movemask gives one bit per zero coefficient, and the XOR turns that into one bit per nonzero
    // one.
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(zeros)) ^ 0xffffu;
        mask |= std::uint64_t{bits} << (16 * i);
    }
#else
    for (std::size_t i = 0; i < 64; ++i) {
        mask |= std::uint64_t{block[i] != 0} << i;
    }
#endif
    return mask;
}

bool MakeCodes(const std::uint8_t (&counts)[17], const std::uint8_t (&symbols)[256], Codes& out) {
    out = Codes{};
    std::uint32_t code = 0;
    std::size_t next = 0;
    // Canonical order: codes count up within a length and double at each new length. A code
    // reaching 2^length means the counts overfill the prefix code; a repeated symbol or more than
    // 256 symbols is refused too.
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < counts[length]; ++i) {
            if (next == 256 || code >= (std::uint32_t{1} << length)) {
                return false;
            }
            const std::uint8_t symbol = symbols[next++];
            if (out.size[symbol] != 0) {
                return false;
            }
            out.code[symbol] = code++;
            out.size[symbol] = static_cast<std::uint8_t>(length);
        }
        code <<= 1;
    }
    return true;
}

bool CoversBaseline(const Codes& dc, const Codes& ac) {
    // DC categories 0 to 11.
    for (std::size_t bits = 0; bits <= 11; ++bits) {
        if (dc.size[bits] == 0) {
            return false;
        }
    }
    // 0x00 is the end of block and 0xf0 the run of 16 zeros.
    if (ac.size[0x00] == 0 || ac.size[0xf0] == 0) {
        return false;
    }
    for (std::size_t run = 0; run < 16; ++run) {
        for (std::size_t bits = 1; bits <= 10; ++bits) {
            if (ac.size[(run << 4) | bits] == 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace jpeghuffman
