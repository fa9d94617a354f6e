// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jpegwriter.h"

#include <jpeglib.h>
// After jpeglib.h, which they need.
#include <jerror.h>
#include <jpegint.h>

#include "converter/jpeghuffman.h"

// glibc's header is written in C: clang's C++ has no _Bool, GCC's has it as an extension.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

constexpr int kBlock = 8;

// libjpeg's slow integer DCT and its quantizer, done the way libjpeg-turbo does them, so that
// the blocks made here are the ones its own path would make.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int32_t kFix0_298631336 = 2446;
constexpr std::int32_t kFix0_390180644 = 3196;
constexpr std::int32_t kFix0_541196100 = 4433;
constexpr std::int32_t kFix0_765366865 = 6270;
constexpr std::int32_t kFix0_899976223 = 7373;
constexpr std::int32_t kFix1_175875602 = 9633;
constexpr std::int32_t kFix1_501321110 = 12299;
constexpr std::int32_t kFix1_847759065 = 15137;
constexpr std::int32_t kFix1_961570560 = 16069;
constexpr std::int32_t kFix2_053119869 = 16819;
constexpr std::int32_t kFix2_562915447 = 20995;
constexpr std::int32_t kFix3_072711026 = 25172;

// Eight 32-bit lanes, a row of a block: the column pass works on all eight columns at once
// (one AVX2 register where the processor has them, two SSE registers elsewhere).
using Lanes = std::int32_t __attribute__((vector_size(32)));
using UnsignedLanes = std::uint32_t __attribute__((vector_size(32)));
using ShortLanes = std::int16_t __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(32)));

// to = x / 2^n, rounded. By reference: a 32-byte vector passed by value would change the
// calling convention between the two builds of EncodeBlockBody.
template <class T>
inline void PutDescaled(T& to, const T& x, int n) {
    to = (x + (std::int32_t{1} << (n - 1))) >> n;
}

// One 1-D pass over eight values at p[0], p[step], ... p[7 * step]. The first pass keeps
// kPass1Bits of extra precision, the second takes them off again.
template <bool kFirstPass, class T>
inline void DctPass(T* p, int step) {
    const T tmp0 = p[0] + p[7 * step];
    T tmp7 = p[0] - p[7 * step];
    const T tmp1 = p[step] + p[6 * step];
    T tmp6 = p[step] - p[6 * step];
    const T tmp2 = p[2 * step] + p[5 * step];
    T tmp5 = p[2 * step] - p[5 * step];
    const T tmp3 = p[3 * step] + p[4 * step];
    T tmp4 = p[3 * step] - p[4 * step];

    const T tmp10 = tmp0 + tmp3;
    const T tmp13 = tmp0 - tmp3;
    const T tmp11 = tmp1 + tmp2;
    const T tmp12 = tmp1 - tmp2;

    constexpr int kOddShift = kFirstPass ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    if constexpr (kFirstPass) {
        p[0] = (tmp10 + tmp11) * (1 << kPass1Bits);
        p[4 * step] = (tmp10 - tmp11) * (1 << kPass1Bits);
    } else {
        PutDescaled(p[0], tmp10 + tmp11, kPass1Bits);
        PutDescaled(p[4 * step], tmp10 - tmp11, kPass1Bits);
    }
    T z1 = (tmp12 + tmp13) * kFix0_541196100;
    PutDescaled(p[2 * step], z1 + tmp13 * kFix0_765366865, kOddShift);
    PutDescaled(p[6 * step], z1 - tmp12 * kFix1_847759065, kOddShift);

    z1 = tmp4 + tmp7;
    T z2 = tmp5 + tmp6;
    T z3 = tmp4 + tmp6;
    T z4 = tmp5 + tmp7;
    const T z5 = (z3 + z4) * kFix1_175875602;
    tmp4 *= kFix0_298631336;
    tmp5 *= kFix2_053119869;
    tmp6 *= kFix3_072711026;
    tmp7 *= kFix1_501321110;
    z1 *= -kFix0_899976223;
    z2 *= -kFix2_562915447;
    z3 = z3 * -kFix1_961570560 + z5;
    z4 = z4 * -kFix0_390180644 + z5;
    PutDescaled(p[7 * step], tmp4 + z1 + z3, kOddShift);
    PutDescaled(p[5 * step], tmp5 + z2 + z4, kOddShift);
    PutDescaled(p[3 * step], tmp6 + z2 + z3, kOddShift);
    PutDescaled(p[step], tmp7 + z1 + z4, kOddShift);
}

// Division by a quantizer step as libjpeg-turbo's quantizer does it: the magnitude plus a
// correction, times a 16-bit reciprocal, shifted down (split into two 16-bit shifts as its
// vector code does; the same result as one shift by r).
struct Divisors {
    std::array<UnsignedLanes, 8> reciprocal{};
    std::array<UnsignedLanes, 8> correction{};
    std::array<UnsignedLanes, 8> scale{};  // 2^(32 - r)
};

void SetDivisor(Divisors& d, std::size_t i, std::uint32_t divisor) {
    int b = 0;
    while ((divisor >> (b + 1)) != 0) {
        ++b;
    }
    int r = 16 + b;
    std::uint64_t fq = (std::uint64_t{1} << r) / divisor;
    const std::uint64_t fr = (std::uint64_t{1} << r) % divisor;
    std::uint32_t c = divisor / 2;
    if (fr == 0) {
        fq >>= 1;
        --r;
    } else if (fr <= divisor / 2) {
        ++c;
    } else {
        ++fq;
    }
    // fq < 2^16 and magnitude + correction < 2^16, so the product fits 32 bits.
    d.reciprocal[i / 8][i % 8] = static_cast<std::uint32_t>(fq);
    d.correction[i / 8][i % 8] = c;
    d.scale[i / 8][i % 8] = std::uint32_t{1} << (32 - r);
}

// The first pass of every row of eight black or white samples, by its pixels as bits (the
// first pixel in the lowest bit, 1 for white).
using RowTable = std::array<std::array<std::int32_t, 8>, 256>;

const RowTable& BilevelRows() {
    static const RowTable table = [] {
        RowTable t{};
        for (unsigned bits = 0; bits < 256; ++bits) {
            for (unsigned x = 0; x < 8; ++x) {
                t[bits][x] = ((bits >> x) & 1u) ? 255 - CENTERJSAMPLE : -CENTERJSAMPLE;
            }
            DctPass<true>(t[bits].data(), 1);
        }
        return t;
    }();
    return table;
}

// A block's rows as bytes, stride apart.
struct SampleRows {
    const std::uint8_t* p;
    std::size_t stride;
};

// The first pass of each row of a block, into w.
[[gnu::always_inline]] inline void FirstPass(SampleRows rows, const RowTable& bilevel,
                                             std::array<Lanes, 8>& w) {
    for (std::size_t y = 0; y < 8; ++y) {
        const std::uint8_t* row = rows.p + y * rows.stride;
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, row, 8);
        // Each byte 0 or 255: gather the low bits into one byte, the first pixel lowest.
        const std::uint64_t low = bytes & 0x0101010101010101ull;
        if (low * 0xff == bytes) {
            const auto bits = static_cast<unsigned>((low * 0x0102040810204080ull) >> 56);
            std::memcpy(&w[y], bilevel[bits].data(), sizeof(Lanes));
            continue;
        }
        std::array<std::int32_t, 8> values{};
        for (std::size_t x = 0; x < 8; ++x) {
            values[x] = std::int32_t{row[x]} - CENTERJSAMPLE;
        }
        DctPass<true>(values.data(), 1);
        std::memcpy(&w[y], values.data(), sizeof(Lanes));
    }
}

