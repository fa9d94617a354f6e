// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig1layers.h"

#include "converter/freshpages.h"
#include "converter/jbig_reader/decoder.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace JbigReader::Jbig1 {
namespace {

// The typical prediction decisions share their contexts with pixels.
constexpr unsigned kTpTwoLineContext = 0x195;
constexpr unsigned kTpThreeLineContext = 0x0e5;
constexpr unsigned kTpDifferentialContext = 0xc3f;

// The bytes around p of a row: pixel m of the byte at p (m from -8 to 23) is bit 23 - m. The
// margins of the rows make the bytes before and after readable.
[[gnu::always_inline]] inline std::uint32_t Window(const std::uint8_t* p) {
    std::uint32_t word;
    std::memcpy(&word, p - 1, sizeof word);
    return __builtin_bswap32(word);
}

// Calls pixel(j) for j from 0 to kCount - 1 with constants, so that every shift by j becomes a
// shift by a constant.
template <unsigned kCount, typename F>
[[gnu::always_inline]] inline void ForPixels(F&& pixel) {
    [&]<unsigned... J>(std::integer_sequence<unsigned, J...>) __attribute__((always_inline)) {
        (pixel(std::integral_constant<unsigned, J>{}), ...);
    }
    (std::make_integer_sequence<unsigned, kCount>{});
}

// Calls pixel(j) for the first count pixels of a byte; for a whole byte with constants.
template <typename F>
[[gnu::always_inline]] inline void ForEachPixel(unsigned count, F&& pixel) {
    if (count == 8) {
        ForPixels<8>(pixel);
    } else {
        for (unsigned j = 0; j < count; ++j) {
            pixel(j);
        }
    }
}

// Calls f.template operator()<flags...>() with the run-time flags as template arguments.
template <bool... kFlags, typename F>
[[gnu::always_inline]] inline void WithFlags(F&& f) {
    f.template operator()<kFlags...>();
}
template <bool... kFlags, typename F, typename... Rest>
[[gnu::always_inline]] inline void WithFlags(F&& f, bool first, Rest... rest) {
    if (first) {
        WithFlags<kFlags..., true>(f, rest...);
    } else {
        WithFlags<kFlags..., false>(f, rest...);
    }
}

// One decision, on noisy lines without a branch on its outcome.
template <bool kNoisy>
[[gnu::always_inline]] inline unsigned Decide(ArithDecoder& decoder, Context& cx) {
    if constexpr (kNoisy) {
        return decoder.decodeUnpredictable(cx);
    } else {
        return decoder.decode(cx);
    }
}

// The pixels of a pair of lines that typical prediction gives, as a byte: bit 3 - q of index
// for the pair q of four.
constexpr std::array<std::uint8_t, 16> kPairBits = [] {
    std::array<std::uint8_t, 16> bits{};
    for (unsigned index = 0; index < 16; ++index) {
        unsigned byte = 0;
        for (unsigned q = 0; q < 4; ++q) {
            if ((index >> (3 - q)) & 1u) {
                byte |= 3u << (6 - 2 * q);
            }
        }
        bits[index] = static_cast<std::uint8_t>(byte);
    }
    return bits;
}();

// Where the adaptive template pixel is, for a line.
enum class AtKind {
    Default,  // its place in the template
    Zero,     // moved onto the template's own pixels: reads as white, as in jbigkit
    Near,     // up to eight pixels left on the same line: among the last decoded
    Far,      // anywhere else
};

struct AtPixel {
    AtKind kind = AtKind::Default;
    unsigned tx = 0;                    // for Near
    const std::uint8_t* row = nullptr;  // for Far: its row, or zeros
    std::int64_t dx = 0;                // for Far
    std::uint32_t width = 0;

