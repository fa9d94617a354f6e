// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/converter/support/jbig2writer.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// The MQ coder's probability estimates: Qe, next index after an MPS, after an LPS, and
// whether an LPS swaps the MPS.
struct QeEntry {
    std::uint16_t qe;
    std::uint8_t nmps;
    std::uint8_t nlps;
    bool swap;
};

// Indexed by Contexts::index, which starts at 0 for every context; every nmps and nlps entry is
// below 47, so a context never leaves the table.
constexpr std::array<QeEntry, 47> kQe = {{
    {0x5601, 1, 1, true},    {0x3401, 2, 6, false},   {0x1801, 3, 9, false},
    {0x0AC1, 4, 12, false},  {0x0521, 5, 29, false},  {0x0221, 38, 33, false},
    {0x5601, 7, 6, true},    {0x5401, 8, 14, false},  {0x4801, 9, 14, false},
    {0x3801, 10, 14, false}, {0x3001, 11, 17, false}, {0x2401, 12, 18, false},
    {0x1C01, 13, 20, false}, {0x1601, 29, 21, false}, {0x5601, 15, 14, true},
    {0x5401, 16, 14, false}, {0x5101, 17, 15, false}, {0x4801, 18, 16, false},
    {0x3801, 19, 17, false}, {0x3401, 20, 18, false}, {0x3001, 21, 19, false},
    {0x2801, 22, 19, false}, {0x2401, 23, 20, false}, {0x2201, 24, 21, false},
    {0x1C01, 25, 22, false}, {0x1801, 26, 23, false}, {0x1601, 27, 24, false},
    {0x1401, 28, 25, false}, {0x1201, 29, 26, false}, {0x1101, 30, 27, false},
    {0x0AC1, 31, 28, false}, {0x09C1, 32, 29, false}, {0x08A1, 33, 30, false},
    {0x0521, 34, 31, false}, {0x0441, 35, 32, false}, {0x02A1, 36, 33, false},
    {0x0221, 37, 34, false}, {0x0141, 38, 35, false}, {0x0111, 39, 36, false},
    {0x0085, 40, 37, false}, {0x0049, 41, 38, false}, {0x0025, 42, 39, false},
    {0x0015, 43, 40, false}, {0x0009, 44, 41, false}, {0x0005, 45, 42, false},
    {0x0001, 45, 43, false}, {0x5601, 46, 46, false},
}};

// The states of a set of contexts of the coder.
struct Contexts {
    // Every context starts at table index 0 with MPS 0; index and mps are parallel vectors, one
    // entry per context number, so count must exceed the largest context number coded with them.
    explicit Contexts(std::size_t count) : index(count, 0), mps(count, 0) {}
    std::vector<std::uint8_t> index;
    std::vector<std::uint8_t> mps;
};

// The MQ arithmetic encoder: encode() narrows the interval for each bit and renormalises,
// byteOut() moves finished bits into B with carry handling and bit stuffing, and finish() flushes
// and closes with the end marker; one instance codes one run of coded data, ended by finish().
class MqEncoder {
public:
    // The context state is taken by reference, so index and mps change in place and the next bit
    // coded in the same context sees the new estimate.
    void encode(Contexts& contexts, std::size_t context, unsigned bit) {
        std::uint8_t& index = contexts.index[context];
        std::uint8_t& mps = contexts.mps[context];
        const QeEntry& entry = kQe[index];
        m_a -= entry.qe;
        if (bit == mps) {
            // An MPS that leaves A with its top bit set needs no renormalisation and no state
            // change: C moves past the lower Qe part and the index stays.
            if (m_a & 0x8000) {
                m_c += entry.qe;
                return;
            }
            // Conditional exchange: when the MPS part A has become smaller than Qe, the MPS takes
            // the lower Qe part instead, C unchanged, so the larger part always goes to the more
            // probable symbol.
            if (m_a < entry.qe) {
                m_a = entry.qe;
            } else {
                m_c += entry.qe;
            }
            index = entry.nmps;
        } else {
            // The LPS normally takes the lower Qe part (A = Qe); if A is the smaller one, the
            // parts are exchanged: C moves past the lower Qe part and the LPS keeps A.
            if (m_a < entry.qe) {
                m_c += entry.qe;
            } else {
                m_a = entry.qe;
            }
            if (entry.swap) {
                mps = static_cast<std::uint8_t>(1 - mps);
            }
            index = entry.nlps;
        }
        // At least one shift always happens: every path that reaches here leaves A below 0x8000,
        // having lost its top bit or been set to a Qe of at most 0x5601. Each shift counts CT
        // down, and at zero byteOut() takes a byte from C.
        do {
            m_a <<= 1;
            m_c <<= 1;
            if (--m_ct == 0) {
                byteOut();
            }
        } while ((m_a & 0x8000) == 0);
    }

    // Flushes the coder and appends the 0xFF 0xAC end marker.
    std::vector<std::uint8_t> finish() {
        // The final value is picked inside [C, C + A): C | 0xffff sets the low 16 bits, and if
        // that reaches the top, taking 0x8000 off stays inside because A is at least 0x8000 after
        // renormalisation.
        const std::uint32_t top = m_c + m_a;
        m_c |= 0xffff;
        if (m_c >= top) {
            m_c -= 0x8000;
        }
        // The two shifts and byteOut() calls push the remaining bits of C into bytes.
        m_c <<= m_ct;
        byteOut();
        m_c <<= m_ct;
        byteOut();
        emit();
        // The last B goes out, then 0xFF unless B already was one, so the result always ends 0xFF
        // 0xAC.
        if (m_b != 0xff) {
            m_b = 0xff;
            emit();
        }
        m_out.push_back(0xac);
        // Returns the buffer by value; nothing resets the coder afterwards.
        return m_out;
    }

private:
    // B is the byte being built; it reaches the output only when the next one starts, since
    // a carry may still change it. The first B stands before the data and is never written.
    void emit() {
        if (m_started) {
            m_out.push_back(m_b);
        }
        m_started = true;
    }

    // Three cases in this order: after a 0xFF, B takes only 7 bits (C >> 20) and CT becomes 7,
    // which keeps the byte after a 0xFF at or below 0x7F; otherwise a carry in C is added to B
    // first; otherwise B takes the next 8 bits.
    void byteOut() {
        if (m_b == 0xff) {
            emit();
            m_b = static_cast<std::uint8_t>(m_c >> 20);
            m_c &= 0xfffff;
            m_ct = 7;
            return;
        }
        // Bit 27 of C is a carry into the byte already in B, e.g. 0x3A becomes 0x3B. If the carry
        // turns B into 0xFF, the carry bit is cleared and the 7-bit path follows as after any
        // 0xFF.
        if (m_c >= 0x8000000) {
            ++m_b;
            if (m_b == 0xff) {
                m_c &= 0x7ffffff;
                emit();
                m_b = static_cast<std::uint8_t>(m_c >> 20);
                m_c &= 0xfffff;
                m_ct = 7;
                return;
            }
        }
        emit();
        // The cast to 8 bits drops the carry bit that was already added to B.
        m_b = static_cast<std::uint8_t>(m_c >> 19);
        m_c &= 0x7ffff;
        m_ct = 8;
    }

    // A starts at 0x8000; CT at 12 delays the first byteOut() by twelve shifts.
    std::uint32_t m_a = 0x8000;
    std::uint32_t m_c = 0;
    int m_ct = 12;
    std::uint8_t m_b = 0;
    // False until the first emit(), which drops the initial B.
    bool m_started = false;
    std::vector<std::uint8_t> m_out;
};