// The same for a black and white block given as bits (row y in byte y, its first pixel lowest,
// 1 for white): each row's pass is in the table.
[[gnu::always_inline]] inline void FirstPass(std::uint64_t pattern, const RowTable& bilevel,
                                             std::array<Lanes, 8>& w) {
    for (std::size_t y = 0; y < 8; ++y) {
        std::memcpy(&w[y], bilevel[(pattern >> (8 * y)) & 0xffu].data(), sizeof(Lanes));
    }
}

// The quantized block of the 8 x 8 samples or the pattern in rows, and unless sent is null each
// coefficient as jpeghuffman::SentValue gives it (any value for those that are 0). Compiled
// twice below, for AVX2 and for any processor.
template <class Rows>
[[gnu::always_inline]] inline void EncodeBlockBody(Rows rows, const Divisors& divisors,
                                                   const RowTable& bilevel, JCOEF* out,
                                                   std::uint32_t* sent = nullptr) {
    std::array<Lanes, 8> w{};
    FirstPass(rows, bilevel, w);
    DctPass<false>(w.data(), 1);
    for (std::size_t i = 0; i < 8; ++i) {
        const Lanes sign = w[i] >> 31;
        const auto magnitude = reinterpret_cast<UnsignedLanes>((w[i] ^ sign) - sign);
        const UnsignedLanes product =
            (((magnitude + divisors.correction[i]) * divisors.reciprocal[i]) >> 16) *
                divisors.scale[i] >>
            16;
        const Lanes q = (reinterpret_cast<Lanes>(product) ^ sign) - sign;
        const auto coefficients = __builtin_convertvector(q, ShortLanes);
        std::memcpy(out + i * 8, &coefficients, sizeof coefficients);
        if (sent != nullptr) {
            // The bit count from the magnitude's exponent as a float (exact below 2^24).
            const auto m = reinterpret_cast<Lanes>(product);
            const auto exponent = reinterpret_cast<Lanes>(__builtin_convertvector(m, FloatLanes));
            const Lanes bits = ((exponent >> 23) - 126) & (m != 0);
            const Lanes ones = (Lanes{} + 1) << bits;
            const Lanes value = (bits << 16) | (m ^ (sign & (ones - 1)));
            std::memcpy(sent + i * 8, &value, sizeof value);
        }
    }
}

// A block made and its AC part Huffman-coded into words (jpeghuffman::BitString); returns the
// length in bits and the DC value in dc.
template <class Rows>
[[gnu::always_inline]] inline std::uint32_t CodeBlockBody(Rows rows, const Divisors& divisors,
                                                          const RowTable& bilevel,
                                                          const jpeghuffman::Codes& ac, JCOEF& dc,
                                                          std::uint32_t* words) {
    std::array<JCOEF, 64> block;  // all written
    std::array<std::uint32_t, 64> sent;
    EncodeBlockBody(rows, divisors, bilevel, block.data(), sent.data());
    dc = block[0];
    jpeghuffman::BitString string(words);
    jpeghuffman::PutAc(sent.data(), jpeghuffman::NonzeroMask(block.data()), ac, string);
    return string.finish();
}

// The processor's variable shifts without the flags (BMI2) and its leading-zero count: the
// Huffman coder is made of them.
#define OSTREVINE_FAST_TARGET __attribute__((target("avx2,bmi,bmi2,lzcnt")))

template <class Rows>
OSTREVINE_FAST_TARGET void EncodeBlockAvx2(Rows rows, const Divisors& divisors,
                                           const RowTable& bilevel, JCOEF* out) {
    EncodeBlockBody(rows, divisors, bilevel, out);
}

template <class Rows>
void EncodeBlockPlain(Rows rows, const Divisors& divisors, const RowTable& bilevel, JCOEF* out) {
    EncodeBlockBody(rows, divisors, bilevel, out);
}

template <class Rows>
OSTREVINE_FAST_TARGET std::uint32_t CodeBlockAvx2(Rows rows, const Divisors& divisors,
                                                  const RowTable& bilevel,
                                                  const jpeghuffman::Codes& ac, JCOEF& dc,
                                                  std::uint32_t* words) {
    return CodeBlockBody(rows, divisors, bilevel, ac, dc, words);
}

template <class Rows>
std::uint32_t CodeBlockPlain(Rows rows, const Divisors& divisors, const RowTable& bilevel,
                             const jpeghuffman::Codes& ac, JCOEF& dc, std::uint32_t* words) {
    return CodeBlockBody(rows, divisors, bilevel, ac, dc, words);
}

#undef OSTREVINE_FAST_TARGET

// Chosen from what the C library found out about the processor at start-up. The compiler's own
// dispatch (target_clones) asks the processor again in a constructor of every process, and on a
// virtual machine each of those questions is a trip to the hypervisor.
const bool kFastProcessor = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) &&
                            CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT);
template <class Rows>
using EncodeBlockFunction = void (*)(Rows, const Divisors&, const RowTable&, JCOEF*);
const EncodeBlockFunction<SampleRows> EncodeSamples =
    kFastProcessor ? EncodeBlockAvx2<SampleRows> : EncodeBlockPlain<SampleRows>;
const EncodeBlockFunction<std::uint64_t> EncodePattern =
    kFastProcessor ? EncodeBlockAvx2<std::uint64_t> : EncodeBlockPlain<std::uint64_t>;
template <class Rows>
using CodeBlockFunction = std::uint32_t (*)(Rows, const Divisors&, const RowTable&,
                                            const jpeghuffman::Codes&, JCOEF&, std::uint32_t*);
const CodeBlockFunction<SampleRows> CodeSamples =
    kFastProcessor ? CodeBlockAvx2<SampleRows> : CodeBlockPlain<SampleRows>;
const CodeBlockFunction<std::uint64_t> CodePattern =
    kFastProcessor ? CodeBlockAvx2<std::uint64_t> : CodeBlockPlain<std::uint64_t>;

// True when the 8 x 8 samples at p all have the value of the first.
inline bool IsConstant(const std::uint8_t* p, std::size_t stride) {
    std::uint64_t first = 0;
    std::memcpy(&first, p, 8);
    const std::uint64_t pattern = (first & 0xffu) * 0x0101010101010101ull;
    if (first != pattern) {
        return false;
    }
    for (int y = 1; y < kBlock; ++y) {
        std::uint64_t row = 0;
        std::memcpy(&row, p + static_cast<std::size_t>(y) * stride, 8);
        if (row != pattern) {
            return false;
        }
    }
    return true;
}