    // The pixel for x, given h (the last pixels of the line, x - 1 in bit 0).
    [[gnu::always_inline]] unsigned at(std::uint64_t x, std::uint32_t h) const {
        switch (kind) {
            case AtKind::Near:
                return (h >> (tx - 1)) & 1u;
            case AtKind::Far: {
                const std::int64_t column = static_cast<std::int64_t>(x) - dx;
                if (column < 0 || column >= std::int64_t{width}) {
                    return 0;
                }
                const auto c = static_cast<std::uint64_t>(column);
                return (row[c >> 3] >> (7 - (c & 7))) & 1u;
            }
            default:
                return 0;
        }
    }
};

AtPixel AdaptivePixel(const LayerCoding& coding, unsigned minimum, const std::uint8_t* sameRow,
                      const std::uint8_t* rowAbove, std::uint32_t width) {
    AtPixel pixel;
    pixel.width = width;
    if (coding.tx == 0) {
        return pixel;
    }
    if (coding.ty == 0 && coding.tx < static_cast<int>(minimum)) {
        pixel.kind = AtKind::Zero;
    } else if (coding.ty == 0 && coding.tx <= 8) {
        pixel.kind = AtKind::Near;
        pixel.tx = static_cast<unsigned>(coding.tx);
    } else {
        pixel.kind = AtKind::Far;
        pixel.row = coding.ty == 0 ? sameRow : rowAbove;
        pixel.dx = coding.tx;
    }
    return pixel;
}

struct LowestRows {
    std::uint8_t* row0;        // the line being decoded
    const std::uint8_t* row1;  // the line above, or zeros
    const std::uint8_t* row2;  // the one above that, or zeros
    std::size_t rowBytes;
    unsigned lastCount;  // pixels in the last byte
};

// One line of the lowest layer, with the three-line or the two-line template.
template <bool kTwoLine, bool kMoved, bool kNoisy>
void DecodeLowestLine(ArithDecoder& decoder, Context* contexts, const LowestRows& rows,
                      const AtPixel& atPixel) {
    ArithDecoder ad = decoder;
    constexpr std::uint32_t kAbove = kTwoLine ? (kMoved ? 0x3e0 : 0x3f0) : (kMoved ? 0x078 : 0x07c);
    // A byte whose every pixel has the all-white context, given white pixels before it: the
    // lines above are white from two (two-line: three) left of it to two right of it.
    auto allWhiteContext = [&](std::size_t k) {
        if constexpr (kTwoLine) {
            return ((Window(rows.row1 + k) >> 14) & 0x1fffu) == 0;
        } else {
            return ((Window(rows.row1 + k) >> 14) & 0xfffu) == 0 &&
                   ((Window(rows.row2 + k) >> 15) & 0x3ffu) == 0;
        }
    };
    for (std::size_t k = 0; k < rows.rowBytes; ++k) {
        std::uint32_t h = rows.row0[static_cast<std::ptrdiff_t>(k) - 1];
        if constexpr (!kMoved) {
            // White stretches in white surroundings: as many decisions at once as the decoder
            // can take in that context without renormalising.
            if ((h & (kTwoLine ? 0xfu : 3u)) == 0 && contexts[0] < 0x80 && k + 1 < rows.rowBytes &&
                allWhiteContext(k)) {
                const std::size_t most = ad.mpsRun(contexts[0]) / 8;
                const std::size_t end = k + std::min(most, rows.rowBytes - 1 - k);
                // Bytes from k on whose lines above are white, eight at a time; then the last
                // one keeps the all-white context only if the byte after it starts white too.
                std::size_t white = k;
                for (; white + 8 <= end; white += 8) {
                    std::uint64_t above;
                    std::memcpy(&above, rows.row1 + white, sizeof above);
                    if constexpr (!kTwoLine) {
                        std::uint64_t second;
                        std::memcpy(&second, rows.row2 + white, sizeof second);
                        above |= second;
                    }
                    if (above != 0) {
                        white += static_cast<std::size_t>(std::countr_zero(above)) / 8;
                        break;
                    }
                }
                white = std::min(white, end);
                while (white < end && (rows.row1[white] | (kTwoLine ? 0 : rows.row2[white])) == 0) {
                    ++white;
                }
                std::size_t run = white - k;
                if (run > 0 && ((rows.row1[white] & 0xc0u) |
                                (kTwoLine ? 0u : rows.row2[white] & 0x80u)) != 0) {
                    --run;
                }
                if (run > 0) {
                    ad.skipMps(contexts[0], static_cast<std::uint32_t>(8 * run));
                    std::memset(rows.row0 + k, 0, run);
                    k += run;
                    h = 0;
                }
            }
        }
        const std::uint32_t u1 = Window(rows.row1 + k);
        const std::uint32_t u2 = kTwoLine ? 0 : Window(rows.row2 + k);
        const auto pixel = [&](auto j) __attribute__((always_inline)) {
            std::uint32_t cx;
            if constexpr (kTwoLine) {
                cx = (h & 0xfu) | ((u1 >> (17 - j)) & kAbove);
            } else {
                cx = (h & 3u) | ((u1 >> (19 - j)) & kAbove) | ((u2 >> (15 - j)) & 0x380u);
            }
            if constexpr (kMoved) {
                cx |= atPixel.at(8 * k + j, h) << (kTwoLine ? 4 : 2);
            }
            h = (h << 1) | Decide<kNoisy>(ad, contexts[cx]);
        };
        // Two bytes at a time where both are whole: the rows' windows reach that far. Not with
        // a moved template pixel, which may read this line's last byte before it is stored.
        if constexpr (!kMoved) {
            if (k + 2 < rows.rowBytes) {
                ForPixels<16>(pixel);
                rows.row0[k] = static_cast<std::uint8_t>(h >> 8);
                rows.row0[k + 1] = static_cast<std::uint8_t>(h);
                ++k;
                continue;
            }
        }
        const unsigned count = k + 1 < rows.rowBytes ? 8 : rows.lastCount;
        ForEachPixel(count, pixel);
        rows.row0[k] = static_cast<std::uint8_t>(h << (8 - count));
    }
    decoder = ad;
}

struct DifferentialRows {
    std::uint8_t* row0;
    const std::uint8_t* row1;
    const std::uint8_t* row2;
    const std::uint8_t* low0;    // the lower layer's line above the one holding row0's pixels
    const std::uint8_t* low1;    // the one holding them
    const std::uint8_t* low2;    // the line below (or low1 again at the bottom of a stripe)
    const std::uint8_t* lowAny;  // for typical lines: low0 | low1 | low2, margins included
    std::size_t rowBytes;
    unsigned lastCount;
};

// One line of a differential layer. kTypical: typical prediction gives the pixels of every
// pair whose nine lower layer neighbours are alike. kOddLine: the second line of a pair.
template <bool kMoved, bool kDp, bool kTypical, bool kOddLine, bool kNoisy>
void DecodeDifferentialLine(ArithDecoder& decoder, Context* contexts, const DifferentialRows& rows,
                            const std::uint8_t* dpTable, const AtPixel& atPixel) {
    ArithDecoder ad = decoder;
    const std::uint8_t* dpEven = dpTable + kDpPhaseOffsets[kOddLine ? 2 : 0];
    const std::uint8_t* dpOdd = dpTable + kDpPhaseOffsets[kOddLine ? 3 : 1];
    constexpr std::uint32_t kLineBit = kOddLine ? 0x800 : 0;
    constexpr std::uint32_t kAbove = kMoved ? 0x0c : 0x1c;
    for (std::size_t k = 0; k < rows.rowBytes; ++k) {
        if constexpr (kTypical) {
            // White stretches of a typical line, sixteen bytes at a time: eight lower layer
            // bytes of white and white pixels beside them.
            while (k % 2 == 0 && k + 16 < rows.rowBytes) {
                const std::uint8_t* any = rows.lowAny + k / 2;
                std::uint64_t word;
                std::memcpy(&word, any, sizeof word);
                if (word != 0 || (any[-1] & 1u) != 0 || (any[8] & 0x80u) != 0) {
                    break;
                }
                std::memset(rows.row0 + k, 0, 16);
                k += 16;
            }
        }
        const unsigned count = k + 1 < rows.rowBytes ? 8 : rows.lastCount;
        // The lower layer's pixels from two left of this byte's first pair on: pixel 4k + m
        // of its line is bit 23 - m.
        const unsigned shift = (k & 1) * 4;
        const std::uint32_t l0 = Window(rows.low0 + (k >> 1)) << shift;
        const std::uint32_t l1 = Window(rows.low1 + (k >> 1)) << shift;
        const std::uint32_t l2 = Window(rows.low2 + (k >> 1)) << shift;
        // Pairs whose neighbours are alike, bit 4 - q for pair q; ones: those of black ones.
        std::uint32_t predicted = 0;
        std::uint32_t ones = 0;
        if constexpr (kTypical) {
            const std::uint32_t any = ((l0 | l1 | l2) >> 19) & 0x3f;
            const std::uint32_t all = ((l0 & l1 & l2) >> 19) & 0x3f;
            ones = all & (all << 1) & (all >> 1) & 0x1e;
            predicted = (~(any | (any << 1) | (any >> 1)) & 0x1e) | ones;
            if (predicted == 0x1e && count == 8) {
                rows.row0[k] = kPairBits[ones >> 1];
                continue;
            }
        }
        const std::uint32_t u1 = Window(rows.row1 + k);
        const std::uint32_t u2 = Window(rows.row2 + k);
        std::uint32_t h = rows.row0[static_cast<std::ptrdiff_t>(k) - 1];
        ForEachPixel(
            count, [&](auto j) __attribute__((always_inline)) {
                const unsigned q = j >> 1;
                const bool odd = (j & 1) != 0;
                std::uint32_t pixel = 2;
                if (kTypical && ((predicted >> (4 - q)) & 1u)) {
                    pixel = (ones >> (4 - q)) & 1u;
                } else {
                    if constexpr (kDp) {
                        std::uint32_t index = ((l0 >> (23 - q)) & 3u) | ((l1 >> (21 - q)) & 0xcu);
                        if (odd) {
                            index |= ((h << 4) & 0x30u) | ((u1 >> (17 - j)) & 0x1c0u);
                            if constexpr (kOddLine) {
                                index |= (u2 >> (14 - j)) & 0xe00u;
                            }
                            pixel = dpOdd[index];
                        } else {
                            index |= ((h << 4) & 0x10u) | ((u1 >> (17 - j)) & 0xe0u);
                            if constexpr (kOddLine) {
                                index |= (u2 >> (14 - j)) & 0x700u;
                            }
                            pixel = dpEven[index];
                        }
                    }
                    if (pixel == 2) {
                        std::uint32_t cx = (h & 3u) | ((u1 >> (20 - j)) & kAbove) |
                                           ((u2 >> (18 - j)) & 0x20u) | kLineBit;
                        if (odd) {
                            cx |= ((l1 >> (16 - q)) & 0xc0u) | ((l2 >> (14 - q)) & 0x300u) | 0x400u;
                        } else {
                            cx |= ((l1 >> (17 - q)) & 0xc0u) | ((l2 >> (15 - q)) & 0x300u);
                        }
                        if constexpr (kMoved) {
                            cx |= atPixel.at(8 * k + j, h) << 4;
                        }
                        pixel = Decide<kNoisy>(ad, contexts[cx]);
                    }
                }
                h = (h << 1) | pixel;
            });
        rows.row0[k] = static_cast<std::uint8_t>(h << (8 - count));
    }
    decoder = ad;
}

// A line that took more than half a bit of coded data a pixel: the next one takes
// the decisions without branches.
bool IsNoisy(std::uint64_t shifts, std::uint32_t width) {
    return 2 * shifts > width;
}

}  // namespace