// Writes value as four big-endian bytes, most significant first.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// One segment before layout: its type number, page association and the data part whose length goes
// into the header.
struct Segment {
    std::uint8_t type = 0;
    std::uint32_t page = 0;
    std::vector<std::uint8_t> data;
};

// Header in its short form: segment number, a flags byte with the type and 0x40 when the page
// number needs four bytes, a zero referred-to byte, the page in one or four bytes, then the data
// length. Example: page 300 writes type | 0x40 and four page bytes; page 1 writes one byte.
void PutHeader(std::vector<std::uint8_t>& out, std::uint32_t number, const Segment& segment) {
    Put32(out, number);
    const bool widePage = segment.page > 255;
    out.push_back(static_cast<std::uint8_t>(segment.type | (widePage ? 0x40 : 0)));
    out.push_back(0);  // no referred-to segments
    if (widePage) {
        Put32(out, segment.page);
    } else {
        out.push_back(static_cast<std::uint8_t>(segment.page));
    }
    Put32(out, static_cast<std::uint32_t>(segment.data.size()));
}

}  // namespace

// Writes the header and copies data right behind it; the Segment is built only so PutHeader can
// read its type, page and length.
void AppendJbig2Segment(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint8_t type,
                        std::uint32_t page, const std::vector<std::uint8_t>& data) {
    const Segment segment{type, page, data};
    PutHeader(out, number, segment);
    out.insert(out.end(), data.begin(), data.end());
}

// Codes bitmap as one generic region: template 0 with the nominal adaptive pixels, no typical
// prediction, 65536 contexts for the 16-bit context, pixels outside the bitmap read as 0. Example:
// at (0, 0) every neighbour is outside, so the context is 0.
std::vector<std::uint8_t> EncodeGenericRegion(const Bitmap& bitmap) {
    MqEncoder coder;
    Contexts contexts(1 << 16);
    auto pixel = [&](std::int64_t x, std::int64_t y) -> unsigned {
        if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) {
            return 0;
        }
        return bitmap.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) ? 1 : 0;
    };
    for (std::int64_t y = 0; y < bitmap.height; ++y) {
        for (std::int64_t x = 0; x < bitmap.width; ++x) {
            // Template 0 with the nominal adaptive pixels (3,-1) (-3,-1) (2,-2) (-2,-2).
            const unsigned context =
                pixel(x - 1, y) | pixel(x - 2, y) << 1 | pixel(x - 3, y) << 2 |
                pixel(x - 4, y) << 3 | pixel(x + 3, y - 1) << 4 | pixel(x + 2, y - 1) << 5 |
                pixel(x + 1, y - 1) << 6 | pixel(x, y - 1) << 7 | pixel(x - 1, y - 1) << 8 |
                pixel(x - 2, y - 1) << 9 | pixel(x - 3, y - 1) << 10 | pixel(x + 2, y - 2) << 11 |
                pixel(x + 1, y - 2) << 12 | pixel(x, y - 2) << 13 | pixel(x - 1, y - 2) << 14 |
                pixel(x - 2, y - 2) << 15;
            // Raster order, left to right and top to bottom, so every template pixel is already
            // coded when it is read.
            coder.encode(contexts, context, pixel(x, y));
        }
    }
    return coder.finish();
}

// Builds one list of segments, numbered from 0 in list order, then lays them out: with
// randomAccess every header first and then every data part, otherwise each header followed by its
// data. Page numbers are the page index plus 1.
std::vector<std::uint8_t> WriteJbig2(const std::vector<Jbig2Page>& pages,
                                     const Jbig2WriterOptions& options) {
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Jbig2Page& page = pages[i];
        const auto number = static_cast<std::uint32_t>(i + 1);
        // Page information (type 48): width, the height or 0xffffffff when striped, resolutions,
        // flags, then the 16-bit striping field.
        Segment info{48, number, {}};
        Put32(info.data, page.bitmap.width);
        Put32(info.data, page.striped ? 0xffffffffu : page.bitmap.height);
        Put32(info.data, page.xPerMetre);
        Put32(info.data, page.yPerMetre);
        info.data.push_back(0x01);  // eventually lossless, default pixel white, OR
        // Striping field: bit 15 marks striping, the low 15 bits the maximum stripe size, clamped
        // to 0x7fff. Example: a striped page of 40000 rows writes 0xff and 0xff (0x80 | 0x7f, then
        // 0xff).
        const std::uint32_t stripe =
            page.striped ? std::min<std::uint32_t>(page.bitmap.height, 0x7fff) : 0;
        info.data.push_back(static_cast<std::uint8_t>((page.striped ? 0x80 : 0) | (stripe >> 8)));
        info.data.push_back(static_cast<std::uint8_t>(stripe));
        segments.push_back(info);

        // Immediate lossless generic region (type 39) over the whole page at (0, 0); its adaptive
        // pixel bytes are the nominal ones that EncodeGenericRegion uses.
        Segment region{39, number, {}};
        Put32(region.data, page.bitmap.width);
        Put32(region.data, page.bitmap.height);
        Put32(region.data, 0);
        Put32(region.data, 0);
        region.data.push_back(0);  // combination: OR
        region.data.push_back(0);  // arithmetic, template 0, no typical prediction
        for (const int at : {3, -1, -3, -1, 2, -2, -2, -2}) {
            region.data.push_back(static_cast<std::uint8_t>(at));
        }
        const std::vector<std::uint8_t> coded = EncodeGenericRegion(page.bitmap);
        // Clamped, so dropping more bytes than were coded keeps none instead of wrapping. Example:
        // 10 coded bytes keep 6 with 4 dropped and 0 with 12 dropped.
        const std::size_t kept = coded.size() - std::min(coded.size(), page.codedBytesDropped);
        region.data.insert(region.data.end(), coded.begin(),
                           coded.begin() + static_cast<std::ptrdiff_t>(kept));
        segments.push_back(region);

        // End of stripe (type 50) names the last row, height - 1, as the end of the page's only
        // stripe.
        if (page.striped) {
            Segment stripeEnd{50, number, {}};
            Put32(stripeEnd.data, page.bitmap.height - 1);
            segments.push_back(stripeEnd);
        }
        if (options.endOfPage) {
            segments.push_back(Segment{49, number, {}});
        }
    }
    // An end-of-file segment is written only together with a file header.
    if (options.endOfFile && options.fileHeader) {
        segments.push_back(Segment{51, 0, {}});
    }

    std::vector<std::uint8_t> out;
    if (options.fileHeader) {
        // The 8-byte file ID, then the flags byte and the 32-bit page count.
        out = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a};
        out.push_back(options.randomAccess ? 0x00 : 0x01);  // page count known
        Put32(out, static_cast<std::uint32_t>(pages.size()));
    }
    // Random access: all headers in a row, numbered from 0, and the data parts after them in the
    // same order.
    if (options.randomAccess) {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            PutHeader(out, static_cast<std::uint32_t>(i), segments[i]);
        }
        for (const Segment& segment : segments) {
            out.insert(out.end(), segment.data.begin(), segment.data.end());
        }
        return out;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        AppendJbig2Segment(out, static_cast<std::uint32_t>(i), segments[i].type, segments[i].page,
                           segments[i].data);
    }
    return out;
}

