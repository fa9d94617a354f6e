// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2common.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The MQ arithmetic decoder (Annex E, software conventions of Annex G) and the integer
// decoding procedures built on it (Annex A).
namespace JbigReader::Jbig2 {

// The state of one context: probability index times two, plus the more probable symbol.
using MqContext = std::uint8_t;

// Contexts of one kind, counted against the budget.
class MqContexts {
public:
    MqContexts() = default;
    MqContexts(Budget& budget, std::size_t count, const char* what)
        : m_charge(budget, count, what), m_states(count, 0) {}
    MqContext* data() { return m_states.data(); }
    // Takes over the states of other, as far as both reach.
    void copyFrom(const MqContexts& other) {
        std::copy_n(other.m_states.begin(), std::min(size(), other.size()), m_states.begin());
    }
    std::size_t size() const { return m_states.size(); }
    void reset() { std::fill(m_states.begin(), m_states.end(), MqContext{0}); }

private:
    Charge m_charge;
    std::vector<MqContext> m_states;
};

class MqDecoder {
public:
    // INITDEC (E.3.5) over the coded data.
    explicit MqDecoder(Bytes data);

    // DECODE (E.3.2): one decision in context cx. Always inlined: in the loops over pixels
    // the decoder's registers then stay in registers.
    [[gnu::always_inline]] int decode(MqContext& cx) {
        const Entry& entry = kTable[cx];
        m_a -= entry.qe;
        if ((m_c >> 16) < m_a) {
            if (m_a & 0x8000) {
                return cx & 1;
            }
            // MPS exchange (E.16).
            int d;
            if (m_a < entry.qe) {
                d = (cx & 1) ^ 1;
                cx = entry.afterLps;
            } else {
                d = cx & 1;
                cx = entry.afterMps;
            }
            renormalize();
            return d;
        }
        m_c -= m_a << 16;
        // LPS exchange (E.17).
        int d;
        if (m_a < entry.qe) {
            d = cx & 1;
            cx = entry.afterMps;
        } else {
            d = (cx & 1) ^ 1;
            cx = entry.afterLps;
        }
        m_a = entry.qe;
        renormalize();
        return d;
    }

    // Takes count decisions in context cx at once if each would give its more probable symbol
    // without a renormalisation; false, and nothing taken, otherwise.
    bool skipMps(MqContext cx, std::uint32_t count) {
        const std::uint32_t taken = count * kTable[cx].qe;
        if (m_a < 0x8000 + taken) {
            return false;
        }
        const std::uint32_t a = m_a - taken;
        if ((m_c >> 16) >= a) {
            return false;
        }
        m_a = a;
        return true;
    }

    // True once the data ended where a byte of coded data was due: a stream whose encoder
    // dropped trailing bytes, as the coder allows, ends after an 0xFF (or with a marker).
    bool ranOut() const { return m_ranOut; }
    // Bytes of 1-bits fed at a marker or past the end of the data since the last call.
    std::uint64_t takeFedBytes() {
        const std::uint64_t fed = m_fed;
        m_fed = 0;
        m_pastEnd = m_pastEnd || fed != 0;
        return fed;
    }
    // True once the decoder was fed bytes that are not in the data.
    bool pastEnd() const { return m_pastEnd || m_fed != 0; }
    // Counts decisions made once the data is used up (known from takeFedBytes) for rows that
    // are neither white nor a repeat of the row above: those of a valid stream are the few the
    // bits still in C leave (each renormalising after at most 2^15 decisions) and the tail an
    // encoder left to the decoder's fill, which is most often white. A region of pattern made
    // of them is made from nothing. False when there are too many for the data's size.
    bool countPastEnd(std::uint64_t decisions) {
        if (m_pastEnd) {
            m_decisionsPastEnd += decisions;
        }
        return m_decisionsPastEnd <= (std::uint64_t{1} << 22) + std::uint64_t{m_size} * 4096;
    }
    // Bytes of data read so far.
    std::size_t position() const { return m_pos; }

private:
    struct Entry {
        std::uint32_t qe;
        MqContext afterMps;
        MqContext afterLps;
    };
    static const std::array<Entry, 256> kTable;

    [[gnu::always_inline]] void renormalize() {
        do {
            if (m_ct == 0) {
                byteIn();
            }
            m_a <<= 1;
            m_c <<= 1;
            --m_ct;
        } while ((m_a & 0x8000) == 0);
    }
    // BYTEIN (Figure G.3). A marker, or the end of the data, feeds 1-bits.
    [[gnu::always_inline]] void byteIn() {
        const unsigned b = m_pos < m_size ? m_data[m_pos] : 0xffu;
        if (b == 0xff) {
            const unsigned next = m_pos + 1 < m_size ? m_data[m_pos + 1] : 0xffu;
            if (next > 0x8f) {
                m_ct = 8;
                ++m_fed;
            } else {
                ++m_pos;
                m_c += 0xfe00 - (next << 9);
                m_ct = 7;
            }
        } else {
            ++m_pos;
            m_ranOut = m_ranOut || m_pos >= m_size;
            const unsigned value = m_pos < m_size ? m_data[m_pos] : 0xffu;
            m_c += 0xff00 - (value << 8);
            m_ct = 8;
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    std::uint32_t m_c = 0;
    std::uint32_t m_a = 0;
    int m_ct = 0;
    bool m_ranOut = false;
    std::uint64_t m_fed = 0;
    bool m_pastEnd = false;
    std::uint64_t m_decisionsPastEnd = 0;
};

// The arithmetic integer decoding procedure (A.2) for one of IADH, IADW, IAEX, ...: its own
// 512 contexts. Empty optional: OOB.
class ArithInteger {
public:
    explicit ArithInteger(Budget& budget) : m_contexts(budget, 512, "arithmetic contexts") {}
    std::optional<std::int32_t> decode(MqDecoder& decoder);
    // The value, where OOB is damage.
    std::int32_t decodeValue(MqDecoder& decoder, const char* what);

private:
    MqContexts m_contexts;
};

// The IAID procedure (A.3): symbol identifiers of codeLength bits.
class ArithIaid {
public:
    ArithIaid(Budget& budget, std::uint32_t codeLength);
    std::uint32_t decode(MqDecoder& decoder);

private:
    std::uint32_t m_codeLength;
    MqContexts m_contexts;
};

}  // namespace JbigReader::Jbig2
