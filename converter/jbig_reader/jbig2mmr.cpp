// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2mmr.h"

#include <array>
#include <vector>

namespace JbigReader::Jbig2 {
namespace {

// Decodes MMR-coded bitmap data (two-dimensional T.6 coding) into a bitmap whose rows start at 0.
// Compile-time tables map the next 13 bits to a run-length code, or the next 7 bits to a mode
// code. BitSource peeks at those bits, reading zeros past the end, and then skips the code's
// length. DecodeMmr walks the rows. It keeps the changing elements of the row above (the
// reference) and of the current row (the coding line). Each mode code moves the position a0 along
// the row and sets black pixels with FillBlack. At the end of each row the coding line becomes the
// next reference.
struct Code {
    std::uint16_t bits;
    std::uint8_t length;
    std::uint16_t run;
};

// Run-length codes of T.4: terminating codes (0-63), make-up codes (64-1728) and the
// extended make-up codes both colours share (1792-2560).
constexpr Code kWhite[] = {
    {0x35, 8, 0},     {0x07, 6, 1},     {0x07, 4, 2},     {0x08, 4, 3},     {0x0B, 4, 4},
    {0x0C, 4, 5},     {0x0E, 4, 6},     {0x0F, 4, 7},     {0x13, 5, 8},     {0x14, 5, 9},
    {0x07, 5, 10},    {0x08, 5, 11},    {0x08, 6, 12},    {0x03, 6, 13},    {0x34, 6, 14},
    {0x35, 6, 15},    {0x2A, 6, 16},    {0x2B, 6, 17},    {0x27, 7, 18},    {0x0C, 7, 19},
    {0x08, 7, 20},    {0x17, 7, 21},    {0x03, 7, 22},    {0x04, 7, 23},    {0x28, 7, 24},
    {0x2B, 7, 25},    {0x13, 7, 26},    {0x24, 7, 27},    {0x18, 7, 28},    {0x02, 8, 29},
    {0x03, 8, 30},    {0x1A, 8, 31},    {0x1B, 8, 32},    {0x12, 8, 33},    {0x13, 8, 34},
    {0x14, 8, 35},    {0x15, 8, 36},    {0x16, 8, 37},    {0x17, 8, 38},    {0x28, 8, 39},
    {0x29, 8, 40},    {0x2A, 8, 41},    {0x2B, 8, 42},    {0x2C, 8, 43},    {0x2D, 8, 44},
    {0x04, 8, 45},    {0x05, 8, 46},    {0x0A, 8, 47},    {0x0B, 8, 48},    {0x52, 8, 49},
    {0x53, 8, 50},    {0x54, 8, 51},    {0x55, 8, 52},    {0x24, 8, 53},    {0x25, 8, 54},
    {0x58, 8, 55},    {0x59, 8, 56},    {0x5A, 8, 57},    {0x5B, 8, 58},    {0x4A, 8, 59},
    {0x4B, 8, 60},    {0x32, 8, 61},    {0x33, 8, 62},    {0x34, 8, 63},    {0x1B, 5, 64},
    {0x12, 5, 128},   {0x17, 6, 192},   {0x37, 7, 256},   {0x36, 8, 320},   {0x37, 8, 384},
    {0x64, 8, 448},   {0x65, 8, 512},   {0x68, 8, 576},   {0x67, 8, 640},   {0xCC, 9, 704},
    {0xCD, 9, 768},   {0xD2, 9, 832},   {0xD3, 9, 896},   {0xD4, 9, 960},   {0xD5, 9, 1024},
    {0xD6, 9, 1088},  {0xD7, 9, 1152},  {0xD8, 9, 1216},  {0xD9, 9, 1280},  {0xDA, 9, 1344},
    {0xDB, 9, 1408},  {0x98, 9, 1472},  {0x99, 9, 1536},  {0x9A, 9, 1600},  {0x18, 6, 1664},
    {0x9B, 9, 1728},  {0x08, 11, 1792}, {0x0C, 11, 1856}, {0x0D, 11, 1920}, {0x12, 12, 1984},
    {0x13, 12, 2048}, {0x14, 12, 2112}, {0x15, 12, 2176}, {0x16, 12, 2240}, {0x17, 12, 2304},
    {0x1C, 12, 2368}, {0x1D, 12, 2432}, {0x1E, 12, 2496}, {0x1F, 12, 2560},
};

// Laid out like kWhite; its last 13 entries match white's, so the shared extended make-up codes
// decode in either colour.
constexpr Code kBlack[] = {
    {0x37, 10, 0},    {0x02, 3, 1},     {0x03, 2, 2},     {0x02, 2, 3},     {0x03, 3, 4},
    {0x03, 4, 5},     {0x02, 4, 6},     {0x03, 5, 7},     {0x05, 6, 8},     {0x04, 6, 9},
    {0x04, 7, 10},    {0x05, 7, 11},    {0x07, 7, 12},    {0x04, 8, 13},    {0x07, 8, 14},
    {0x18, 9, 15},    {0x17, 10, 16},   {0x18, 10, 17},   {0x08, 10, 18},   {0x67, 11, 19},
    {0x68, 11, 20},   {0x6C, 11, 21},   {0x37, 11, 22},   {0x28, 11, 23},   {0x17, 11, 24},
    {0x18, 11, 25},   {0xCA, 12, 26},   {0xCB, 12, 27},   {0xCC, 12, 28},   {0xCD, 12, 29},
    {0x68, 12, 30},   {0x69, 12, 31},   {0x6A, 12, 32},   {0x6B, 12, 33},   {0xD2, 12, 34},
    {0xD3, 12, 35},   {0xD4, 12, 36},   {0xD5, 12, 37},   {0xD6, 12, 38},   {0xD7, 12, 39},
    {0x6C, 12, 40},   {0x6D, 12, 41},   {0xDA, 12, 42},   {0xDB, 12, 43},   {0x54, 12, 44},
    {0x55, 12, 45},   {0x56, 12, 46},   {0x57, 12, 47},   {0x64, 12, 48},   {0x65, 12, 49},
    {0x52, 12, 50},   {0x53, 12, 51},   {0x24, 12, 52},   {0x37, 12, 53},   {0x38, 12, 54},
    {0x27, 12, 55},   {0x28, 12, 56},   {0x58, 12, 57},   {0x59, 12, 58},   {0x2B, 12, 59},
    {0x2C, 12, 60},   {0x5A, 12, 61},   {0x66, 12, 62},   {0x67, 12, 63},   {0x0F, 10, 64},
    {0xC8, 12, 128},  {0xC9, 12, 192},  {0x5B, 12, 256},  {0x33, 12, 320},  {0x34, 12, 384},
    {0x35, 12, 448},  {0x6C, 13, 512},  {0x6D, 13, 576},  {0x4A, 13, 640},  {0x4B, 13, 704},
    {0x4C, 13, 768},  {0x4D, 13, 832},  {0x72, 13, 896},  {0x73, 13, 960},  {0x74, 13, 1024},
    {0x75, 13, 1088}, {0x76, 13, 1152}, {0x77, 13, 1216}, {0x52, 13, 1280}, {0x53, 13, 1344},
    {0x54, 13, 1408}, {0x55, 13, 1472}, {0x5A, 13, 1536}, {0x5B, 13, 1600}, {0x64, 13, 1664},
    {0x65, 13, 1728}, {0x08, 11, 1792}, {0x0C, 11, 1856}, {0x0D, 11, 1920}, {0x12, 12, 1984},
    {0x13, 12, 2048}, {0x14, 12, 2112}, {0x15, 12, 2176}, {0x16, 12, 2240}, {0x17, 12, 2304},
    {0x1C, 12, 2368}, {0x1D, 12, 2432}, {0x1E, 12, 2496}, {0x1F, 12, 2560},
};

// A look-up of the next 13 bits: the run and the code's length (0: no such code).
struct RunEntry {
    std::uint16_t run = 0;
    std::uint8_t length = 0;
};
// The longest code in either table has 13 bits, so one peek always covers a whole code and each
// table has 8192 entries.
constexpr unsigned kRunBits = 13;
using RunTable = std::array<RunEntry, 1u << kRunBits>;

template <std::size_t N>
constexpr RunTable MakeRunTable(const Code (&codes)[N]) {
    RunTable table{};
    for (const Code& code : codes) {
        // A code fills the top `length` bits of the 13-bit index, and every index with that prefix
        // maps to it. For example, white {0x07, 4, 2} has spare 9 and first 3584, so indices 3584
        // to 4095 give run 2 with length 4.
        const unsigned spare = kRunBits - code.length;
        const unsigned first = static_cast<unsigned>(code.bits) << spare;
        for (unsigned i = 0; i < (1u << spare); ++i) {
            table[first + i] = RunEntry{code.run, code.length};
        }
    }
    // Indices no code fills keep length 0, which DecodeRun reports as an invalid code.
    return table;
}

// Made by the compiler: built at start-up they would cost every process that loads the
// reader, MMR or not.
constexpr RunTable kWhiteTable = MakeRunTable(kWhite);
constexpr RunTable kBlackTable = MakeRunTable(kBlack);

// Invalid is the enum's first value, so entries of kModeTable that no put call fills read as
// Invalid.
enum class Mode : std::uint8_t { Invalid, Pass, Horizontal, V0, VR1, VR2, VR3, VL1, VL2, VL3, Ext };

// The mode codes of T.6 by their next 7 bits.
constexpr std::array<std::pair<Mode, std::uint8_t>, 128> kModeTable = [] {
    std::array<std::pair<Mode, std::uint8_t>, 128> table{};
    auto put = [&](unsigned bits, unsigned length, Mode mode) {
        // Same prefix expansion at 7 bits: put(0x1, 1, V0) fills indices 64 to 127, and a 7-bit
        // code fills one entry.
        const unsigned spare = 7 - length;
        for (unsigned i = 0; i < (1u << spare); ++i) {
            table[(bits << spare) + i] = {mode, static_cast<std::uint8_t>(length)};
        }
    };
    put(0x1, 1, Mode::V0);
    put(0x3, 3, Mode::VR1);
    put(0x2, 3, Mode::VL1);
    put(0x1, 3, Mode::Horizontal);
    put(0x1, 4, Mode::Pass);
    put(0x3, 6, Mode::VR2);
    put(0x2, 6, Mode::VL2);
    put(0x3, 7, Mode::VR3);
    put(0x2, 7, Mode::VL3);
    put(0x1, 7, Mode::Ext);
    return table;
}();

class BitSource {
public:
    explicit BitSource(Bytes data) : m_data(data) {}
    // The next n (<= 24) bits without using them; 0 past the end.
    std::uint32_t peek(unsigned n) const {
        std::uint32_t value = 0;
        // Four bytes starting at the byte that holds m_bit give at least 25 usable bits after the
        // up to 7 bits already used in that byte, which is enough for n <= 24.
        const std::size_t byte = m_bit >> 3;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8) | (byte + i < m_data.size() ? m_data[byte + i] : 0u);
        }
        // Shifting left drops the used bits of the first byte, and shifting right keeps the top n.
        // For m_bit 10 and n 7: byte 1, shift left by 2, then right by 25.
        return (value << (m_bit & 7)) >> (32 - n);
    }
    void skip(unsigned n) { m_bit += n; }
    // pastEnd is true only once a skip has gone beyond the data, that is, a code was completed
    // with zero padding. atEnd is also true when the data is used exactly.
    bool pastEnd() const { return m_bit > m_data.size() * 8; }
    bool atEnd() const { return m_bit >= m_data.size() * 8; }
    std::size_t bytesUsed() const { return (m_bit + 7) / 8; }

private:
    Bytes m_data;
    std::size_t m_bit = 0;
};