namespace Jbig2Make {
namespace {

// 1 for a nonzero pixel inside the bitmap, 0 for white or any coordinate outside it, so templates
// see a white border.
int PixelAt(const Bitmap& bitmap, std::int64_t x, std::int64_t y) {
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) {
        return 0;
    }
    return bitmap.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) ? 1 : 0;
}

// Two bytes big-endian; bits above the low 16 are dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Region segment information, 17 bytes: width, height, x and y as 32-bit big-endian values, then
// the combination operator byte. The offsets patched further down count on this size.
void PutRegionInfo(std::vector<std::uint8_t>& out, std::uint32_t width, std::uint32_t height,
                   const Placement& at) {
    Put32(out, width);
    Put32(out, height);
    Put32(out, at.x);
    Put32(out, at.y);
    out.push_back(at.op);
}

// The integer coding procedure, the mirror of the decoder's (A.2); no value is OOB.
void EncodeInteger(MqEncoder& coder, Contexts& contexts, std::optional<std::int64_t> value) {
    // prev is the context: it starts at 1 and collects the bits coded so far; from 256 on it keeps
    // its last 8 bits with bit 8 set, staying within 512 contexts. Example: prev 300 with bit 1
    // becomes (601 & 511) | 256 = 345.
    unsigned prev = 1;
    auto bit = [&](unsigned d) {
        coder.encode(contexts, prev, d);
        prev = prev < 256 ? (prev << 1) | d : (((prev << 1) | d) & 511) | 256;
    };
    auto bits = [&](std::uint64_t v, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bit(static_cast<unsigned>((v >> i) & 1));
        }
    };
    // OOB is coded as negative zero: sign 1, prefix 0, two zero bits; a real 0 has sign 0, so the
    // two never clash.
    if (!value) {
        bit(1);
        bit(0);
        bits(0, 2);
        return;
    }
    const std::int64_t v = *value;
    const auto m = static_cast<std::uint64_t>(v < 0 ? -v : v);
    // Sign first, then a prefix of ones ended by a zero (or five ones for the last range) choosing
    // the range, then the offset from its start. Example: 25 codes 0, then 1 1 0, then 25 - 20 = 5
    // as 000101.
    bit(v < 0 ? 1 : 0);
    if (m < 4) {
        bit(0);
        bits(m, 2);
    } else if (m < 20) {
        bit(1), bit(0);
        bits(m - 4, 4);
    } else if (m < 84) {
        bit(1), bit(1), bit(0);
        bits(m - 20, 6);
    } else if (m < 340) {
        bit(1), bit(1), bit(1), bit(0);
        bits(m - 84, 8);
    } else if (m < 4436) {
        bit(1), bit(1), bit(1), bit(1), bit(0);
        bits(m - 340, 12);
    } else {
        bit(1), bit(1), bit(1), bit(1), bit(1);
        bits(m - 4436, 32);
    }
}

// Codes id in length bits, most significant first; prev starts at 1 and gains one bit each step,
// so contexts reach at most 2^(length+1) - 1. Example: length 2, id 2 codes 1 in context 1 and 0
// in context 3. Length 0 codes nothing.
void EncodeIaid(MqEncoder& coder, Contexts& contexts, unsigned length, std::uint32_t id) {
    std::size_t prev = 1;
    for (unsigned i = 0; i < length; ++i) {
        const unsigned bit = (id >> (length - 1 - i)) & 1;
        coder.encode(contexts, prev, bit);
        prev = (prev << 1) | bit;
    }
}

// Smallest length with 2^length at least symbols: 0 for zero or one symbol, 2 for three or four, 3
// for five.
unsigned CodeLength(std::size_t symbols) {
    unsigned length = 0;
    while ((std::size_t{1} << length) < symbols) {
        ++length;
    }
    return length;
}

// Nominal adaptive pixel offsets as x, y pairs: four pairs for template 0, one for template 1, and
// (2, -1) for any other template.
std::vector<int> NominalAt(int gbTemplate) {
    if (gbTemplate == 0) {
        return {3, -1, -3, -1, 2, -2, -2, -2};
    }
    return gbTemplate == 1 ? std::vector<int>{3, -1} : std::vector<int>{2, -1};
}

// The context of a pixel in each template, the pixels in the order the templates give them.
unsigned GenericContext(const Bitmap& b, int t, const std::vector<int>& at, std::int64_t x,
                        std::int64_t y) {
    // p reads relative to (x, y); a(k) reads adaptive pixel k from the pairs in at, which needs 8
    // entries for template 0 and at least 2 for the others.
    auto p = [&](std::int64_t dx, std::int64_t dy) {
        return static_cast<unsigned>(PixelAt(b, x + dx, y + dy));
    };
    auto a = [&](std::size_t k) { return p(at[2 * k], at[2 * k + 1]); };
    // Results are 16 bits wide for template 0, 13 for template 1, and 10 for template 2 and any
    // other; with nominal at, template 0 gives the same value as EncodeGenericRegion.
    switch (t) {
        case 0:
            return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | a(0) << 4 |
                   p(2, -1) << 5 | p(1, -1) << 6 | p(0, -1) << 7 | p(-1, -1) << 8 | p(-2, -1) << 9 |
                   a(1) << 10 | a(2) << 11 | p(1, -2) << 12 | p(0, -2) << 13 | p(-1, -2) << 14 |
                   a(3) << 15;
        case 1:
            return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | a(0) << 3 | p(2, -1) << 4 |
                   p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(2, -2) << 9 |
                   p(1, -2) << 10 | p(0, -2) << 11 | p(-1, -2) << 12;
        case 2:
            return p(-1, 0) | p(-2, 0) << 1 | a(0) << 2 | p(1, -1) << 3 | p(0, -1) << 4 |
                   p(-1, -1) << 5 | p(-2, -1) << 6 | p(1, -2) << 7 | p(0, -2) << 8 | p(-1, -2) << 9;
        default:
            return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | a(0) << 4 |
                   p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(-3, -1) << 9;
    }
}

// Context numbers, indexed by template, under which each row's typical-prediction flag is coded;
// they share the context set with the pixels.
constexpr unsigned kTypicalContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// Codes into a coder and context set owned by the caller, so several bitmaps (dictionary symbols,
// halftone planes) share one adaptive state. A pixel whose skip bit is set is not coded.
void EncodeGenericInto(MqEncoder& coder, Contexts& contexts, const Bitmap& bitmap, int t,
                       std::vector<int> at, bool tpgdon, const Bitmap* skip = nullptr) {
    if (at.empty()) {
        at = NominalAt(t);
    }
    // A blank bitmap has context 0 everywhere; large ones are coded quickly that way.
    const bool blank = std::all_of(bitmap.pixels.begin(), bitmap.pixels.end(),
                                   [](std::uint8_t p) { return p == 0; });
    // ltp holds whether the previous row was typical; each row codes typical XOR ltp, so a run of
    // typical rows costs one change flag. Example: rows typical, typical, not, typical code 1, 0,
    // 1, 1.
    unsigned ltp = 0;
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        if (tpgdon) {
            unsigned typical = 1;
            for (std::uint32_t x = 0; x < bitmap.width && typical; ++x) {
                // A row is typical when it equals the row above; above row 0 everything reads
                // white.
                typical = PixelAt(bitmap, x, y) == PixelAt(bitmap, x, std::int64_t{y} - 1);
            }
            coder.encode(contexts, kTypicalContext[t], typical ^ ltp);
            ltp = typical;
            // A typical row's pixels are not coded at all.
            if (ltp) {
                continue;
            }
        }
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            if (skip != nullptr && skip->at(x, y)) {
                continue;
            }
            // In a blank bitmap every neighbour is 0, so 0 is what GenericContext would return
            // anyway.
            coder.encode(contexts, blank ? 0 : GenericContext(bitmap, t, at, x, y),
                         static_cast<unsigned>(PixelAt(bitmap, x, y)));
        }
    }
}