// A real page leaves a few lines a stripe to its left-out zeros: fewer than 2^24 pixels on a
// page, or than 4096 pixels for each byte of coded data on the largest (a dense A4 page at
// 1200 dpi encoded progressively needs 46 million pixels, 400 a byte). A header
// and a few markers get the fixed part.
PastEndAllowance::PastEndAllowance(std::uint64_t codedBytes)
    : m_left((std::uint64_t{1} << 24) + codedBytes * 4096) {}

void PastEndAllowance::count(std::uint64_t width) {
    if (width > m_left) {
        Fail(OSTREVINE_READER_TRUNCATED,
             "the JBIG file is incomplete: the coded data of its stripes ends long before the "
             "stripes do");
    }
    m_left -= width;
    m_counted += width;
}

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

ZeroedMemory::ZeroedMemory(std::size_t bytes) {
    if (bytes < kHugePage) {
        // Large enough blocks come from the kernel already cleared; calloc knows which.
        m_mapping = std::calloc(bytes != 0 ? bytes : 1, 1);
        if (m_mapping == nullptr) {
            throw std::bad_alloc();
        }
        m_data = static_cast<std::uint8_t*>(m_mapping);
        return;
    }
    // The kernel backs only aligned 2 MiB with a huge page; the rest stays on small pages, so
    // that no more is touched than is used.
    m_mapped = bytes + kHugePage;
    m_mapping = mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m_mapping == MAP_FAILED) {
        m_mapping = nullptr;
        m_mapped = 0;
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(m_mapping);
    m_data = reinterpret_cast<std::uint8_t*>((start + kHugePage - 1) / kHugePage * kHugePage);
    // The address checker sees past the layer's ends as it does with the heap.
    auto* const end = static_cast<std::uint8_t*>(m_mapping) + m_mapped;
    ASAN_POISON_MEMORY_REGION(
        m_mapping, static_cast<std::size_t>(m_data - static_cast<std::uint8_t*>(m_mapping)));
    ASAN_POISON_MEMORY_REGION(m_data + bytes, static_cast<std::size_t>(end - (m_data + bytes)));
#ifdef MADV_HUGEPAGE
    madvise(m_data, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);  // advice: small pages work too
#endif
}