// The pixels of a block whose samples are all 0 or 255, a bit each (1 for 255): row y in byte
// y, its first pixel lowest. False when a sample has another value.
inline bool BilevelPattern(const std::uint8_t* p, std::size_t stride, std::uint64_t& pattern) {
    pattern = 0;
    for (int y = 0; y < kBlock; ++y) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, p + static_cast<std::size_t>(y) * stride, 8);
        const std::uint64_t low = bytes & 0x0101010101010101ull;
        if (low * 0xff != bytes) {
            return false;
        }
        pattern |= ((low * 0x0102040810204080ull) >> 56) << (8 * y);
    }
    return true;
}

// Blocks of black and white repeat on a page (the same letters, rules and edges over and
// over): what was made of them is kept by pixel pattern, in a table where a new pattern takes
// the place of an old one. Its size follows the image, up to 4096 entries of at most 128
// bytes: a small image does not pay for clearing a large table.
template <class Payload>
class PatternCache {
    static_assert(std::is_trivially_default_constructible_v<Payload>);

public:
    void reset(std::uint64_t blocks) {
        m_bits = 6;
        while (m_bits < kMaxSlotBits && (std::uint64_t{1} << (m_bits + 3)) < blocks) {
            ++m_bits;
        }
        m_patterns.assign(std::size_t{1} << m_bits, 0);
        // Not cleared: an entry is written when its pattern is, and read only after. A large
        // table of which a page uses a corner costs only the pages it touches.
        m_payloads.reset(new Payload[std::size_t{1} << m_bits]);
    }

    // What is kept for pattern, or null. The patterns lie apart from what is kept for them:
    // a pattern not kept costs a look at a small table only.
    Payload* find(std::uint64_t pattern) {
        const std::size_t i = slot(pattern);
        return m_patterns[i] == pattern ? &m_payloads[i] : nullptr;
    }
    // The place for a pattern that is not of one value (so never 0), taken from the one before.
    Payload& keep(std::uint64_t pattern) {
        const std::size_t i = slot(pattern);
        m_patterns[i] = pattern;
        return m_payloads[i];
    }

private:
    static constexpr int kMaxSlotBits = 12;
    std::size_t slot(std::uint64_t pattern) const {
        return static_cast<std::size_t>((pattern * 0x9e3779b97f4a7c15ull) >> (64 - m_bits));
    }
    int m_bits = 6;
    std::vector<std::uint64_t> m_patterns;  // 0 (all black) is of one value: an empty entry
    std::unique_ptr<Payload[]> m_payloads;
};

// For libjpeg's coder: a block's coefficients.
using KeptCoefficients = std::array<JCOEF, 64>;

// For ours: by pixel pattern, the DC value and the Huffman-coded AC part, which does not
// depend on the blocks around. The bits lie one after the other in a store that is only ever
// appended to, so a pattern that takes the place of another leaves the other's bits where a
// block row group being coded may still read them. When the store is full nothing more is
// kept; start() empties it between groups. Longer AC parts (fine quantizers on busy blocks)
// are made again each time. At most 16384 entries of 16 bytes and a store of 256 KiB, of
// which a page touches only what it uses.
class CodeCache {
public:
    struct Entry {
        std::uint64_t pattern;  // 0 (all black) is of one value: an empty entry
        std::uint32_t offset;   // of the bits in the store, in words
        std::uint16_t bits;
        JCOEF dc;
    };
    // The longest AC part kept, in words.
    static constexpr std::uint32_t kKeptWords = 28;

    void reset(std::uint64_t blocks) {
        m_bits = 6;
        while (m_bits < kMaxSlotBits && (std::uint64_t{1} << (m_bits + 2)) < blocks) {
            ++m_bits;
        }
        m_entries.assign(std::size_t{1} << m_bits, Entry{});
        // Not cleared: words are written before an entry points to them.
        m_store.reset(new std::uint32_t[kStoreWords]);
        m_used = 0;
    }

    // Called before each block row group: a full store starts again.
    void start() {
        if (m_used + kMaxAcRoom > kStoreWords) {
            std::fill(m_entries.begin(), m_entries.end(), Entry{});
            m_used = 0;
        }
    }

    const Entry* find(std::uint64_t pattern) const {
        const Entry* set = &m_entries[slot(pattern)];
        return set[0].pattern == pattern ? &set[0] : set[1].pattern == pattern ? &set[1] : nullptr;
    }
    const std::uint32_t* words(const Entry& entry) const { return m_store.get() + entry.offset; }

    // Where the bits of a new block may be written (room for the longest AC part), or null
    // when the store is full.
    std::uint32_t* room() {
        return m_used + kMaxAcRoom <= kStoreWords ? m_store.get() + m_used : nullptr;
    }
    // Keeps the bits just written at room() for pattern (not of one value, so never 0).
    void keep(std::uint64_t pattern, std::uint32_t bits, JCOEF dc) {
        Entry* set = &m_entries[slot(pattern)];
        set[1] = set[0];
        set[0] = {pattern, m_used, static_cast<std::uint16_t>(bits), dc};
        m_used += (bits + 31) / 32;
    }

private:
    static constexpr int kMaxSlotBits = 14;
    static constexpr std::uint32_t kStoreWords = std::uint32_t{1} << 16;
    static constexpr std::uint32_t kMaxAcRoom = jpeghuffman::kMaxAcWords;
    // The first of the two entries where pattern may be.
    std::size_t slot(std::uint64_t pattern) const {
        return static_cast<std::size_t>((pattern * 0x9e3779b97f4a7c15ull) >> (64 - m_bits)) &
               ~std::size_t{1};
    }
    int m_bits = 6;
    std::vector<Entry> m_entries;
    std::unique_ptr<std::uint32_t[]> m_store;
    std::uint32_t m_used = 0;
};

// libjpeg's block rows are arrays of 64 coefficients.
JBLOCKROW AsBlocks(JCOEF* coefficients) {
    return reinterpret_cast<JBLOCKROW>(coefficients);
}

}  // namespace

// libjpeg reports errors through a callback that must not return; it jumps back into Encode,
// which keeps no objects with destructors alive across the jump. Everything the callbacks use
// is allocated before libjpeg starts.
struct JpegWriter::State {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
    bool sourceFailed = false;

    JpegWriter::Settings settings;
    const JpegWriter::RowSource* source = nullptr;

    // The luma component: samples of one block row (8 lines, 16 in true colour where luma is
    // sampled 2 x 2), its blocks, and which of them hold more than a DC value.
    int lumaRowsPerBlockRow = 1;  // v sampling factor
    std::uint32_t lumaWidthInBlocks = 0;
    std::uint32_t lumaHeightInBlocks = 0;
    std::size_t sampleStride = 0;
    std::vector<std::uint8_t> samples;
    std::vector<JCOEF> blocks;  // 64 a block
    std::vector<bool> hasAc;
    std::array<JBLOCKROW, 2> blockRows{};
    JDIMENSION nextRow = 0;  // the next block row group libjpeg will ask for
    Divisors divisors{};
    const RowTable* bilevel = nullptr;
    std::array<JCOEF, 256> constantDc{};  // the DC of a block of one value
    PatternCache<KeptCoefficients> patterns;