// p reads the target around (x, y); q reads the reference shifted by (dx, dy), so target (x, y)
// lines up with reference (x - dx, y - dy). Template 0 gives 13 bits using at[0..1] in the target
// and at[2..3] in the reference; template 1 gives 10 bits and ignores at.
unsigned RefinementContext(const Bitmap& b, const Bitmap& r, int t, const std::vector<int>& at,
                           std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy) {
    auto p = [&](std::int64_t i, std::int64_t j) {
        return static_cast<unsigned>(PixelAt(b, x + i, y + j));
    };
    auto q = [&](std::int64_t i, std::int64_t j) {
        return static_cast<unsigned>(PixelAt(r, x - dx + i, y - dy + j));
    };
    if (t == 0) {
        return p(-1, 0) | p(1, -1) << 1 | p(0, -1) << 2 | p(at[0], at[1]) << 3 | q(1, 1) << 4 |
               q(0, 1) << 5 | q(-1, 1) << 6 | q(1, 0) << 7 | q(0, 0) << 8 | q(-1, 0) << 9 |
               q(1, -1) << 10 | q(0, -1) << 11 | q(at[2], at[3]) << 12;
    }
    return p(-1, 0) | p(1, -1) << 1 | p(0, -1) << 2 | p(-1, -1) << 3 | q(1, 1) << 4 | q(0, 1) << 5 |
           q(1, 0) << 6 | q(0, 0) << 7 | q(-1, 0) << 8 | q(0, -1) << 9;
}

// The reference's value where its 3 x 3 neighbourhood is one colour, else -1.
int Uniform(const Bitmap& r, std::int64_t x, std::int64_t y) {
    // Outside pixels read 0, so a neighbourhood crossing the reference's edge is uniform only when
    // white.
    const int m = PixelAt(r, x, y);
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            if (PixelAt(r, x + i, y + j) != m) {
                return -1;
            }
        }
    }
    return m;
}

// Codes target against reference offset by (dx, dy) into the caller's contexts. With tpgron each
// row first codes whether it is typical, XOR the previous row's answer; a row is typical when the
// target matches the reference wherever the reference's 3 x 3 neighbourhood is uniform.
void EncodeRefinementInto(MqEncoder& coder, Contexts& contexts, const Bitmap& target,
                          const Bitmap& reference, std::int64_t dx, std::int64_t dy, int t,
                          const std::vector<int>& at, bool tpgron) {
    unsigned ltp = 0;
    for (std::uint32_t y = 0; y < target.height; ++y) {
        if (tpgron) {
            unsigned typical = 1;
            for (std::uint32_t x = 0; x < target.width && typical; ++x) {
                const int u = Uniform(reference, x - dx, std::int64_t{y} - dy);
                typical = u < 0 || u == PixelAt(target, x, y);
            }
            // The flag's fixed context differs by template and lies in the same set as the pixel
            // contexts.
            coder.encode(contexts, t == 0 ? 0x100 : 0x080, typical ^ ltp);
            ltp = typical;
        }
        for (std::uint32_t x = 0; x < target.width; ++x) {
            // In a typical row only the pixels with a uniform reference neighbourhood are left
            // out; the rest are still coded, unlike typical rows of a generic region. Without
            // tpgron ltp stays 0 and every pixel is coded.
            if (ltp && Uniform(reference, x - dx, std::int64_t{y} - dy) >= 0) {
                continue;
            }
            coder.encode(contexts, RefinementContext(target, reference, t, at, x, y, dx, dy),
                         static_cast<unsigned>(PixelAt(target, x, y)));
        }
    }
}

// The integer coders of a text region.
struct TextCoders {
    // One 512-context set per integer procedure, matching EncodeInteger's 9-bit context, and an
    // IAID set of 2 << codeLength contexts, the most EncodeIaid reaches. Example: codeLength 3
    // gives 16.
    explicit TextCoders(unsigned codeLength)
        : length(codeLength), iaid(std::size_t{2} << codeLength) {}
    unsigned length;
    Contexts iadt{512}, iafs{512}, iads{512}, iait{512}, iari{512};
    Contexts iardw{512}, iardh{512}, iardx{512}, iardy{512};
    Contexts iaid;
};

// Each instance gets a T coordinate and an S range, is grouped into strips of 2^log2Strips rows
// and sorted, then coded strip by strip: strip delta, S deltas, T within the strip, symbol id and,
// for refined ones, the refinement. Coders are passed in so a symbol dictionary keeps them across
// its aggregates.
void EncodeTextInto(MqEncoder& coder, TextCoders& c, Contexts& refinement,
                    const std::vector<const Bitmap*>& symbols,
                    const std::vector<TextInstance>& instances, const TextOptions& o) {
    const std::int64_t strips = std::int64_t{1} << o.log2Strips;
    const bool right = o.corner == kTopRight || o.corner == kBottomRight;
    const bool bottom = o.corner == kBottomLeft || o.corner == kBottomRight;
    struct Placed {
        const TextInstance* instance;
        std::int64_t t, stripT, left, right;
    };
    std::vector<Placed> placed;
    for (const TextInstance& i : instances) {
        // A refined instance takes its target's size, not its symbol's, for its S range and T.
        const Bitmap& b = i.refined ? i.target : *symbols.at(i.symbol);
        const std::int64_t w = b.width;
        const std::int64_t h = b.height;
        Placed p{&i, 0, 0, 0, 0};
        // Untransposed, T is y (the bottom row for bottom corners) and S runs along x; transposed,
        // x and y swap roles and right corners take the last column.
        if (!o.transposed) {
            p.t = bottom ? i.y + h - 1 : i.y;
            p.left = i.x;
            p.right = i.x + w - 1;
        } else {
            p.t = right ? i.x + w - 1 : i.x;
            p.left = i.y;
            p.right = i.y + h - 1;
        }
        // Rounds T down to a multiple of strips, negatives too. Example: strips 4 maps T -1 to -4
        // and T 5 to 4.
        p.stripT = (p.t >= 0 ? p.t / strips : -((-p.t + strips - 1) / strips)) * strips;
        placed.push_back(p);
    }
    // Stable, so instances with equal strip and left edge keep their input order.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.stripT != b.stripT ? a.stripT < b.stripT : a.left < b.left;
    });
    // The initial strip value, coded as 0 so stripT starts at 0.
    EncodeInteger(coder, c.iadt, 0);
    std::int64_t stripT = 0;
    std::int64_t firstS = 0;
    for (std::size_t k = 0; k < placed.size();) {
        const std::int64_t strip = placed[k].stripT;
        // Strip starts are multiples of strips, so the division is exact. Example: strips 4, from
        // 0 to 8 codes 2.
        EncodeInteger(coder, c.iadt, (strip - stripT) / strips);
        stripT = strip;
        std::int64_t previousRight = 0;
        for (bool first = true; k < placed.size() && placed[k].stripT == strip; ++k) {
            const Placed& p = placed[k];
            if (first) {
                // The first instance of a strip codes its left edge relative to the first instance
                // of the previous strip, starting from 0.
                EncodeInteger(coder, c.iafs, p.left - firstS);
                firstS = p.left;
                first = false;
            } else {
                // Later instances code the gap from the previous right edge less dsOffset.
                // Example: right edge 19, next left edge 20, dsOffset 0 codes 1.
                EncodeInteger(coder, c.iads, p.left - previousRight - o.dsOffset);
            }
            // T within the strip is coded only for strips of more than one row; otherwise it is
            // always 0.
            if (strips > 1) {
                EncodeInteger(coder, c.iait, p.t - strip);
            }
            EncodeIaid(coder, c.iaid, c.length, p.instance->symbol);
            // The refinement flag is coded only when the region allows refinement.
            if (o.refine) {
                EncodeInteger(coder, c.iari, p.instance->refined ? 1 : 0);
            }
            if (p.instance->refined) {
                const Bitmap& symbol = *symbols.at(p.instance->symbol);
                const Bitmap& target = p.instance->target;
                const std::int64_t rdw = std::int64_t{target.width} - symbol.width;
                const std::int64_t rdh = std::int64_t{target.height} - symbol.height;
                EncodeInteger(coder, c.iardw, rdw);
                EncodeInteger(coder, c.iardh, rdh);
                EncodeInteger(coder, c.iardx, p.instance->rdx);
                EncodeInteger(coder, c.iardy, p.instance->rdy);
                // Half the size change rounded down, negatives too, is added to the instance's
                // offsets. Example: rdw -3 gives -2.
                const std::int64_t half = rdw >= 0 ? rdw / 2 : -((-rdw + 1) / 2);
                const std::int64_t halfH = rdh >= 0 ? rdh / 2 : -((-rdh + 1) / 2);
                EncodeRefinementInto(coder, refinement, target, symbol, half + p.instance->rdx,
                                     halfH + p.instance->rdy, o.refinementTemplate,
                                     {-1, -1, -1, -1}, false);
            }
            previousRight = p.right;
        }
        // OOB in the S delta coder ends the strip.
        EncodeInteger(coder, c.iads, std::nullopt);
    }
}

}  // namespace

