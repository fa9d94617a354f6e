// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The adaptive arithmetic decoder of JBIG1, over coded data whose stuffed zero bytes are already
// removed and which is followed by kCodedPadding zero bytes.
namespace JbigReader::Jbig1 {

// Zero bytes after each piece of coded data: the decoder reads eight bytes at a time.
inline constexpr std::size_t kCodedPadding = 8;

// The state of one context: bit 7 the more probable symbol, bits 0-6 the probability index.
using Context = std::uint8_t;

struct ProbabilityState {
    std::uint16_t qe;  // size of the less probable symbol's interval
    Context afterMps;  // the context's state after a renormalising more probable symbol
    Context afterLps;  // ... after a less probable symbol (the symbols swap where marked)
};

// The 113 probability states for both values of the more probable symbol.
extern const std::array<ProbabilityState, 256> kProbabilityStates;

// Where a decoder reads. Kept apart from the decoder and touched only when it runs short of
// bits: in the loops over pixels A, C and the bit count then have the registers to themselves.
struct ArithInput {
    const std::uint8_t* first = nullptr;
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t loaded = 0;  // bytes shifted into C, zeros past the end included
};

class ArithDecoder {
public:
    // Reads through input, which outlives the decoder and its copies.
    explicit ArithDecoder(ArithInput& input) : m_input(&input) {}

    // Decodes from [data, end); past end the data reads as zero bytes, as a stripe's coded data
    // ends where its encoder left out trailing zeros. Nothing is read before the first decode.
    void start(const std::uint8_t* data, const std::uint8_t* end) {
        *m_input = ArithInput{data, data, end, 0};
        m_a = 0;
        m_c = 0;
        m_bits = 0;
    }

    // One decision in context cx. Always inlined: in the loops over pixels the registers then
    // stay in registers.
    [[gnu::always_inline]] unsigned decode(Context& cx) {
        if (m_a < 0x8000) {
            renormalize();
        }
        const ProbabilityState& state = kProbabilityStates[cx];
        const unsigned mps = static_cast<unsigned>(cx) >> 7;
        m_a -= state.qe;
        if ((m_c >> 48) < m_a) {
            if (m_a >= 0x8000) {
                return mps;
            }
            if (m_a < state.qe) {
                cx = state.afterLps;
                return mps ^ 1;
            }
            cx = state.afterMps;
            return mps;
        }
        m_c -= std::uint64_t{m_a} << 48;
        const bool exchange = m_a < state.qe;
        m_a = state.qe;
        if (exchange) {
            cx = state.afterMps;
            return mps;
        }
        cx = state.afterLps;
        return mps ^ 1;
    }

    // Bits of coded data shifted in so far (each renormalising shift takes one).
    std::uint64_t shifts() const {
        return 8 * m_input->loaded - static_cast<std::uint64_t>(m_bits);
    }

    // How many decisions in context cx in a row give its more probable symbol without a
    // renormalisation (so without a change of cx); skipMps takes that many at once.
    std::uint32_t mpsRun(Context cx) const {
        if (m_a < 0x8000) {
            return 0;
        }
        const std::uint32_t qe = kProbabilityStates[cx].qe;
        const auto high = static_cast<std::uint32_t>(m_c >> 48);
        // Room before A falls under 0x8000 and before C reaches the LPS interval, whichever is
        // less, in steps of Qe (one division: the quotient of the smaller is the smaller).
        const std::uint32_t beforeRenormalising = m_a - 0x8000;
        const std::uint32_t beforeLps = m_a - high - 1;
        return (beforeRenormalising < beforeLps ? beforeRenormalising : beforeLps) / qe;
    }
    void skipMps(Context cx, std::uint32_t count) { m_a -= count * kProbabilityStates[cx].qe; }

    // True once the sixteen bits compared with A lie wholly past the coded data.
    bool pastEnd() const {
        const auto shifts = static_cast<std::int64_t>(8 * m_input->loaded) - m_bits;
        return m_a != 0 && shifts >= 8 * static_cast<std::int64_t>(m_input->end - m_input->first);
    }