    // Our Huffman coder, which takes libjpeg's place after the headers unless told not to or
    // unless the scan is not the plain baseline one it codes.
    bool libraryCoder = false;
    bool ownCoder = false;
    struct Coder {
        jpeg_entropy_encoder methods{};
        std::array<jpeghuffman::Codes, NUM_HUFF_TBLS> dc{};
        std::array<jpeghuffman::Codes, NUM_HUFF_TBLS> ac{};
        std::array<int, MAX_COMPS_IN_SCAN> lastDc{};
        // Per component of the scan: its tables, and the bits of a block with the DC value of
        // the one before and no AC coefficient (a difference of 0, then the end of block).
        std::array<const jpeghuffman::Codes*, MAX_COMPS_IN_SCAN> dcOf{};
        std::array<const jpeghuffman::Codes*, MAX_COMPS_IN_SCAN> acOf{};
        std::array<std::uint32_t, MAX_COMPS_IN_SCAN> repeatCode{};
        std::array<int, MAX_COMPS_IN_SCAN> repeatSize{};
        // True colour: the bits of a unit whose every block repeats the one before (white
        // paper), when they fit 32; 0 bits when they do not.
        std::uint32_t repeatUnitCode = 0;
        int repeatUnitSize = 0;
        bool trueColour = false;  // units of 2 x 2 luma blocks and two chroma ones
        // The bits of a group's units, whole words of them going out at the end of each; the
        // rest (fewer than 32) is pending, the last `pendingBits` of pending.
        std::unique_ptr<std::uint32_t[]> words;
        std::uint64_t pending = 0;
        std::uint32_t pendingBits = 0;
    } coder;
    // With our coder the blocks of a block row group are made as their DC value and the bits
    // of their AC part, which repeating blocks copy from the cache.
    struct BlockCode {
        const std::uint32_t* words = nullptr;
        std::uint32_t bits = 0;  // 0: no AC coefficient, the end of block alone
        JCOEF dc = 0;
    };
    jpeg_c_coef_controller rows{};
    std::vector<BlockCode> blockCodes;
    std::unique_ptr<std::uint32_t[]> acWords;
    const jpeghuffman::Codes* lumaAc = nullptr;
    CodeCache codes;

    // Chroma of grey is neutral: every block is zero.
    std::vector<JCOEF> zeroBlocks;
    std::array<JBLOCKROW, 2> zeroRows{};

    // The JPEG goes out in large pieces: libjpeg's own stdio destination hands the file 4 KiB
    // at a time, a system call each.
    jpeg_destination_mgr destination{};
    FILE* out = nullptr;
    std::unique_ptr<JOCTET[]> outBuffer;
    std::uint64_t flushed = 0;