// With a file header the bytes start with the 8-byte ID and a flags byte and no page count field;
// without it they start with the first segment header.
Stream::Stream(bool fileHeader) {
    if (fileHeader) {
        m_out = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a, 0x03};  // sequential, count open
    }
}

// Each segment gets the next number and the current page; the flags byte is the bare type, so the
// page field is one byte, m_page cut to 8 bits. The referred-to count fills the top three bits of
// its byte; referred numbers take one byte while this segment's number is at most 256, two above.
// Each end offset goes into m_ends.
std::uint32_t Stream::append(std::uint8_t type, const std::vector<std::uint8_t>& data,
                             const std::vector<std::uint32_t>& referred) {
    const std::uint32_t number = m_next++;
    Put32(m_out, number);
    m_out.push_back(type);
    m_out.push_back(static_cast<std::uint8_t>(referred.size() << 5));
    for (const std::uint32_t r : referred) {
        if (number <= 256) {
            m_out.push_back(static_cast<std::uint8_t>(r));
        } else {
            Put16(m_out, r);
        }
    }
    m_out.push_back(static_cast<std::uint8_t>(m_page));
    Put32(m_out, static_cast<std::uint32_t>(data.size()));
    m_out.insert(m_out.end(), data.begin(), data.end());
    m_ends.push_back(m_out.size());
    return number;
}

std::uint32_t Stream::pageInformation(std::uint32_t width, std::uint32_t height, int defaultPixel,
                                      std::uint8_t defaultOp, std::uint16_t striping) {
    // Raised before appending, so the page information belongs to the page it opens.
    ++m_page;
    std::vector<std::uint8_t> data;
    Put32(data, width);
    Put32(data, height);
    Put32(data, 0);
    Put32(data, 0);
    // Combination operators of regions may differ from the page's default.
    data.push_back(static_cast<std::uint8_t>((defaultPixel ? 0x04 : 0) | (defaultOp << 3) | 0x40));
    Put16(data, striping);
    return append(48, data);
}

// Region information, a flags byte with the template in bits 1 and 2 and 8 for typical prediction,
// the adaptive pixel bytes, then data from a fresh coder and context set.
std::uint32_t Stream::generic(SegmentType type, const Placement& at, const Bitmap& bitmap,
                              const GenericOptions& options) {
    std::vector<std::uint8_t> data;
    PutRegionInfo(data, bitmap.width, bitmap.height, at);
    data.push_back(static_cast<std::uint8_t>((options.gbTemplate << 1) | (options.tpgdon ? 8 : 0)));
    // Explicit adaptive pixels are written and used as given, so their count must fit the
    // template.
    const std::vector<int> gbat = options.at.empty() ? NominalAt(options.gbTemplate) : options.at;
    for (const int v : gbat) {
        data.push_back(static_cast<std::uint8_t>(v));
    }
    MqEncoder coder;
    Contexts contexts(1 << 16);
    EncodeGenericInto(coder, contexts, bitmap, options.gbTemplate, gbat, options.tpgdon);
    std::vector<std::uint8_t> coded = coder.finish();
    // The data always ends 0xFF 0xAC; removing that, then 0xFF 0x7F pairs, then a final 0x7F after
    // 0xFF, leaves it ending on one 0xFF. Example: ... 12 FF 7F FF 7F FF AC becomes ... 12 FF.
    if (options.dropTail) {
        // What is left ends with the 0xFF of the first pair, which the fill continues.
        coded.resize(coded.size() - 2);
        while (coded.size() >= 4 && coded[coded.size() - 4] == 0xff &&
               coded[coded.size() - 3] == 0x7f && coded[coded.size() - 2] == 0xff &&
               coded.back() == 0x7f) {
            coded.resize(coded.size() - 2);
        }
        if (coded.size() >= 2 && coded[coded.size() - 2] == 0xff && coded.back() == 0x7f) {
            coded.pop_back();
        }
    }
    data.insert(data.end(), coded.begin(), coded.end());
    return append(type, data);
}

// Writes an all-white region of any size without building its bitmap: flags 8 select template 0
// with typical prediction, so only the rows' typical flags are coded.
std::uint32_t Stream::whiteGeneric(SegmentType type, const Placement& at, std::uint32_t width,
                                   std::uint32_t height) {
    std::vector<std::uint8_t> data;
    PutRegionInfo(data, width, height, at);
    data.push_back(8);
    for (const int v : NominalAt(0)) {
        data.push_back(static_cast<std::uint8_t>(v));
    }
    MqEncoder coder;
    Contexts contexts(1 << 16);
    // Each row repeats the one above, the first the white row above the region.
    for (std::uint32_t y = 0; y < height; ++y) {
        // Row 0 codes 1 (typical against ltp 0), every later row 0 (still typical), as
        // EncodeGenericInto would for a white bitmap; no pixel is coded.
        coder.encode(contexts, kTypicalContext[0], y == 0 ? 1 : 0);
    }
    const std::vector<std::uint8_t> coded = coder.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return append(type, data);
}

