// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/converter/support/jbig1writer.h"

#include "converter/jbig_reader/jbig1arith.h"

#include <array>

namespace {

using JbigReader::Jbig1::Context;
using JbigReader::Jbig1::kProbabilityStates;

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The arithmetic encoder: C and A as the decoder has them, bytes out with a carry into the
// byte held back and the 0xff bytes waiting behind it, 0xff stuffed with a zero.
class ArithEncoder {
public:
    explicit ArithEncoder(std::vector<std::uint8_t>& out) : m_out(out), m_start(out.size()) {}

    void encode(Context& cx, unsigned pixel) {
        const auto& state = kProbabilityStates[cx];
        m_a -= state.qe;
        if (pixel != static_cast<unsigned>(cx >> 7)) {
            if (m_a >= state.qe) {
                m_c += m_a;
                m_a = state.qe;
            }
            cx = state.afterLps;
        } else {
            if (m_a >= 0x8000) {
                return;
            }
            if (m_a < state.qe) {
                m_c += m_a;
                m_a = state.qe;
            }
            cx = state.afterMps;
        }
        while (m_a < 0x8000) {
            m_a <<= 1;
            m_c <<= 1;
            if (--m_bits == 0) {
                byteOut();
            }
        }
    }

    // The shortest ending that decodes the same: C moved to the value of the interval with
    // the most trailing zero bits, its bytes out, trailing zeros left off.
    void flush() {
        const std::uint32_t top = (m_a - 1 + m_c) & 0xffff0000u;
        m_c = top < m_c ? top + 0x8000 : top;
        m_c <<= m_bits;
        for (int i = 0; i < 2; ++i) {
            byteOut();
            m_c <<= 8;
        }
        emitHeld();
        while (m_out.size() > m_start && m_out.back() == 0 &&
               !(m_out.size() >= m_start + 2 && m_out[m_out.size() - 2] == 0xff)) {
            m_out.pop_back();
        }
    }

private:
    void put(std::uint8_t byte) {
        m_out.push_back(byte);
        if (byte == 0xff) {
            m_out.push_back(0x00);
        }
    }

    void emitHeld() {
        if (m_held >= 0) {
            put(static_cast<std::uint8_t>(m_held));
        }
        for (; m_waiting > 0; --m_waiting) {
            put(0xff);
        }
        m_held = -1;
    }

    void byteOut() {
        const std::uint32_t byte = m_c >> 19;
        if (byte > 0xff) {
            // A carry: the held byte goes up by one, the 0xff bytes behind it become zeros.
            if (m_held >= 0) {
                put(static_cast<std::uint8_t>(m_held + 1));
            }
            for (; m_waiting > 0; --m_waiting) {
                put(0x00);
            }
            m_held = static_cast<int>(byte & 0xff);
        } else if (byte == 0xff) {
            ++m_waiting;
        } else {
            emitHeld();
            m_held = static_cast<int>(byte);
        }
        m_c &= 0x7ffff;
        m_bits = 8;
    }

    std::vector<std::uint8_t>& m_out;
    std::size_t m_start;  // where this stripe's coded data begins
    std::uint32_t m_c = 0;
    std::uint32_t m_a = 0x10000;
    int m_bits = 11;
    int m_held = -1;  // the last byte, kept back for a carry
    std::size_t m_waiting = 0;
};

}  // namespace

std::vector<std::uint8_t> WriteJbig1(const Bitmap& image, const Jbig1WriterOptions& options) {
    std::vector<std::uint8_t> out = {0, 0, 1, 0};
    PutBigEndian32(out, image.width);
    PutBigEndian32(out, image.height);
    PutBigEndian32(out, options.stripeLines);
    out.insert(out.end(), {options.maxShiftX, options.maxShiftY, 0x03, 0x00});

    auto pixel = [&](std::int64_t x, std::int64_t y) -> unsigned {
        if (x < 0 || y < 0 || x >= std::int64_t{image.width} || y >= std::int64_t{image.height}) {
            return 0;
        }
        return image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != 0;
    };
    std::array<Context, 1024> contexts{};
    // Stripes end with SDNORM: the template pixel stays where the last stripe left it.
    int tx = 0;
    int ty = 0;
    for (std::uint32_t first = 0; first < image.height; first += options.stripeLines) {
        for (const Jbig1Move& move : options.moves) {
            out.insert(out.end(), {0xff, 0x06});
            PutBigEndian32(out, move.line);
            out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(move.tx)));
            out.push_back(static_cast<std::uint8_t>(move.ty));
        }
        ArithEncoder encoder(out);
        for (std::uint32_t y = first; y < image.height && y < first + options.stripeLines; ++y) {
            for (const Jbig1Move& move : options.moves) {
                if (move.line == y - first) {
                    tx = move.tx;
                    ty = move.ty;
                }
            }
            for (std::int64_t x = 0; x < image.width; ++x) {
                const std::int64_t row = y;
                unsigned cx = pixel(x - 1, row) | pixel(x - 2, row) << 1 |
                              pixel(x + 1, row - 1) << 3 | pixel(x, row - 1) << 4 |
                              pixel(x - 1, row - 1) << 5 | pixel(x - 2, row - 1) << 6 |
                              pixel(x + 1, row - 2) << 7 | pixel(x, row - 2) << 8 |
                              pixel(x - 1, row - 2) << 9;
                cx |= (tx == 0 ? pixel(x + 2, row - 1) : pixel(x - tx, row - ty)) << 2;
                encoder.encode(contexts[cx], pixel(x, row));
            }
        }
        encoder.flush();
        out.insert(out.end(), {0xff, 0x02});
    }
    return out;
}
