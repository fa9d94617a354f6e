// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2generic.h"

#include "converter/jbig_reader/jbig2mmr.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace JbigReader::Jbig2 {
namespace {

// Where the pixels of each template go in the context (6.2.5.3, Figures 3 to 6), as windows
// over up to three rows: row r (r rows above) fills `count` context bits from bit `shift`
// up, bit i of the window being the pixel at x + hi - i. The nominal adaptive pixels fall
// inside the windows; other positions are masked out and fetched one by one.
struct TemplateShape {
    int rows;
    std::array<unsigned, 3> shift;
    std::array<int, 3> hi;
    std::array<unsigned, 3> count;
    int atCount;
    std::array<unsigned, 4> atBit;
    std::array<std::int16_t, 8> nominal;
    std::uint32_t sltp;  // the context of the typical-prediction bit (6.2.5.7)
};

constexpr std::array<TemplateShape, 4> kShapes = {{
    {3,
     {0, 4, 11},
     {-1, 3, 2},
     {4, 7, 5},
     4,
     {4, 10, 11, 15},
     {3, -1, -3, -1, 2, -2, -2, -2},
     0x9B25},
    {3, {0, 3, 9}, {-1, 3, 2}, {3, 6, 4}, 1, {3, 0, 0, 0}, {3, -1, 0, 0, 0, 0, 0, 0}, 0x0795},
    {3, {0, 2, 7}, {-1, 2, 1}, {2, 5, 3}, 1, {2, 0, 0, 0}, {2, -1, 0, 0, 0, 0, 0, 0}, 0x00E5},
    {2, {0, 4, 0}, {-1, 2, 0}, {4, 6, 0}, 1, {4, 0, 0, 0}, {2, -1, 0, 0, 0, 0, 0, 0}, 0x0195},
}};

// The pixels of a row from a position on, one at a time, 0 past the row's end (its padding
// bits are 0 already) or when there is no row.
class RowStream {
public:
    RowStream(const std::uint8_t* row, std::size_t stride, std::uint32_t from)
        : m_row(row), m_stride(row != nullptr ? stride : 0), m_next(from >> 3) {
        load();
        m_left = 8 - static_cast<int>(from & 7);
    }
    unsigned take() {
        if (m_left == 0) {
            load();
            m_left = 8;
        }
        --m_left;
        return (m_byte >> m_left) & 1u;
    }

private:
    void load() {
        m_byte = m_next < m_stride ? m_row[m_next] : 0u;
        ++m_next;
    }
    const std::uint8_t* m_row;
    std::size_t m_stride;
    std::size_t m_next;
    unsigned m_byte = 0;
    int m_left = 0;
};

inline unsigned RowPixel(const std::uint8_t* row, std::int64_t x, std::uint32_t width) {
    if (row == nullptr || x < 0 || x >= width) {
        return 0;
    }
    const auto ux = static_cast<std::size_t>(x);
    return (row[ux >> 3] >> (7 - (ux & 7))) & 1u;
}

// One row with the adaptive pixels in their nominal places, a byte of output at a time: the
// context is carried from pixel to pixel, shifted, and the rows above are read 16 bits per
// output byte. The hot loop of most pages.
template <int T>
void DecodeRowNominal(MqDecoder& decoder, MqContext* cx, std::uint8_t* line,
                      const std::uint8_t* line1, const std::uint8_t* line2, std::size_t stride,
                      std::uint32_t width) {
    constexpr TemplateShape shape = kShapes[T];
    constexpr std::uint32_t m0 = (1u << shape.count[0]) - 1;
    constexpr std::uint32_t m1 = (1u << shape.count[1]) - 1;
    constexpr std::uint32_t m2 = (1u << shape.count[2]) - 1;
    // Bits that stay in their row's window when the context moves one pixel on.
    constexpr std::uint32_t keep = ((m0 & ~1u) << shape.shift[0]) | ((m1 & ~1u) << shape.shift[1]) |
                                   ((m2 & ~1u) << shape.shift[2]);
    // Where the next pixel of each row above sits in a 16-bit fetch of bytes xb and xb + 1.
    constexpr int at1 = 14 - shape.hi[1];
    constexpr int at2 = 14 - shape.hi[2];
    auto byteAt = [stride](const std::uint8_t* row, std::size_t i) -> std::uint32_t {
        return row != nullptr && i < stride ? row[i] : 0u;
    };
    // The context of pixel 0: the rows above from x = hi down, the row itself all 0.
    std::uint32_t context = 0;
    for (unsigned i = 0; i < shape.count[1]; ++i) {
        const int x = shape.hi[1] - static_cast<int>(i);
        if (x >= 0) {
            context |= ((byteAt(line1, static_cast<std::size_t>(x) >> 3) >> (7 - (x & 7))) & 1u)
                       << (shape.shift[1] + i);
        }
    }
    for (unsigned i = 0; i < shape.count[2]; ++i) {
        const int x = shape.hi[2] - static_cast<int>(i);
        if (x >= 0) {
            context |= ((byteAt(line2, static_cast<std::size_t>(x) >> 3) >> (7 - (x & 7))) & 1u)
                       << (shape.shift[2] + i);
        }
    }
    for (std::size_t xb = 0; xb < stride; ++xb) {
        const std::uint32_t f1 = (byteAt(line1, xb) << 8) | byteAt(line1, xb + 1);
        const std::uint32_t f2 = (byteAt(line2, xb) << 8) | byteAt(line2, xb + 1);
        const std::uint32_t left = width - static_cast<std::uint32_t>(xb * 8);
        const int count = left < 8 ? static_cast<int>(left) : 8;
        // White among white: eight white decisions in the all-white context at once, where
        // the decoder takes them without renormalising (so without a change of the context).
        if (context == 0 && (f1 | f2) == 0 && count == 8 && (cx[0] & 1) == 0 &&
            decoder.skipMps(cx[0], 8)) {
            line[xb] = 0;
            continue;
        }
        unsigned out = 0;
        for (int k = 0; k < count; ++k) {
            const auto bit = static_cast<std::uint32_t>(decoder.decode(cx[context]));
            out |= bit << (7 - k);
            context = ((context << 1) & keep) | bit | (((f1 >> (at1 - k)) & 1u) << shape.shift[1]);
            if constexpr (shape.count[2] != 0) {
                context |= ((f2 >> (at2 - k)) & 1u) << shape.shift[2];
            }
        }
        line[xb] = static_cast<std::uint8_t>(out);
    }
}

}  // namespace