// Sets pixels [from, to) to 1, most significant bit first in each byte. Whole bytes are written
// where aligned: from 3 to 20 sets bits 3 to 7 singly, byte 1 whole and 16 to 19 singly. It only
// sets bits, so the row must start at 0.
void FillBlack(std::uint8_t* row, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t x = from; x < to;) {
        if ((x & 7) == 0 && to - x >= 8) {
            row[x >> 3] = 0xff;
            x += 8;
        } else {
            row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
            ++x;
        }
    }
}

// One run of a colour: make-up codes then a terminating code.
std::uint32_t DecodeRun(BitSource& bits, bool black) {
    const RunTable& table = black ? kBlackTable : kWhiteTable;
    std::uint32_t total = 0;
    for (;;) {
        const RunEntry& entry = table[bits.peek(kRunBits)];
        if (entry.length == 0) {
            Damaged("an MMR-coded region holds an invalid run-length code");
        }
        bits.skip(entry.length);
        if (bits.pastEnd()) {
            Truncated("the MMR-coded data of a region ends before the region does");
        }
        total += entry.run;
        // Runs below 64 come from terminating codes and end the run; make-up codes loop for more.
        if (entry.run < 64) {
            return total;
        }
        // Each make-up code adds at most 2560, so checking after the addition keeps total within
        // 32 bits.
        if (total > 0x7fffffff) {
            Damaged("an MMR-coded region holds an endless run");
        }
    }
}

}  // namespace