    // The arrays handed to libjpeg are tags only: our access function recognises them.
    std::array<char, 3> tags{};
    std::array<jvirt_barray_ptr, 3> arrays{};
    JBLOCKARRAY(*libraryAccess)
    (j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

namespace {

using State = JpegWriter::State;

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* state = static_cast<State*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

[[noreturn]] void Stop(State& s, const char* why) {
    std::snprintf(s.message, sizeof s.message, "%s", why);
    std::longjmp(s.jump, 1);
}

constexpr std::size_t kOutputPiece = std::size_t{256} << 10;

void StartOutput(j_compress_ptr cinfo) {
    State& s = *static_cast<State*>(cinfo->client_data);
    s.destination.next_output_byte = s.outBuffer.get();
    s.destination.free_in_buffer = kOutputPiece;
}

boolean EmptyOutput(j_compress_ptr cinfo) {
    State& s = *static_cast<State*>(cinfo->client_data);
    if (std::fwrite(s.outBuffer.get(), 1, kOutputPiece, s.out) != kOutputPiece) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    s.flushed += kOutputPiece;
    StartOutput(cinfo);
    return TRUE;
}

void FinishOutput(j_compress_ptr cinfo) {
    State& s = *static_cast<State*>(cinfo->client_data);
    const std::size_t left = kOutputPiece - s.destination.free_in_buffer;
    if ((left != 0 && std::fwrite(s.outBuffer.get(), 1, left, s.out) != left) ||
        std::fflush(s.out) != 0 || std::ferror(s.out)) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

// The blocks of a block row of grey samples, one byte each.
class GreyBlocks {
public:
    GreyBlocks(const std::uint8_t* line, std::size_t stride) : m_line(line), m_stride(stride) {}
    // True when block bx is of one value, then value.
    bool constant(std::uint32_t bx, std::uint8_t& value) const {
        const std::uint8_t* p = at(bx);
        value = p[0];
        return IsConstant(p, m_stride);
    }
    // Block bx as bits (BilevelPattern); false when it is not all black and white.
    bool pattern(std::uint32_t bx, std::uint64_t& pattern) const {
        return BilevelPattern(at(bx), m_stride, pattern);
    }
    void encode(const State& s, std::uint32_t bx, JCOEF* out) const;
    // Block bx made and its AC part coded (CodeBlockBody).
    std::uint32_t code(const State& s, std::uint32_t bx, JCOEF& dc, std::uint32_t* words) const;
    std::uint32_t whiteBlocks(std::uint32_t, std::uint32_t) const { return 0; }

private:
    const std::uint8_t* at(std::uint32_t bx) const { return m_line + std::size_t{bx} * kBlock; }
    const std::uint8_t* m_line;
    std::size_t m_stride;
};

// The blocks of a block row of packed bilevel rows: a block is a byte of each of its rows.
// constant() finds the block's pattern, which pattern() and encode() then take.
class PackedBlocks {
public:
    PackedBlocks(const std::uint8_t* line, std::size_t stride) : m_line(line), m_stride(stride) {}
    bool constant(std::uint32_t bx, std::uint8_t& value) {
        std::uint64_t black = 0;
        for (std::size_t y = 0; y < kBlock; ++y) {
            black |= std::uint64_t{m_line[y * m_stride + bx]} << (8 * y);
        }
        value = black == 0 ? 255 : 0;
        // 1 for white and the first pixel lowest, as BilevelPattern has them.
        std::uint64_t bits = ~black;
        bits = ((bits >> 1) & 0x5555555555555555ull) | ((bits & 0x5555555555555555ull) << 1);
        bits = ((bits >> 2) & 0x3333333333333333ull) | ((bits & 0x3333333333333333ull) << 2);
        bits = ((bits >> 4) & 0x0f0f0f0f0f0f0f0full) | ((bits & 0x0f0f0f0f0f0f0f0full) << 4);
        m_pattern = bits;
        return black == 0 || black == ~std::uint64_t{0};
    }
    bool pattern(std::uint32_t, std::uint64_t& pattern) const {
        pattern = m_pattern;
        return true;
    }
    void encode(const State& s, std::uint32_t bx, JCOEF* out) const;
    std::uint32_t code(const State& s, std::uint32_t bx, JCOEF& dc, std::uint32_t* words) const;
    // White blocks from bx on, before end, found eight at a time: most of a page.
    std::uint32_t whiteBlocks(std::uint32_t bx, std::uint32_t end) const {
        std::uint32_t n = bx;
        for (; n + 8 <= end; n += 8) {
            std::uint64_t black = 0;
            for (std::size_t y = 0; y < kBlock; ++y) {
                std::uint64_t bytes;
                std::memcpy(&bytes, m_line + y * m_stride + n, sizeof bytes);
                black |= bytes;
            }
            if (black != 0) {
                return n - bx + static_cast<std::uint32_t>(std::countr_zero(black)) / 8;
            }
        }
        return n - bx;
    }

private:
    const std::uint8_t* m_line;
    std::size_t m_stride;
    std::uint64_t m_pattern = 0;
};

void GreyBlocks::encode(const State& s, std::uint32_t bx, JCOEF* out) const {
    EncodeSamples(SampleRows{at(bx), m_stride}, s.divisors, *s.bilevel, out);
}

std::uint32_t GreyBlocks::code(const State& s, std::uint32_t bx, JCOEF& dc,
                               std::uint32_t* words) const {
    return CodeSamples(SampleRows{at(bx), m_stride}, s.divisors, *s.bilevel, *s.lumaAc, dc, words);
}

std::uint32_t PackedBlocks::code(const State& s, std::uint32_t, JCOEF& dc,
                                 std::uint32_t* words) const {
    return CodePattern(m_pattern, s.divisors, *s.bilevel, *s.lumaAc, dc, words);
}

void PackedBlocks::encode(const State& s, std::uint32_t, JCOEF* out) const {
    EncodePattern(m_pattern, s.divisors, *s.bilevel, out);
}

// The coefficients of a block row for libjpeg's coder.
template <class Blocks>
void MakeBlocks(State& s, Blocks blocks, std::size_t base) {
    for (std::uint32_t bx = 0; bx < s.lumaWidthInBlocks; ++bx) {
        JCOEF* block = s.blocks.data() + (base + bx) * 64;
        std::uint8_t value = 0;
        if (blocks.constant(bx, value)) {
            if (s.hasAc[base + bx]) {
                std::memset(block, 0, 64 * sizeof(JCOEF));
                s.hasAc[base + bx] = false;
            }
            block[0] = s.constantDc[value];
            continue;
        }
        s.hasAc[base + bx] = true;
        std::uint64_t pattern = 0;
        if (!blocks.pattern(bx, pattern)) {
            blocks.encode(s, bx, block);
        } else if (const KeptCoefficients* kept = s.patterns.find(pattern)) {
            std::memcpy(block, kept->data(), 64 * sizeof(JCOEF));
        } else {
            blocks.encode(s, bx, block);
            std::memcpy(s.patterns.keep(pattern).data(), block, 64 * sizeof(JCOEF));
        }
    }
}

// The DC values and AC bits of a block row for our coder, new AC bits from words on.
template <class Blocks>
void MakeCodes(State& s, Blocks blocks, std::size_t base, std::uint32_t& words) {
    for (std::uint32_t bx = 0; bx < s.lumaWidthInBlocks; ++bx) {
        for (const std::uint32_t end = bx + blocks.whiteBlocks(bx, s.lumaWidthInBlocks); bx < end;
             ++bx) {
            s.blockCodes[base + bx] = {nullptr, 0, s.constantDc[255]};
        }
        if (bx == s.lumaWidthInBlocks) {
            break;
        }
        State::BlockCode& code = s.blockCodes[base + bx];
        std::uint8_t value = 0;
        if (blocks.constant(bx, value)) {
            code = {nullptr, 0, s.constantDc[value]};
            continue;
        }
        std::uint64_t pattern = 0;
        const bool bilevel = blocks.pattern(bx, pattern);
        if (bilevel) {
            if (const CodeCache::Entry* kept = s.codes.find(pattern)) {
                code = {s.codes.words(*kept), kept->bits, kept->dc};
                continue;
            }
        }
        std::uint32_t* room = bilevel ? s.codes.room() : nullptr;
        std::uint32_t* to = room != nullptr ? room : s.acWords.get() + words;
        JCOEF dc = 0;
        const std::uint32_t bits = blocks.code(s, bx, dc, to);
        const std::uint32_t length = (bits + 31) / 32;
        code = {to, bits, dc};
        if (room != nullptr && length <= CodeCache::kKeptWords) {
            s.codes.keep(pattern, bits, dc);
        } else if (room != nullptr) {
            // Too long to keep: copied where the group's other bits are.
            std::memcpy(s.acWords.get() + words, room, length * sizeof(std::uint32_t));
            code.words = s.acWords.get() + words;
            words += length;
        } else {
            words += length;
        }
    }
}

// Reads count rows into rows (stride bytes apart, lines of them per group) and pads them as
// libjpeg pads: the last column and the last line repeated.
bool ReadGroup(State& s, std::uint8_t* rows, std::size_t stride, std::uint32_t count,
               std::uint32_t lines) {
    if (!(*s.source)(rows, stride, count)) {
        return false;
    }
    const std::uint32_t width = s.settings.width;
    for (std::uint32_t y = 0; y < count; ++y) {
        std::uint8_t* row = rows + y * stride;
        if (!s.settings.packedRows) {
            std::memset(row + width, row[width - 1], stride - width);
        } else if (const std::uint32_t rest = width % 8) {
            const unsigned last = row[width / 8];
            const unsigned past = 0xffu >> rest;
            const bool black = ((last >> (8 - rest)) & 1u) != 0;
            row[width / 8] = static_cast<std::uint8_t>(black ? last | past : last & ~past);
        }
    }
    for (std::uint32_t y = count; y < lines; ++y) {
        std::memcpy(rows + y * stride, rows + (count - 1) * stride, stride);
    }
    return true;
}

// Takes the next block row group from the source and makes its blocks.
void FillLuma(State& s, JDIMENSION group) {
    const std::uint32_t linesPerGroup = static_cast<std::uint32_t>(8 * s.lumaRowsPerBlockRow);
    const std::uint32_t first = group * linesPerGroup;
    const std::uint32_t count = std::min(linesPerGroup, s.settings.height - first);
    const bool packed = s.settings.packedRows;
    // Packed, a block's row is one byte.
    const std::size_t stride = packed ? s.lumaWidthInBlocks : s.sampleStride;
    if (!ReadGroup(s, s.samples.data(), stride, count, linesPerGroup)) {
        s.sourceFailed = true;
        Stop(s, "the rows could not be read");
    }
    std::uint32_t words = 0;
    if (s.ownCoder) {
        s.codes.start();
    }
    for (int k = 0; k < s.lumaRowsPerBlockRow; ++k) {
        if (group * static_cast<JDIMENSION>(s.lumaRowsPerBlockRow) + static_cast<JDIMENSION>(k) >=
            s.lumaHeightInBlocks) {
            break;
        }
        const std::uint8_t* line = s.samples.data() + static_cast<std::size_t>(8 * k) * stride;
        const std::size_t base = static_cast<std::size_t>(k) * s.lumaWidthInBlocks;
        const auto make = [&](auto blocks) {
            if (s.ownCoder) {
                MakeCodes(s, blocks, base, words);
            } else {
                MakeBlocks(s, blocks, base);
            }
        };
        if (packed) {
            make(PackedBlocks(line, stride));
        } else {
            make(GreyBlocks(line, stride));
        }
    }
}

JBLOCKARRAY Access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION startRow, JDIMENSION rows,
                   boolean writable) {
    State& s = *static_cast<State*>(cinfo->client_data);
    if (array == s.arrays[0]) {
        const auto v = static_cast<JDIMENSION>(s.lumaRowsPerBlockRow);
        const JDIMENSION group = startRow / v;
        if (rows > v || startRow % v != 0 || group + 1 < s.nextRow || group > s.nextRow) {
            Stop(s, "the encoder asked for blocks out of order");
        }
        if (group == s.nextRow) {
            FillLuma(s, group);
            ++s.nextRow;
        }
        return s.blockRows.data();
    }
    if (array == s.arrays[1] || array == s.arrays[2]) {
        return s.zeroRows.data();
    }
    return s.libraryAccess(cinfo, array, startRow, rows, writable);
}

// Coded bytes into libjpeg's destination, a 0 stuffed after each 0xFF, as libjpeg's Huffman
// coder writes them. The position is kept here and handed out of line by value: were this
// object's address to leave the coder, every byte written could change it as far as the
// compiler knows, and it would be reloaded around each one. No destructor, as libjpeg's error
// exit jumps over this frame: save() puts the position back.
class CodedOutput {
public:
    explicit CodedOutput(j_compress_ptr cinfo)
        : m_cinfo(cinfo), m_at{cinfo->dest->next_output_byte, cinfo->dest->free_in_buffer} {}
    CodedOutput(const CodedOutput&) = delete;
    CodedOutput& operator=(const CodedOutput&) = delete;
    void save() {
        m_cinfo->dest->next_output_byte = m_at.next;
        m_cinfo->dest->free_in_buffer = m_at.room;
    }

    // Whole words of bits, the first bit the highest of the first word: eight bytes at a time
    // where none is 0xFF.
    void words(const std::uint32_t* words, std::size_t count) {
        std::size_t i = 0;
        for (; i + 2 <= count; i += 2) {
            const std::uint64_t w = (std::uint64_t{words[i]} << 32) | words[i + 1];
            const std::uint64_t inverse = ~w;
            const bool hasFf =
                ((inverse - 0x0101010101010101ull) & ~inverse & 0x8080808080808080ull) != 0;
            if (hasFf || m_at.room < 8) {
                m_at = Stuffed(m_cinfo, m_at, w, 8);
                continue;
            }
            const std::uint64_t bigEndian = __builtin_bswap64(w);
            std::memcpy(m_at.next, &bigEndian, sizeof bigEndian);
            m_at.next += 8;
            m_at.room -= 8;
            if (m_at.room == 0) {
                m_at = Empty(m_cinfo, m_at.next);
            }
        }
        if (i < count) {
            m_at = Stuffed(m_cinfo, m_at, words[i], 4);
        }
    }

    // The last bits of the scan, the last of pending, the byte filled up with 1 bits.
    void last(std::uint64_t pending, std::uint32_t bits) {
        const std::uint32_t bytes = (bits + 7) / 8;
        const std::uint32_t fill = 8 * bytes - bits;
        m_at = Stuffed(m_cinfo, m_at, (pending << fill) | ((std::uint64_t{1} << fill) - 1), bytes);
    }

private:
    struct Position {
        JOCTET* next;
        std::size_t room;
    };

    // The last `bytes` bytes of w, the highest first, one at a time.
    __attribute__((noinline)) static Position Stuffed(j_compress_ptr cinfo, Position at,
                                                      std::uint64_t w, std::uint32_t bytes) {
        for (std::uint32_t k = bytes; k-- > 0;) {
            const auto b = static_cast<std::uint8_t>(w >> (8 * k));
            at = Emit(cinfo, at, b);
            if (b == 0xff) {
                at = Emit(cinfo, at, 0);
            }
        }
        return at;
    }
    static Position Emit(j_compress_ptr cinfo, Position at, std::uint8_t b) {
        *at.next++ = b;
        if (--at.room == 0) {
            return Empty(cinfo, at.next);
        }
        return at;
    }
    __attribute__((noinline)) static Position Empty(j_compress_ptr cinfo, JOCTET* next) {
        cinfo->dest->next_output_byte = next;
        cinfo->dest->free_in_buffer = 0;
        if (!(*cinfo->dest->empty_output_buffer)(cinfo)) {
            ERREXIT(cinfo, JERR_CANT_SUSPEND);
        }
        return {cinfo->dest->next_output_byte, cinfo->dest->free_in_buffer};
    }

    j_compress_ptr m_cinfo;
    Position m_at;
};

void StartCoding(j_compress_ptr cinfo, boolean gatherStatistics) {
    State& s = *static_cast<State*>(cinfo->client_data);
    if (gatherStatistics || cinfo->comps_in_scan != cinfo->num_components || cinfo->Ss != 0 ||
        cinfo->Se != DCTSIZE2 - 1 || cinfo->Ah != 0 || cinfo->Al != 0 ||
        cinfo->restart_interval != 0) {
        Stop(s, "the JPEG library's scan is not the expected one");
    }
    State::Coder& coder = s.coder;
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        const auto c = static_cast<std::size_t>(ci);
        const jpeg_component_info& component = *cinfo->cur_comp_info[ci];
        coder.dcOf[c] = &coder.dc[static_cast<std::size_t>(component.dc_tbl_no)];
        coder.acOf[c] = &coder.ac[static_cast<std::size_t>(component.ac_tbl_no)];
        coder.repeatCode[c] =
            (coder.dcOf[c]->code[0] << coder.acOf[c]->size[0]) | coder.acOf[c]->code[0];
        coder.repeatSize[c] = coder.dcOf[c]->size[0] + coder.acOf[c]->size[0];
    }
    // Grey: a block a unit. True colour: 2 x 2 luma blocks and two chroma ones.
    const jpeg_component_info& luma = *cinfo->cur_comp_info[0];
    const auto width = static_cast<JDIMENSION>(s.lumaWidthInBlocks);
    const auto groups = static_cast<JDIMENSION>(
        (s.lumaHeightInBlocks + static_cast<std::uint32_t>(s.lumaRowsPerBlockRow) - 1) /
        static_cast<std::uint32_t>(s.lumaRowsPerBlockRow));
    coder.trueColour = cinfo->comps_in_scan == 3;
    coder.repeatUnitSize = 0;
    if (coder.trueColour) {
        std::uint64_t code = 0;
        int size = 0;
        for (const std::size_t c : {0u, 0u, 0u, 0u, 1u, 2u}) {
            code = (code << coder.repeatSize[c]) | coder.repeatCode[c];
            size += coder.repeatSize[c];
        }
        if (size <= 32) {
            coder.repeatUnitCode = static_cast<std::uint32_t>(code);
            coder.repeatUnitSize = size;
        }
    }
    const bool grey =
        cinfo->comps_in_scan == 1 && cinfo->blocks_in_MCU == 1 && cinfo->MCUs_per_row == width;
    const bool colour =
        cinfo->comps_in_scan == 3 && cinfo->blocks_in_MCU == 6 && luma.MCU_width == 2 &&
        luma.MCU_height == 2 && cinfo->cur_comp_info[1]->MCU_blocks == 1 &&
        cinfo->cur_comp_info[2]->MCU_blocks == 1 && cinfo->MCUs_per_row == (width + 1) / 2;
    if (luma.component_index != 0 || !(grey || colour) || cinfo->total_iMCU_rows != groups) {
        Stop(s, "the JPEG library's units are not the expected ones");
    }
    s.coder.lastDc.fill(0);
    s.coder.pending = 0;
    s.coder.pendingBits = 0;
}

inline void PutBlock(State::Coder& coder, std::size_t ci, const State::BlockCode& code,
                     jpeghuffman::BitString& out) {
    int& lastDc = coder.lastDc[ci];
    if (code.bits == 0 && code.dc == lastDc) {
        out.put(coder.repeatCode[ci], coder.repeatSize[ci]);
        return;
    }
    jpeghuffman::PutDc(code.dc - lastDc, *coder.dcOf[ci], out);
    lastDc = code.dc;
    if (code.bits == 0) {
        out.put(coder.acOf[ci]->code[0], coder.acOf[ci]->size[0]);
    } else {
        jpeghuffman::PutString(code.words, code.bits, out);
    }
}

// A row of units in libjpeg's order, where a unit reaches past the image padded as libjpeg
// pads it: blocks of the DC value before and no AC, as the chroma of grey.
void CodeRow(State& s, jpeghuffman::BitString& out) {
    State::Coder& coder = s.coder;
    const State::BlockCode* codes = s.blockCodes.data();
    const std::uint32_t width = s.lumaWidthInBlocks;
    if (!coder.trueColour) {
        for (std::uint32_t bx = 0; bx < width; ++bx) {
            PutBlock(coder, 0, codes[bx], out);
        }
        return;
    }
    const std::uint32_t firstRow = (s.nextRow - 1) * 2;
    const std::uint32_t rows = firstRow + 1 < s.lumaHeightInBlocks ? 2 : 1;
    const State::BlockCode neutral{};
    const std::uint32_t whole = rows == 2 ? width / 2 : 0;  // units of four blocks in the image
    for (std::uint32_t unit = 0; unit < (width + 1) / 2; ++unit) {
        if (unit < whole && coder.repeatUnitSize != 0) {
            // Chroma is neutral and stays so: the unit repeats when its luma does.
            const int dc = coder.lastDc[0];
            const State::BlockCode* c = codes + 2 * unit;
            const auto repeats = [dc](const State::BlockCode& code) {
                return code.bits == 0 && code.dc == dc;
            };
            if (repeats(c[0]) && repeats(c[1]) && repeats(c[width]) && repeats(c[width + 1]) &&
                coder.lastDc[1] == 0 && coder.lastDc[2] == 0) {
                out.put(coder.repeatUnitCode, coder.repeatUnitSize);
                continue;
            }
        }
        for (std::uint32_t y = 0; y < 2; ++y) {
            for (std::uint32_t x = 0; x < 2; ++x) {
                const std::uint32_t column = 2 * unit + x;
                const State::BlockCode padding{nullptr, 0, static_cast<JCOEF>(coder.lastDc[0])};
                PutBlock(coder, 0, y < rows && column < width ? codes[y * width + column] : padding,
                         out);
            }
        }
        PutBlock(coder, 1, neutral, out);
        PutBlock(coder, 2, neutral, out);
    }
}

// Our coder takes libjpeg's coefficient controller's place too: each call makes a block row
// group and codes its units, with no call per unit.
void StartRows(j_compress_ptr cinfo, J_BUF_MODE mode) {
    State& s = *static_cast<State*>(cinfo->client_data);
    if (mode != JBUF_CRANK_DEST) {
        Stop(s, "the JPEG library's pass is not the expected one");
    }
    s.nextRow = 0;
}

boolean CodeRows(j_compress_ptr cinfo, JSAMPIMAGE) {
    State& s = *static_cast<State*>(cinfo->client_data);
    if (s.nextRow >= cinfo->total_iMCU_rows) {
        Stop(s, "the encoder asked for blocks out of order");
    }
    FillLuma(s, s.nextRow);
    ++s.nextRow;
    State::Coder& coder = s.coder;
    jpeghuffman::BitString bits(coder.words.get(), coder.pending, coder.pendingBits);
    CodeRow(s, bits);
    coder.pending = bits.pending();
    coder.pendingBits = bits.restBits();
    CodedOutput out(cinfo);
    out.words(coder.words.get(), bits.wholeWords());
    out.save();
    return TRUE;
}

[[noreturn]] boolean RefuseUnit(j_compress_ptr cinfo, JBLOCKROW*) {
    Stop(*static_cast<State*>(cinfo->client_data), "the encoder coded a unit of its own");
}

void FinishCoding(j_compress_ptr cinfo) {
    const State::Coder& coder = static_cast<State*>(cinfo->client_data)->coder;
    CodedOutput out(cinfo);
    out.last(coder.pending, coder.pendingBits);
    out.save();
}

// Takes libjpeg's Huffman coder's place when the scan is the plain baseline one with tables
// that code every value.
bool TakeOverCoding(State& s) {
    jpeg_compress_struct& cinfo = s.cinfo;
    if (s.libraryCoder || cinfo.optimize_coding || cinfo.progressive_mode || cinfo.arith_code ||
        cinfo.restart_interval != 0 || cinfo.restart_in_rows != 0 || cinfo.scan_info != nullptr ||
        cinfo.data_precision != 8 || cinfo.num_components > MAX_COMPS_IN_SCAN) {
        return false;
    }
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const int dcTable = cinfo.comp_info[ci].dc_tbl_no;
        const int acTable = cinfo.comp_info[ci].ac_tbl_no;
        if (dcTable < 0 || dcTable >= NUM_HUFF_TBLS || acTable < 0 || acTable >= NUM_HUFF_TBLS) {
            return false;
        }
        const JHUFF_TBL* dcCounts = cinfo.dc_huff_tbl_ptrs[dcTable];
        const JHUFF_TBL* acCounts = cinfo.ac_huff_tbl_ptrs[acTable];
        auto& dc = s.coder.dc[static_cast<std::size_t>(dcTable)];
        auto& ac = s.coder.ac[static_cast<std::size_t>(acTable)];
        if (dcCounts == nullptr || acCounts == nullptr ||
            !jpeghuffman::MakeCodes(dcCounts->bits, dcCounts->huffval, dc) ||
            !jpeghuffman::MakeCodes(acCounts->bits, acCounts->huffval, ac) ||
            !jpeghuffman::CoversBaseline(dc, ac)) {
            return false;
        }
    }
    s.lumaAc = &s.coder.ac[static_cast<std::size_t>(cinfo.comp_info[0].ac_tbl_no)];
    return true;
}

// The libjpeg calls. Only plain data lives here, so that the error jump skips no destructor.
bool Encode(State& s, FILE* out) {
    jpeg_compress_struct& cinfo = s.cinfo;
    cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = OnError;
    s.errors.emit_message = OnMessage;
    cinfo.client_data = &s;
    if (setjmp(s.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&cinfo);
    s.created = true;
    s.libraryAccess = cinfo.mem->access_virt_barray;
    cinfo.mem->access_virt_barray = Access;
    s.out = out;
    s.destination.init_destination = StartOutput;
    s.destination.empty_output_buffer = EmptyOutput;
    s.destination.term_destination = FinishOutput;
    cinfo.dest = &s.destination;
    cinfo.image_width = s.settings.width;
    cinfo.image_height = s.settings.height;
    cinfo.input_components = s.settings.trueColour ? 3 : 1;
    cinfo.in_color_space = s.settings.trueColour ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults: for true colour YCbCr with 2 x 2 luma and 1 x 1 chroma sampling.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.settings.quality, TRUE);
    if (s.settings.xDpi != 0 || s.settings.yDpi != 0) {
        // A stated resolution goes into the JFIF header; a single value serves both axes.
        const std::uint32_t x = s.settings.xDpi != 0 ? s.settings.xDpi : s.settings.yDpi;
        const std::uint32_t y = s.settings.yDpi != 0 ? s.settings.yDpi : s.settings.xDpi;
        cinfo.density_unit = 1;
        cinfo.X_density = static_cast<UINT16>(std::min<std::uint32_t>(x, 65535));
        cinfo.Y_density = static_cast<UINT16>(std::min<std::uint32_t>(y, 65535));
    }
    if (cinfo.dct_method != JDCT_ISLOW ||
        cinfo.comp_info[0].v_samp_factor != s.lumaRowsPerBlockRow) {
        Stop(s, "the JPEG library's defaults are not the expected ones");
    }
    const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[cinfo.comp_info[0].quant_tbl_no];
    for (std::size_t i = 0; i < 64; ++i) {
        // The slow integer DCT leaves its results scaled up by 8.
        SetDivisor(s.divisors, i, std::uint32_t{table->quantval[i]} << 3);
    }
    s.ownCoder = TakeOverCoding(s);
    const std::uint64_t blockCount = std::uint64_t{s.lumaWidthInBlocks} * s.lumaHeightInBlocks;
    const auto v = static_cast<std::size_t>(s.lumaRowsPerBlockRow);
    const std::size_t groupBlocks = std::size_t{s.lumaWidthInBlocks} * v;
    if (s.ownCoder) {
        s.blockCodes.assign(groupBlocks, State::BlockCode{});
        // Not cleared: each block's bits are written before they are read.
        s.acWords.reset(new std::uint32_t[groupBlocks * jpeghuffman::kMaxAcWords]);
        s.codes.reset(blockCount);
        // A group's units: each block's DC bits (at most 16 + 11) and AC part, and the bits
        // pending from the group before. Not cleared, and only its start is used as a rule.
        const std::size_t unitBlocks = s.settings.trueColour
                                           ? std::size_t{(s.lumaWidthInBlocks + 1) / 2} * 6
                                           : std::size_t{s.lumaWidthInBlocks};
        s.coder.words.reset(new std::uint32_t[unitBlocks * (jpeghuffman::kMaxAcWords + 1) + 1]);
    } else {
        s.blocks.assign(groupBlocks * 64, 0);
        s.hasAc.assign(groupBlocks, false);
        for (std::size_t k = 0; k < v; ++k) {
            s.blockRows[k] = AsBlocks(s.blocks.data() + k * s.lumaWidthInBlocks * 64);
        }
        s.patterns.reset(blockCount);
        if (s.settings.trueColour) {
            s.zeroBlocks.assign((std::size_t{s.settings.width} + 15) / 16 * 64, 0);
            s.zeroRows.fill(AsBlocks(s.zeroBlocks.data()));
        }
    }
    for (int value = 0; value < 256; ++value) {
        std::array<std::uint8_t, 64> flat{};
        flat.fill(static_cast<std::uint8_t>(value));
        std::array<JCOEF, 64> block{};
        EncodeSamples(SampleRows{flat.data(), kBlock}, s.divisors, *s.bilevel, block.data());
        s.constantDc[static_cast<std::size_t>(value)] = block[0];
    }
    jpeg_write_coefficients(&cinfo, s.arrays.data());
    if (s.ownCoder) {
        s.coder.methods.start_pass = StartCoding;
        s.coder.methods.encode_mcu = RefuseUnit;
        s.coder.methods.finish_pass = FinishCoding;
        cinfo.entropy = &s.coder.methods;
        s.rows.start_pass = StartRows;
        s.rows.compress_data = CodeRows;
        cinfo.coef = &s.rows;
    }
    if (cinfo.comp_info[0].width_in_blocks != s.lumaWidthInBlocks ||
        cinfo.comp_info[0].height_in_blocks != s.lumaHeightInBlocks ||
        (!s.ownCoder && s.settings.trueColour &&
         cinfo.comp_info[1].width_in_blocks * 64 > s.zeroBlocks.size())) {
        Stop(s, "the JPEG library's block layout is not the expected one");
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

JpegWriter::JpegWriter() = default;

JpegWriter::~JpegWriter() {
    if (m_state && m_state->created) {
        jpeg_destroy_compress(&m_state->cinfo);
    }
}

std::uint64_t JpegWriter::bytesSoFar() const {
    if (!m_state || !m_state->outBuffer || m_state->destination.next_output_byte == nullptr) {
        return 0;
    }
    return m_state->flushed + static_cast<std::uint64_t>(m_state->destination.next_output_byte -
                                                         m_state->outBuffer.get());
}

bool JpegWriter::write(FILE* out, const Settings& settings, const RowSource& source) {
    if (m_state && m_state->created) {
        jpeg_destroy_compress(&m_state->cinfo);
    }
    m_state = std::make_unique<State>();
    State& s = *m_state;
    s.settings = settings;
    s.source = &source;
    s.bilevel = &BilevelRows();
    m_error.clear();
    m_sourceFailed = false;
    if (settings.width == 0 || settings.height == 0) {
        m_error = "the image is empty";
        return false;
    }

    s.lumaRowsPerBlockRow = settings.trueColour ? 2 : 1;
    s.lumaWidthInBlocks = (settings.width + 7) / 8;
    s.lumaHeightInBlocks = (settings.height + 7) / 8;
    s.sampleStride = std::size_t{s.lumaWidthInBlocks} * kBlock;
    const auto v = static_cast<std::size_t>(s.lumaRowsPerBlockRow);
    s.samples.assign(s.sampleStride * 8 * v, 0);
    s.libraryCoder = m_libraryCoder;
    // Not cleared: only what libjpeg wrote into it goes out.
    s.outBuffer.reset(new JOCTET[kOutputPiece]);
    for (std::size_t i = 0; i < s.tags.size(); ++i) {
        s.arrays[i] = reinterpret_cast<jvirt_barray_ptr>(&s.tags[i]);
    }

    if (!Encode(s, out)) {
        m_error = s.message;
        m_sourceFailed = s.sourceFailed;
        return false;
    }
    return true;
}

std::uint64_t JpegWriter::SmallestSize(std::uint32_t width, std::uint32_t height, bool trueColour) {
    const std::uint32_t unit = trueColour ? 16 : 8;
    const std::uint64_t units =
        std::uint64_t{(width + unit - 1) / unit} * ((height + unit - 1) / unit);
    const std::uint64_t bits = units * (trueColour ? 4 * 5 + 2 * 4 : 5);
    return bits / 8;
}