// Flags: template in bit 0, 2 for typical prediction; adaptive pixel bytes only for template 0,
// where options.at must hold four values. The reference sits at offset (0, 0), and 8192 contexts
// cover template 0's 13-bit context.
std::uint32_t Stream::refinement(SegmentType type, const Placement& at, const Bitmap& target,
                                 const Bitmap& reference, const RefinementOptions& options,
                                 const std::vector<std::uint32_t>& referred) {
    std::vector<std::uint8_t> data;
    PutRegionInfo(data, target.width, target.height, at);
    data.push_back(static_cast<std::uint8_t>(options.grTemplate | (options.tpgron ? 2 : 0)));
    if (options.grTemplate == 0) {
        for (const int v : options.at) {
            data.push_back(static_cast<std::uint8_t>(v));
        }
    }
    MqEncoder coder;
    Contexts contexts(1 << 13);
    EncodeRefinementInto(coder, contexts, target, reference, 0, 0, options.grTemplate, options.at,
                         options.tpgron);
    const std::vector<std::uint8_t> coded = coder.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return append(type, data, referred);
}

// New symbols are numbered after inputs, the imported symbols, so refinedFrom and aggregate ids
// index inputs followed by the new symbols coded so far.
std::uint32_t Stream::symbolDictionary(const std::vector<DictionarySymbol>& symbols,
                                       const std::vector<Bitmap>& inputs,
                                       const std::vector<std::uint32_t>& referred,
                                       const std::vector<bool>& exported) {
    // Refinement/aggregate coding applies to the whole dictionary once any symbol needs it.
    bool refagg = false;
    for (const DictionarySymbol& s : symbols) {
        refagg = refagg || s.refinedFrom >= 0 || !s.aggregate.empty();
    }
    const std::size_t total = inputs.size() + symbols.size();
    MqEncoder coder;
    Contexts iadh(512), iadw(512), iaex(512), iaai(512), generic(1 << 16), refinement(1 << 13);
    TextCoders text(CodeLength(total));
    std::vector<const Bitmap*> all;
    for (const Bitmap& b : inputs) {
        all.push_back(&b);
    }
    std::int64_t height = 0;
    // Consecutive symbols of one height form a class: the height is coded relative to the previous
    // class, each width relative to the one before in the class, starting at 0, and an OOB width
    // ends the class. Example: heights 5, 5, 8 code 5 and 3.
    for (std::size_t i = 0; i < symbols.size();) {
        const std::int64_t classHeight = symbols[i].bitmap.height;
        EncodeInteger(coder, iadh, classHeight - height);
        height = classHeight;
        std::int64_t width = 0;
        for (; i < symbols.size() && symbols[i].bitmap.height == classHeight; ++i) {
            const DictionarySymbol& s = symbols[i];
            EncodeInteger(coder, iadw, std::int64_t{s.bitmap.width} - width);
            width = s.bitmap.width;
            // Plain symbols share the generic contexts: template 0, nominal pixels, no typical
            // prediction.
            if (!refagg) {
                EncodeGenericInto(coder, generic, s.bitmap, 0, {}, false);
            } else if (!s.aggregate.empty()) {
                EncodeInteger(coder, iaai, static_cast<std::int64_t>(s.aggregate.size()));
                TextOptions options;
                options.refine = true;
                EncodeTextInto(coder, text, refinement, all, s.aggregate, options);
            } else {
                // A single refinement: instance count 1, the refined symbol's id, its offset, then
                // refinement template 0 against that symbol.
                EncodeInteger(coder, iaai, 1);
                EncodeIaid(coder, text.iaid, text.length,
                           static_cast<std::uint32_t>(s.refinedFrom));
                EncodeInteger(coder, text.iardx, s.dx);
                EncodeInteger(coder, text.iardy, s.dy);
                EncodeRefinementInto(coder, refinement, s.bitmap,
                                     *all.at(static_cast<std::size_t>(s.refinedFrom)), s.dx, s.dy,
                                     0, {-1, -1, -1, -1}, false);
            }
            // Added only after coding, so a symbol may use earlier new symbols but not itself.
            all.push_back(&s.bitmap);
        }
        EncodeInteger(coder, iadw, std::nullopt);
    }
    // Export flags as runs, starting with symbols not exported.
    std::uint32_t exportCount = 0;
    bool flag = false;
    std::int64_t run = 0;
    // Example: exported {true, false, true} codes runs 0, 1, 1, 1; an empty list exports
    // everything, coding 0 then total.
    for (std::size_t i = 0; i < total; ++i) {
        const bool out = exported.empty() || exported[i];
        exportCount += out ? 1 : 0;
        if (out != flag) {
            EncodeInteger(coder, iaex, run);
            run = 0;
            flag = out;
        }
        ++run;
    }
    EncodeInteger(coder, iaex, run);

    std::vector<std::uint8_t> data;
    // 0x0002 marks refinement/aggregate coding; the four template 0 adaptive pixels follow, and
    // with refinement four refinement pixel bytes.
    Put16(data, refagg ? 0x0002 : 0x0000);
    for (const int v : NominalAt(0)) {
        data.push_back(static_cast<std::uint8_t>(v));
    }
    if (refagg) {
        for (const int v : {-1, -1, -1, -1}) {
            data.push_back(static_cast<std::uint8_t>(v));
        }
    }
    // Exported count, then the number of new symbols, both 32-bit.
    Put32(data, exportCount);
    Put32(data, static_cast<std::uint32_t>(symbols.size()));
    const std::vector<std::uint8_t> coded = coder.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return append(kSymbolDictionary, data, referred);
}

std::uint32_t Stream::text(SegmentType type, const Placement& at, std::uint32_t width,
                           std::uint32_t height, const std::vector<Bitmap>& symbols,
                           const std::vector<TextInstance>& instances, const TextOptions& options,
                           const std::vector<std::uint32_t>& referred) {
    std::vector<const Bitmap*> all;
    for (const Bitmap& b : symbols) {
        all.push_back(&b);
    }
    MqEncoder coder;
    TextCoders coders(CodeLength(symbols.size()));
    Contexts refinement(1 << 13);
    EncodeTextInto(coder, coders, refinement, all, instances, options);

    std::vector<std::uint8_t> data;
    PutRegionInfo(data, width, height, at);
    // Refinement 0x0002, log2Strips from bit 2, corner from bit 4, transposed 0x40, combination
    // operator from bit 7, default pixel 0x200, dsOffset as a 5-bit two's complement field from
    // bit 10, refinement template in bit 15. Example: dsOffset -2 is stored as 0x1e.
    const unsigned flags = (options.refine ? 0x0002u : 0u) |
                           static_cast<unsigned>(options.log2Strips) << 2 |
                           unsigned{options.corner} << 4 | (options.transposed ? 0x40u : 0u) |
                           unsigned{options.combop} << 7 | (options.defaultPixel ? 0x200u : 0u) |
                           (static_cast<unsigned>(options.dsOffset) & 0x1fu) << 10 |
                           static_cast<unsigned>(options.refinementTemplate) << 15;
    Put16(data, flags);
    // Refinement adaptive pixel bytes appear only with refinement template 0.
    if (options.refine && options.refinementTemplate == 0) {
        for (const int v : {-1, -1, -1, -1}) {
            data.push_back(static_cast<std::uint8_t>(v));
        }
    }
    // Instance count, matching the instances coded above.
    Put32(data, static_cast<std::uint32_t>(instances.size()));
    const std::vector<std::uint8_t> coded = coder.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return append(type, data, referred);
}