std::array<std::int16_t, 8> NominalGenericAt(std::uint8_t gbTemplate) {
    return kShapes[gbTemplate & 3].nominal;
}

std::size_t GenericContextCount(std::uint8_t gbTemplate) {
    switch (gbTemplate) {
        case 0:
            return std::size_t{1} << 16;
        case 1:
            return std::size_t{1} << 13;
        default:
            return std::size_t{1} << 10;
    }
}

void CheckGenericAt(const GenericRegionParams& params) {
    const TemplateShape& shape = kShapes[params.GBTEMPLATE & 3];
    for (int k = 0; k < shape.atCount; ++k) {
        const int dx = params.GBAT[static_cast<std::size_t>(2 * k)];
        const int dy = params.GBAT[static_cast<std::size_t>(2 * k + 1)];
        if (dy > 0 || (dy == 0 && dx >= 0)) {
            Damaged("an adaptive template pixel (" + std::to_string(dx) + ", " +
                    std::to_string(dy) + ") lies in the part of the region not yet decoded");
        }
    }
}

void CheckCodedDataLeft(MqDecoder& decoder, Budget& budget, const char* what,
                        std::uint64_t decisions) {
    budget.countFedBytes(decoder.takeFedBytes(), what);
    if (decoder.ranOut()) {
        Truncated(std::string("the coded data of ") + what + " ends before the data does");
    }
    if (!decoder.countPastEnd(decisions)) {
        Truncated(std::string("the coded data of ") + what + " ends long before the region does");
    }
}

std::uint64_t RowDecisions(const MqDecoder& decoder, const Bitmap& bitmap, std::uint32_t y) {
    if (!decoder.pastEnd()) {
        return bitmap.width();
    }
    const std::uint8_t* row = bitmap.row(y);
    const bool white =
        std::all_of(row, row + bitmap.stride(), [](std::uint8_t b) { return b == 0; });
    const bool repeat = y > 0 && std::memcmp(row, bitmap.row(y - 1), bitmap.stride()) == 0;
    return white || repeat ? 0 : bitmap.width();
}

GenericRegionRows::GenericRegionRows(const GenericRegionParams& params, MqDecoder& decoder,
                                     MqContexts& contexts, Budget& budget, Bitmap& out)
    : m_params(params), m_decoder(decoder), m_contexts(contexts), m_budget(budget), m_out(out) {
    CheckGenericAt(params);
    const TemplateShape& shape = kShapes[params.GBTEMPLATE & 3];
    // Adaptive pixels away from their nominal place are fetched one by one.
    for (int k = 0; k < shape.atCount; ++k) {
        const auto i = static_cast<std::size_t>(2 * k);
        if (params.GBAT[i] != shape.nominal[i] || params.GBAT[i + 1] != shape.nominal[i + 1]) {
            const auto c = static_cast<std::size_t>(m_customCount++);
            m_customDx[c] = params.GBAT[i];
            m_customDy[c] = params.GBAT[i + 1];
            m_customBit[c] = shape.atBit[static_cast<std::size_t>(k)];
            m_customMask |= 1u << m_customBit[c];
        }
    }
}