    // Bytes of the coded data a decoder that reads only when it must would have taken so far:
    // a stripe whose pixels are complete before its data is used up is damaged, and which bytes
    // count as left over depends on this.
    std::size_t bytesTaken() const {
        if (m_a == 0) {
            return 0;
        }
        // Each shift of the registers needs the bit behind the sixteen being compared.
        const std::uint64_t taken = (shifts() - 1) / 8 + 2;
        const auto available = static_cast<std::uint64_t>(m_input->end - m_input->first);
        return static_cast<std::size_t>(taken < available ? taken : available);
    }

    // The same decision without a branch on its outcome: where the less probable symbol comes
    // often (noise, halftones, the low bit planes of grey), a branch predictor guesses wrong
    // every few pixels and that costs more than the work saved.
    [[gnu::always_inline]] unsigned decodeUnpredictable(Context& cx) {
        std::uint32_t a = m_a;
        if (a == 0) [[unlikely]] {
            renormalize();
            a = m_a;
        }
        // A is 0x10000 only before the first decision.
        const int lead = std::countl_zero(a) - 16;
        const int shift = lead > 0 ? lead : 0;
        if (m_bits < shift) [[unlikely]] {
            refill();
        }
        std::uint64_t c = m_c << shift;
        m_bits -= shift;
        a <<= shift;
        const ProbabilityState& state = kProbabilityStates[cx];
        const std::uint32_t qe = state.qe;
        const unsigned mps = static_cast<unsigned>(cx) >> 7;
        a -= qe;
        const auto lower = static_cast<std::uint32_t>(static_cast<std::uint32_t>(c >> 48) < a);
        const auto exchange = static_cast<std::uint32_t>(a < qe);
        // The more probable symbol's interval without exchange, or the less probable one's
        // with it.
        const unsigned symbol = mps ^ (lower ^ exchange ^ 1u);
        const std::uint32_t keep = 0u - lower;
        c -= (std::uint64_t{a} << 48) & ~(std::uint64_t{0} - lower);
        a = (a & keep) | (qe & ~keep);
        const Context next = symbol == mps ? state.afterMps : state.afterLps;
        cx = a < 0x8000 ? next : cx;
        m_a = a;
        m_c = c;
        return symbol;
    }

private:
    // Shifts A back to at least 0x8000; the first call loads the first two bytes into C.
    [[gnu::always_inline]] void renormalize() {
        if (m_a == 0) [[unlikely]] {
            m_bits = -16;
            refill();
            m_a = 0x10000;
            return;
        }
        const int shift = std::countl_zero(m_a) - 16;
        if (m_bits < shift) [[unlikely]] {
            refill();
        }
        m_a <<= shift;
        m_c <<= shift;
        m_bits -= shift;
    }

    [[gnu::always_inline]] void refill() {
        const Filled filled = Fill(*m_input, m_c, m_bits);
        m_c = filled.c;
        m_bits = filled.bits;
    }

    struct Filled {
        std::uint64_t c;
        int bits;
    };

    // Tops the bits behind the compared sixteen up to 48 or more, whole bytes at a time. Out
    // of line and by value, so that the decoder's registers never need an address.
    [[gnu::noinline]] static Filled Fill(ArithInput& input, std::uint64_t c, int bits) {
        const int count = (48 - bits) >> 3;
        std::uint64_t word;
        std::memcpy(&word, input.next, sizeof word);
        word = __builtin_bswap64(word);
        c |= (word >> (64 - 8 * count)) << (48 - bits - 8 * count);
        const auto left = static_cast<std::size_t>(input.end - input.next);
        input.next +=
            static_cast<std::size_t>(count) < left ? static_cast<std::size_t>(count) : left;
        input.loaded += static_cast<std::uint64_t>(count);
        return {c, bits + 8 * count};
    }

    ArithInput* m_input;
    std::uint32_t m_a = 0;  // the interval; 0 until the first decision
    std::uint64_t m_c = 0;  // bits 48-63 are compared with A, the bits behind them follow
    int m_bits = 0;         // valid bits behind the compared sixteen
};

}  // namespace JbigReader::Jbig1