// Patterns sit side by side in one collective bitmap, pattern g at x = g * w, all of the first
// pattern's size, coded as one generic region. Example: three 4 x 4 patterns make a 12 x 4 bitmap.
std::uint32_t Stream::patternDictionary(const std::vector<Bitmap>& patterns, int hdTemplate) {
    const std::uint32_t w = patterns.at(0).width;
    const std::uint32_t h = patterns.at(0).height;
    Bitmap collective(w * static_cast<std::uint32_t>(patterns.size()), h);
    for (std::size_t g = 0; g < patterns.size(); ++g) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                collective.at(static_cast<std::uint32_t>(g) * w + x, y) = patterns[g].at(x, y);
            }
        }
    }
    std::vector<int> at = NominalAt(hdTemplate);
    // The first adaptive pixel moves to (-w, 0), the same spot in the pattern to the left.
    at[0] = -static_cast<int>(w);
    at[1] = 0;
    MqEncoder coder;
    Contexts contexts(1 << 16);
    EncodeGenericInto(coder, contexts, collective, hdTemplate, at, false);
    std::vector<std::uint8_t> data;
    // Template in bits 1 and 2, no MMR; width and height one byte each, then the largest gray
    // value, count - 1.
    data.push_back(static_cast<std::uint8_t>(hdTemplate << 1));
    data.push_back(static_cast<std::uint8_t>(w));
    data.push_back(static_cast<std::uint8_t>(h));
    Put32(data, static_cast<std::uint32_t>(patterns.size() - 1));
    const std::vector<std::uint8_t> coded = coder.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return append(kPatternDictionary, data);
}

// Gray values come from the grid's 8-bit pixels, one per cell, and are coded as
// CodeLength(patternCount) bit planes of their Gray code, most significant first, all in one coder
// and context set. The region refers to the dictionary segment.
std::uint32_t Stream::halftone(SegmentType type, const Placement& at, std::uint32_t width,
                               std::uint32_t height, const Bitmap& grid, std::uint32_t patternCount,
                               std::uint32_t patternWidth, std::uint32_t patternHeight,
                               const HalftoneOptions& options, std::uint32_t dictionary) {
    const unsigned bits = CodeLength(patternCount);
    Bitmap skip(grid.width, grid.height);
    Bitmap values = grid;
    if (options.enableSkip) {
        for (std::uint32_t m = 0; m < grid.height; ++m) {
            for (std::uint32_t n = 0; n < grid.width; ++n) {
                const std::int64_t x =
                    (std::int64_t{options.gridX} + std::int64_t{m} * options.vectorY +
                     std::int64_t{n} * options.vectorX) >>
                    8;
                const std::int64_t y =
                    (std::int64_t{options.gridY} + std::int64_t{m} * options.vectorX -
                     std::int64_t{n} * options.vectorY) >>
                    8;
                // A cell whose pattern lies wholly outside the region is skipped in every plane,
                // its value set to 0.
                if (x + patternWidth <= 0 || x >= width || y + patternHeight <= 0 || y >= height) {
                    skip.at(n, m) = 1;
                    values.at(n, m) = 0;
                }
            }
        }
    }
    MqEncoder coder;
    Contexts contexts(1 << 16);
    for (unsigned j = bits; j-- > 0;) {
        Bitmap plane(grid.width, grid.height);
        for (std::size_t i = 0; i < plane.pixels.size(); ++i) {
            const unsigned v = values.pixels[i];
            // Bit j of the Gray code v ^ (v >> 1). Example: with two planes, v = 2 has Gray code
            // 3, setting both planes; v = 3 has code 2, giving 1 then 0.
            plane.pixels[i] = static_cast<std::uint8_t>(((v ^ (v >> 1)) >> j) & 1);
        }
        EncodeGenericInto(coder, contexts, plane, options.htTemplate, {}, false,
                          options.enableSkip ? &skip : nullptr);
    }
    std::vector<std::uint8_t> data;
    PutRegionInfo(data, width, height, at);
    // Template in bits 1 and 2, 8 enables skipping, combination operator from bit 4, 0x80 for
    // default pixel 1; grid size, 32-bit origin and 16-bit vector follow.
    data.push_back(static_cast<std::uint8_t>((options.htTemplate << 1) |
                                             (options.enableSkip ? 8 : 0) | (options.combop << 4) |
                                             (options.defaultPixel ? 0x80 : 0)));
    Put32(data, grid.width);
    Put32(data, grid.height);
    Put32(data, static_cast<std::uint32_t>(options.gridX));
    Put32(data, static_cast<std::uint32_t>(options.gridY));
    Put16(data, options.vectorX);
    Put16(data, options.vectorY);
    const std::vector<std::uint8_t> coded = coder.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    return append(type, data, {dictionary});
}

// End of stripe (type 50) carrying row as a 32-bit value.
void Stream::endOfStripe(std::uint32_t row) {
    std::vector<std::uint8_t> data;
    Put32(data, row);
    append(50, data);
}

void Stream::endOfPage() {
    append(49, {});
}

void Stream::endOfFile() {
    append(51, {});
}