std::size_t DecodeMmr(Bytes data, Bitmap& bitmap, Budget& budget) {
    const std::uint32_t width = bitmap.width();
    BitSource bits(data);
    // Covers both changing-element lists at the capacity reserved below, width + 4 entries each.
    const Charge lines(budget, 2 * (std::uint64_t{width} + 4) * sizeof(std::uint32_t),
                       "the lines of an MMR-coded region");
    // Changing elements of the reference and the coding line: positions where the colour
    // changes, white to black first; both end with width twice as sentinels.
    std::vector<std::uint32_t> reference{width, width};
    std::vector<std::uint32_t> coding;
    coding.reserve(std::size_t{width} + 4);
    reference.reserve(std::size_t{width} + 4);

    for (std::uint32_t y = 0; y < bitmap.height(); ++y) {
        // End of block: the rest of the region stays white.
        if (bits.peek(24) == 0x001001) {
            bits.skip(24);
            return bits.bytesUsed();
        }
        coding.clear();
        // -1 stands for the position before the first pixel. setTo and the horizontal start clamp
        // it to 0.
        std::int64_t a0 = -1;
        bool black = false;
        // Kept across the modes of one row, so each search for b1 resumes near the last one
        // instead of at the list's start.
        std::size_t i = 0;  // reference index near b1
        std::uint8_t* row = bitmap.row(y);
        // Even indices of reference are changes to black and odd ones changes to white. So while
        // a0's colour is white the search wants an even index, and while it is black an odd one.
        // It stops at the first sentinel when no change qualifies, making b1 = width.
        auto b1Index = [&] {
            // Steps back while the previous change lies right of a0; a0 can move left of b1, for
            // example after VL codes.
            while (i > 0 && reference[i - 1] > a0) {
                --i;
            }
            // b1: the first change right of a0 to the colour opposite a0's.
            while (reference[i] < width &&
                   (static_cast<std::int64_t>(reference[i]) <= a0 || ((i & 1) != 0) != black)) {
                ++i;
            }
            return i;
        };
        auto setTo = [&](std::uint32_t to) {
            // Paints only when the current colour is black; white needs nothing because the row
            // starts at 0.
            const std::uint32_t from = a0 < 0 ? 0 : static_cast<std::uint32_t>(a0);
            if (black && to > from) {
                FillBlack(row, from, to);
            }
        };
        while (a0 < static_cast<std::int64_t>(width)) {
            if (bits.atEnd()) {
                Truncated("the MMR-coded data of a region ends before the region does");
            }
            const auto [mode, length] = kModeTable[bits.peek(7)];
            if (mode == Mode::Invalid) {
                Damaged("an MMR-coded region holds an invalid mode code");
            }
            if (mode == Mode::Ext) {
                Unsupported("uncompressed mode in MMR-coded data");
            }
            bits.skip(length);
            if (bits.pastEnd()) {
                Truncated("the MMR-coded data of a region ends before the region does");
            }
            const std::size_t b = b1Index();
            const std::uint32_t b1 = reference[b];
            // b2 is the change after b1, or width when b1 is already at the edge.
            const std::uint32_t b2 = b1 < width ? reference[b + 1] : width;
            // Pass: a0 jumps to b2 in the same colour and records no change on the coding line.
            if (mode == Mode::Pass) {
                setTo(b2);
                a0 = b2;
                continue;
            }
            if (mode == Mode::Horizontal) {
                // Horizontal: one run in the current colour, then one in the other, so the colour
                // is unchanged afterwards. From a0 = -1 white, runs 5 and 3 give a1 = 5 and a2 =
                // 8, paint pixels 5 to 7, push 5 and 8, and set a0 to 8.
                const std::uint32_t start = a0 < 0 ? 0 : static_cast<std::uint32_t>(a0);
                const std::uint32_t run1 = DecodeRun(bits, black);
                const std::uint32_t run2 = DecodeRun(bits, !black);
                // Runs are clamped at the row's end so damaged runs cannot write beyond the row.
                const std::uint64_t a1 =
                    std::min<std::uint64_t>(std::uint64_t{start} + run1, width);
                const std::uint64_t a2 = std::min<std::uint64_t>(a1 + run2, width);
                if (black) {
                    FillBlack(row, start, static_cast<std::uint32_t>(a1));
                } else {
                    FillBlack(row, static_cast<std::uint32_t>(a1), static_cast<std::uint32_t>(a2));
                }
                coding.push_back(static_cast<std::uint32_t>(a1));
                coding.push_back(static_cast<std::uint32_t>(a2));
                a0 = static_cast<std::int64_t>(a2);
                continue;
            }
            int delta = 0;
            switch (mode) {
                case Mode::VR1:
                    delta = 1;
                    break;
                case Mode::VR2:
                    delta = 2;
                    break;
                case Mode::VR3:
                    delta = 3;
                    break;
                case Mode::VL1:
                    delta = -1;
                    break;
                case Mode::VL2:
                    delta = -2;
                    break;
                case Mode::VL3:
                    delta = -3;
                    break;
                default:
                    break;
            }
            // Vertical modes: V0 keeps delta 0 through the default case. With b1 = 10, VL2 gives
            // a1 = 8.
            const std::int64_t a1 = std::int64_t{b1} + delta;
            // a1 equal to width is allowed and ends the row; a1 before a0 would move backwards.
            if (a1 < 0 || a1 > width || a1 < a0) {
                Damaged("an MMR-coded region places a change outside its row");
            }
            setTo(static_cast<std::uint32_t>(a1));
            coding.push_back(static_cast<std::uint32_t>(a1));
            a0 = a1;
            // Each vertical mode is one change, so the colour flips.
            black = !black;
        }
        // Changes at the right edge say nothing; drop them so the list stays alternating.
        while (!coding.empty() && coding.back() >= width) {
            coding.pop_back();
        }
        // Two sentinels let the next row read b1 and b2 past its last real change.
        coding.push_back(width);
        coding.push_back(width);
        std::swap(reference, coding);
    }
    // An end-of-block code after the last row is consumed so the returned count includes it.
    if (bits.peek(24) == 0x001001) {
        bits.skip(24);
    }
    // Keeps the count within data.
    return std::min(bits.bytesUsed(), data.size());
}

}  // namespace JbigReader::Jbig2