void GenericRegionRows::decodeTo(std::uint32_t rows) {
    const GenericRegionParams& params = m_params;
    Bitmap& out = m_out;
    const std::uint32_t end = std::min(rows, out.empty() ? 0u : params.GBH);
    if (m_y >= end) {
        return;
    }
    const TemplateShape& shape = kShapes[params.GBTEMPLATE & 3];
    const std::uint32_t width = params.GBW;
    MqContext* cx = m_contexts.data();
    // A copy the compiler can keep in registers: the stores into the bitmap and the contexts
    // are byte stores, which may alias anything reachable from outside.
    MqDecoder local = m_decoder;
    const std::uint32_t customMask = m_customMask;
    const int customCount = m_customCount;
    std::array<std::uint32_t, 3> masks{};
    for (std::size_t r = 0; r < 3; ++r) {
        masks[r] = (1u << shape.count[r]) - 1;
    }

    int ltp = m_ltp;
    for (std::uint32_t y = m_y; y < end; ++y) {
        std::uint8_t* line = out.row(y);
        if (params.TPGDON) {
            ltp ^= local.decode(cx[shape.sltp]);
            if (ltp) {
                if (y > 0) {
                    std::memcpy(line, out.row(y - 1), out.stride());
                }
                continue;
            }
        }
        const std::uint8_t* line1 = y >= 1 ? out.row(y - 1) : nullptr;
        const std::uint8_t* line2 = y >= 2 && shape.rows == 3 ? out.row(y - 2) : nullptr;
        std::uint32_t w0 = 0;
        std::uint32_t w1 = 0;
        std::uint32_t w2 = 0;
        for (unsigned i = 0; i < shape.count[1]; ++i) {
            w1 |= RowPixel(line1, shape.hi[1] - static_cast<int>(i), width) << i;
        }
        for (unsigned i = 0; i < shape.count[2]; ++i) {
            w2 |= RowPixel(line2, shape.hi[2] - static_cast<int>(i), width) << i;
        }
        if (customMask == 0 && !params.USESKIP) {
            switch (params.GBTEMPLATE & 3) {
                case 0:
                    DecodeRowNominal<0>(local, cx, line, line1, line2, out.stride(), width);
                    break;
                case 1:
                    DecodeRowNominal<1>(local, cx, line, line1, line2, out.stride(), width);
                    break;
                case 2:
                    DecodeRowNominal<2>(local, cx, line, line1, line2, out.stride(), width);
                    break;
                default:
                    DecodeRowNominal<3>(local, cx, line, line1, line2, out.stride(), width);
                    break;
            }
            CheckCodedDataLeft(local, m_budget, "a generic region", RowDecisions(local, out, y));
            continue;
        }
        const std::uint8_t* skipRow = params.USESKIP ? params.SKIP->row(y) : nullptr;
        // The rows the moved adaptive pixels read (none above the region).
        std::array<const std::uint8_t*, 4> customRows{};
        for (std::size_t c = 0; c < static_cast<std::size_t>(customCount); ++c) {
            const std::int64_t row = std::int64_t{y} + m_customDy[c];
            customRows[c] = row >= 0 ? out.row(static_cast<std::uint32_t>(row)) : nullptr;
        }
        RowStream next1(line1, out.stride(), static_cast<std::uint32_t>(1 + shape.hi[1]));
        RowStream next2(line2, out.stride(), static_cast<std::uint32_t>(1 + shape.hi[2]));
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned bit = 0;
            if (skipRow == nullptr || RowPixel(skipRow, x, width) == 0) {
                std::uint32_t context = w0 | (w1 << shape.shift[1]) | (w2 << shape.shift[2]);
                if (customMask != 0) {
                    context &= ~customMask;
                    for (std::size_t c = 0; c < static_cast<std::size_t>(customCount); ++c) {
                        context |= RowPixel(customRows[c], std::int64_t{x} + m_customDx[c], width)
                                   << m_customBit[c];
                    }
                }
                bit = static_cast<unsigned>(local.decode(cx[context]));
                if (bit) {
                    line[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
                }
            }
            w0 = ((w0 << 1) | bit) & masks[0];
            w1 = ((w1 << 1) & masks[1]) | next1.take();
            w2 = ((w2 << 1) & masks[2]) | next2.take();
        }
        CheckCodedDataLeft(local, m_budget, "a generic region", RowDecisions(local, out, y));
    }
    m_y = end;
    m_ltp = ltp;
    m_decoder = local;
}

Bitmap DecodeGenericRegion(const GenericRegionParams& params, MqDecoder& decoder,
                           MqContexts& contexts, Budget& budget) {
    CheckGenericAt(params);
    Bitmap out(budget, params.GBW, params.GBH, "a generic region");
    GenericRegionRows rows(params, decoder, contexts, budget, out);
    rows.decodeTo(params.GBH);
    return out;
}

Bitmap DecodeGenericRegionMmr(const GenericRegionParams& params, Bytes data, Budget& budget,
                              std::size_t* consumed) {
    Bitmap out(budget, params.GBW, params.GBH, "a generic region");
    const std::size_t used = out.empty() ? 0 : DecodeMmr(data, out, budget);
    if (consumed != nullptr) {
        *consumed = used;
    }
    return out;
}

}  // namespace JbigReader::Jbig2