namespace {

// Overwrites four bytes big-endian at offset; at() throws std::out_of_range past the end.
void SetBigEndian32(std::vector<std::uint8_t>& data, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        data.at(offset + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// Ends the current page and the file, then returns all bytes.
std::vector<std::uint8_t> Finished(Stream& stream) {
    stream.endOfPage();
    stream.endOfFile();
    return stream.bytes();
}

}  // namespace

// A side x side page with a generic region whose coded data covers one pixel; its width and height
// are then overwritten with side.
std::vector<std::uint8_t> HostileGenericRegion(std::uint32_t side) {
    Stream s;
    s.pageInformation(side, side);
    std::vector<std::uint8_t> data = [&] {
        s.generic(kImmediateLosslessGeneric, {}, Bitmap(1, 1));
        return Finished(s);
    }();
    // The region information says 65500 x 65500; the coded data is that of one pixel.
    const std::size_t region = s.segmentEnds()[0] + 11;
    // The region's header is 11 bytes (number 4, flags 1, referred-to count 1, page 1, length 4),
    // so region is where the region information starts, width first.
    SetBigEndian32(data, region, side);
    SetBigEndian32(data, region + 4, side);
    return data;
}

std::vector<std::uint8_t> HostileHalftoneRegion(std::uint32_t pageSide) {
    // Two blank patterns, 1 x 1 from a 4096 side on, else 8 x 8; the halftone region is coded for
    // a 1 x 1 grid.
    const std::uint32_t patternSide = pageSide >= 4096 ? 1 : 8;
    Stream s;
    s.pageInformation(pageSide, pageSide);
    const std::uint32_t patterns =
        s.patternDictionary({Bitmap(patternSide, patternSide), Bitmap(patternSide, patternSide)});
    s.halftone(kImmediateHalftone, {}, pageSide, pageSide, Bitmap(1, 1), 2, patternSide,
               patternSide, {}, patterns);
    std::vector<std::uint8_t> data = Finished(s);
    // The region's data starts after a 12-byte header (one referred-to segment); the grid's
    // width and height follow the region information and the flags.
    const std::size_t region = s.segmentEnds()[1] + 12;
    // Grid width lies after 17 bytes of region information and 1 flags byte, at 18; the height at
    // 22.
    SetBigEndian32(data, region + 18, 4096);
    SetBigEndian32(data, region + 22, 4096);
    return data;
}

// A blank 4096 x 4096 symbol, coded by the blank path, placed by 2^20 default instances in one
// text region; with one symbol the id length is 0, so ids take no bits.
std::vector<std::uint8_t> HostileTextRegion() {
    Stream s;
    s.pageInformation(4096, 4096);
    const Bitmap symbol(4096, 4096);
    const std::uint32_t dictionary = s.symbolDictionary({DictionarySymbol(symbol)});
    const std::vector<TextInstance> instances(std::size_t{1} << 20);
    s.text(kImmediateText, {}, 4096, 4096, {symbol}, instances, {}, {dictionary});
    return Finished(s);
}

// Only page information and end-of-page segments, no regions, then end of file.
std::vector<std::uint8_t> HostileBlankPages(std::uint32_t pages, std::uint32_t width,
                                            std::uint32_t height) {
    Stream s;
    for (std::uint32_t i = 0; i < pages; ++i) {
        s.pageInformation(width, height);
        s.endOfPage();
    }
    s.endOfFile();
    return s.bytes();
}

// A 64 x 64 noise symbol from a linear congruential generator with fixed seed, taking bit 16 of
// the state, so the bytes repeat on every run; tiled over the page as 512 columns by 511 rows,
// 261632 instances.
std::vector<std::uint8_t> HostileNoiseTiling() {
    constexpr std::uint32_t kWidth = 32768, kHeight = 32767, kSide = 64;
    Bitmap noise(kSide, kSide);
    std::uint32_t state = 12345;
    for (std::uint8_t& pixel : noise.pixels) {
        state = state * 1103515245u + 12345u;
        pixel = (state >> 16) & 1u;
    }
    Stream s;
    s.pageInformation(kWidth, kHeight);
    const std::uint32_t dictionary = s.symbolDictionary({DictionarySymbol(noise)});
    std::vector<TextInstance> instances;
    for (std::uint32_t y = 0; y + kSide <= kHeight; y += kSide) {
        for (std::uint32_t x = 0; x + kSide <= kWidth; x += kSide) {
            TextInstance instance;
            instance.x = static_cast<std::int32_t>(x);
            instance.y = static_cast<std::int32_t>(y);
            instances.push_back(instance);
        }
    }
    s.text(kImmediateText, {}, kWidth, kHeight, {noise}, instances, {}, {dictionary});
    return Finished(s);
}

// side * side white pixels are coded once in context 0 into one region data part (template 0, no
// typical prediction, nominal pixels), which is appended count times to one page.
std::vector<std::uint8_t> HostileWhiteRegions(std::uint32_t count, std::uint32_t side) {
    // Every pixel of a white region has context 0 with the nominal template 0.
    MqEncoder coder;
    Contexts contexts(1 << 16);
    // 64-bit count, so side * side cannot wrap.
    for (std::uint64_t i = 0; i < std::uint64_t{side} * side; ++i) {
        coder.encode(contexts, 0, 0);
    }
    const std::vector<std::uint8_t> coded = coder.finish();
    std::vector<std::uint8_t> region;
    PutRegionInfo(region, side, side, {});
    region.push_back(0);
    for (const int v : NominalAt(0)) {
        region.push_back(static_cast<std::uint8_t>(v));
    }
    region.insert(region.end(), coded.begin(), coded.end());
    Stream s;
    s.pageInformation(side, side);
    for (std::uint32_t i = 0; i < count; ++i) {
        s.segment(kImmediateLosslessGeneric, region);
    }
    return Finished(s);
}

// count white 1 x 1 symbols in one height class: height 1, the first width +1 and the rest 0, an
// OOB closing the class; exports as a run of 0 not exported and one of count exported.
std::vector<std::uint8_t> TinySymbolDictionary(std::uint32_t count) {
    MqEncoder coder;
    Contexts iadh(512), iadw(512), iaex(512), generic(1 << 16);
    const Bitmap pixel(1, 1);
    EncodeInteger(coder, iadh, 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        EncodeInteger(coder, iadw, i == 0 ? 1 : 0);
        EncodeGenericInto(coder, generic, pixel, 0, NominalAt(0), false);
    }
    EncodeInteger(coder, iadw, std::nullopt);
    EncodeInteger(coder, iaex, 0);
    EncodeInteger(coder, iaex, count);
    std::vector<std::uint8_t> data;
    // Flags 0, no refinement; exported and new counts are both count.
    Put16(data, 0);
    for (const int v : NominalAt(0)) {
        data.push_back(static_cast<std::uint8_t>(v));
    }
    Put32(data, count);
    Put32(data, count);
    const std::vector<std::uint8_t> coded = coder.finish();
    data.insert(data.end(), coded.begin(), coded.end());
    Stream s;
    s.pageInformation(1, 1);
    s.segment(kSymbolDictionary, data);
    return Finished(s);
}

// A white region over the whole page, then two all-black rules in two height classes, one 4 rows
// high across the page and one 4 columns wide down it; 40 of each are placed, across ones at y =
// 490 i, down ones at x = 350 i.
std::vector<std::uint8_t> LargeDrawing() {
    constexpr std::uint32_t kWidth = 14043, kHeight = 19866;
    Stream s;
    s.pageInformation(kWidth, kHeight);
    s.whiteGeneric(kImmediateLosslessGeneric, {}, kWidth, kHeight);
    Bitmap across(kWidth, 4);
    Bitmap down(4, kHeight);
    std::fill(across.pixels.begin(), across.pixels.end(), 1);
    std::fill(down.pixels.begin(), down.pixels.end(), 1);
    const std::uint32_t dictionary =
        s.symbolDictionary({DictionarySymbol(across), DictionarySymbol(down)});
    std::vector<TextInstance> rules(80);
    for (std::int32_t i = 0; i < 40; ++i) {
        rules[static_cast<std::size_t>(2 * i)].y = i * 490;
        rules[static_cast<std::size_t>(2 * i + 1)].symbol = 1;
        rules[static_cast<std::size_t>(2 * i + 1)].x = i * 350;
    }
    s.text(kImmediateText, {}, kWidth, kHeight, {across, down}, rules, {}, {dictionary});
    return Finished(s);
}

// Each page gets its own one-glyph dictionary and a text region of one line of 60 instances, 70
// apart from x 300, at y 400.
std::vector<std::uint8_t> LongDocument(std::uint32_t pages) {
    const Bitmap glyph = TextLikePage(40, 50, 3);
    std::vector<TextInstance> line(60);
    for (std::size_t i = 0; i < line.size(); ++i) {
        line[i].x = static_cast<std::int32_t>(300 + 70 * i);
        line[i].y = 400;
    }
    Stream s;
    for (std::uint32_t page = 0; page < pages; ++page) {
        s.pageInformation(4960, 7016);
        const std::uint32_t dictionary = s.symbolDictionary({DictionarySymbol(glyph)});
        s.text(kImmediateText, {}, 4960, 7016, {glyph}, line, {}, {dictionary});
        s.endOfPage();
    }
    s.endOfFile();
    return s.bytes();
}

// page receives the expected image: 2400 x 2200, its pixel vector starting with the TextLikePage
// pixels, the rest as constructed; dropTail makes the region data end without the end marker.
std::vector<std::uint8_t> WhiteTailPage(Bitmap& page) {
    page = Bitmap(2400, 2200);
    const Bitmap text = TextLikePage(2400, 100, 91);
    std::copy(text.pixels.begin(), text.pixels.end(), page.pixels.begin());
    GenericOptions options;
    options.dropTail = true;
    Stream s;
    s.pageInformation(page.width, page.height);
    s.generic(kImmediateLosslessGeneric, {}, page, options);
    return Finished(s);
}

}  // namespace Jbig2Make