ZeroedMemory::~ZeroedMemory() {
    if (m_mapped != 0) {
        ASAN_UNPOISON_MEMORY_REGION(m_mapping, m_mapped);
        munmap(m_mapping, m_mapped);
    } else {
        std::free(m_mapping);
    }
}

void LayerImage::allocate(std::uint32_t width, std::uint32_t height) {
    m_width = width;
    m_height = height;
    m_rowBytes = (std::size_t{width} + 7) / 8;
    m_stride = m_rowBytes + 2 * kBitmapMargin;
    m_bytes = ZeroedMemory(m_stride * height);
}

void LayerImage::prefault(std::uint32_t first, std::uint32_t end) const {
    if (first < end) {
        MapFreshPages(m_bytes.data() + first * m_stride, (end - first) * m_stride);
    }
}

void DecodeStripe(const Stream& stream, const Entity& entity, const Stripe& stripe, std::uint32_t s,
                  unsigned layer, LayerImage& image, const LayerImage* lower, LayerCoding& coding,
                  PastEndAllowance& pastEnd, const std::uint8_t* zeros, std::uint8_t* scratch) {
    const Jbig1Header& header = entity.header;
    const std::uint64_t lines = StripeLines(header.stripeLines, layer);
    const std::uint64_t first = s * lines;
    const std::uint32_t end =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(image.height(), first + lines));
    const bool reset = coding.reset;
    if (s == 0 || reset) {
        coding.tx = 0;
        coding.ty = 0;
        coding.lntp = true;
    }
    ArithInput input;
    ArithDecoder decoder(input);
    decoder.start(stream.coded.data() + stripe.begin, stream.coded.data() + stripe.end);
    const AtMove* move = stream.moves.data() + stripe.firstMove;
    const AtMove* const lastMove = move + stripe.moveCount;
    const std::uint32_t width = image.width();
    const std::size_t rowBytes = image.rowBytes();
    const unsigned lastCount = width % 8 != 0 ? width % 8 : 8;
    const bool twoLine = (header.options & kLrlTwo) != 0;
    Context* contexts = coding.contexts.data();
    // The end of a stripe may come wholly from the zeros past its coded data: white lines, or
    // lines that repeat the one above (a scanner's dark edge) are free; others are counted.
    const auto countPastEnd = [&](const std::uint8_t* row, const std::uint8_t* above) {
        if (decoder.pastEnd() &&
            std::any_of(row, row + rowBytes, [](std::uint8_t byte) { return byte != 0; }) &&
            std::memcmp(row, above, rowBytes) != 0) {
            pastEnd.count(width);
        }
    };

    for (auto y = static_cast<std::uint32_t>(first); y < end; ++y) {
        const std::uint64_t i = y - first;
        for (; move != lastMove && move->line <= i; ++move) {
            if (move->line == i) {
                coding.tx = move->tx;
                coding.ty = move->ty;
            }
        }
        // Lines of earlier stripes count only when the last one did not reset the coding.
        const bool above1 = i > 0 || (y > 0 && !reset);
        const bool above2 = i > 1 || (y > 1 && !reset);
        std::uint8_t* row0 = image.row(y);
        const std::uint8_t* row1 = above1 ? image.row(y - 1) : zeros;
        const std::uint8_t* row2 = above2 ? image.row(y - 2) : zeros;
        const std::uint8_t* rowAbove = zeros;
        if (coding.ty > 0 && y >= static_cast<std::uint32_t>(coding.ty) &&
            (y - static_cast<std::uint32_t>(coding.ty) >= first || !reset)) {
            rowAbove = image.row(y - static_cast<std::uint32_t>(coding.ty));
        }

        if (layer == 0) {
            if (header.options & kTpbOn) {
                const unsigned slntp =
                    decoder.decode(contexts[twoLine ? kTpTwoLineContext : kTpThreeLineContext]);
                coding.lntp = slntp == static_cast<unsigned>(coding.lntp);
                if (!coding.lntp) {
                    // A typical line repeats the one above.
                    std::memcpy(row0, row1, rowBytes);
                    continue;
                }
            }
            const AtPixel atPixel = AdaptivePixel(coding, twoLine ? 5 : 3, row0, rowAbove, width);
            const LowestRows rows{row0, row1, row2, rowBytes, lastCount};
            const std::uint64_t shifts = decoder.shifts();
            WithFlags(
                [&]<bool kTwoLine, bool kMoved, bool kNoisy>() {
                    DecodeLowestLine<kTwoLine, kMoved, kNoisy>(decoder, contexts, rows, atPixel);
                },
                twoLine, atPixel.kind != AtKind::Default, coding.noisy);
            coding.noisy = IsNoisy(decoder.shifts() - shifts, width);
            countPastEnd(row0, row1);
            continue;
        }

        // The lower layer's lines around this line's pixels. Below the last line of the
        // stripe (or image) the last line stands in: the next stripe of the lower layer may
        // not be decoded yet.
        const std::uint32_t lowY = y / 2;
        const std::uint8_t* low1 = lower->row(lowY);
        const std::uint8_t* low0 = above2 ? lower->row(lowY - 1) : zeros;
        const bool bottom = i / 2 >= lines / 2 - 1 || lowY + 1 >= lower->height();
        const std::uint8_t* low2 = bottom ? low1 : lower->row(lowY + 1);
        if ((header.options & kTpdOn) && i % 2 == 0) {
            coding.lntp = decoder.decode(contexts[kTpDifferentialContext]) != 0;
        }
        const AtPixel atPixel = AdaptivePixel(coding, 3, row0, rowAbove, width);
        const DifferentialRows rows{
            row0, row1, row2, low0, low1, low2, scratch + kBitmapMargin, rowBytes, lastCount};
        if (!coding.lntp) {
            const std::size_t lowBytes = lower->rowBytes() + 2 * kBitmapMargin;
            const std::uint8_t* above = low0 - kBitmapMargin;
            const std::uint8_t* at = low1 - kBitmapMargin;
            const std::uint8_t* below = low2 - kBitmapMargin;
            for (std::size_t b = 0; b < lowBytes; ++b) {
                scratch[b] = static_cast<std::uint8_t>(above[b] | at[b] | below[b]);
            }
        }
        const bool dp = (header.options & kDpOn) != 0;
        const std::uint8_t* dpTable = stream.dpTables[entity.dpTable].data();
        const std::uint64_t shifts = decoder.shifts();
        WithFlags(
            [&]<bool kMoved, bool kDp, bool kTypical, bool kOddLine, bool kNoisy>() {
                DecodeDifferentialLine<kMoved, kDp, kTypical, kOddLine, kNoisy>(
                    decoder, contexts, rows, dpTable, atPixel);
            },
            atPixel.kind != AtKind::Default, dp, !coding.lntp, y % 2 != 0, coding.noisy);
        coding.noisy = IsNoisy(decoder.shifts() - shifts, width);
        countPastEnd(row0, row1);
    }

    CheckStripeEnd(stream, stripe, decoder.bytesTaken());
    if (stripe.reset) {
        coding.contexts.fill(0);
    }
    coding.reset = stripe.reset;
}

}  // namespace JbigReader::Jbig1
