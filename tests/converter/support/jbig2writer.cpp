#include "tests/converter/support/jbig2writer.h"

#include <algorithm>
#include <array>

namespace {

// The MQ coder's probability estimates: Qe, next index after an MPS, after an LPS, and
// whether an LPS swaps the MPS.
struct QeEntry {
    std::uint16_t qe;
    std::uint8_t nmps;
    std::uint8_t nlps;
    bool swap;
};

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

class MqEncoder {
public:
    explicit MqEncoder(std::size_t contexts) : m_index(contexts, 0), m_mps(contexts, 0) {}

    void encode(std::size_t context, unsigned bit) {
        std::uint8_t& index = m_index[context];
        std::uint8_t& mps = m_mps[context];
        const QeEntry& entry = kQe[index];
        m_a -= entry.qe;
        if (bit == mps) {
            if (m_a & 0x8000) {
                m_c += entry.qe;
                return;
            }
            if (m_a < entry.qe) {
                m_a = entry.qe;
            } else {
                m_c += entry.qe;
            }
            index = entry.nmps;
        } else {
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
        const std::uint32_t top = m_c + m_a;
        m_c |= 0xffff;
        if (m_c >= top) {
            m_c -= 0x8000;
        }
        m_c <<= m_ct;
        byteOut();
        m_c <<= m_ct;
        byteOut();
        emit();
        if (m_b != 0xff) {
            m_b = 0xff;
            emit();
        }
        m_out.push_back(0xac);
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

    void byteOut() {
        if (m_b == 0xff) {
            emit();
            m_b = static_cast<std::uint8_t>(m_c >> 20);
            m_c &= 0xfffff;
            m_ct = 7;
            return;
        }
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
        m_b = static_cast<std::uint8_t>(m_c >> 19);
        m_c &= 0x7ffff;
        m_ct = 8;
    }

    std::vector<std::uint8_t> m_index;
    std::vector<std::uint8_t> m_mps;
    std::uint32_t m_a = 0x8000;
    std::uint32_t m_c = 0;
    int m_ct = 12;
    std::uint8_t m_b = 0;
    bool m_started = false;
    std::vector<std::uint8_t> m_out;
};

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

struct Segment {
    std::uint8_t type = 0;
    std::uint32_t page = 0;
    std::vector<std::uint8_t> data;
};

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

void AppendJbig2Segment(std::vector<std::uint8_t>& out, std::uint32_t number, std::uint8_t type,
                        std::uint32_t page, const std::vector<std::uint8_t>& data) {
    const Segment segment{type, page, data};
    PutHeader(out, number, segment);
    out.insert(out.end(), data.begin(), data.end());
}

std::vector<std::uint8_t> EncodeGenericRegion(const Bitmap& bitmap) {
    MqEncoder coder(1 << 16);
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
            coder.encode(context, pixel(x, y));
        }
    }
    return coder.finish();
}

std::vector<std::uint8_t> WriteJbig2(const std::vector<Jbig2Page>& pages,
                                     const Jbig2WriterOptions& options) {
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Jbig2Page& page = pages[i];
        const auto number = static_cast<std::uint32_t>(i + 1);
        Segment info{48, number, {}};
        Put32(info.data, page.bitmap.width);
        Put32(info.data, page.striped ? 0xffffffffu : page.bitmap.height);
        Put32(info.data, page.xPerMetre);
        Put32(info.data, page.yPerMetre);
        info.data.push_back(0x01);  // eventually lossless, default pixel white, OR
        const std::uint32_t stripe =
            page.striped ? std::min<std::uint32_t>(page.bitmap.height, 0x7fff) : 0;
        info.data.push_back(static_cast<std::uint8_t>((page.striped ? 0x80 : 0) | (stripe >> 8)));
        info.data.push_back(static_cast<std::uint8_t>(stripe));
        segments.push_back(info);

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
        const std::size_t kept = coded.size() - std::min(coded.size(), page.codedBytesDropped);
        region.data.insert(region.data.end(), coded.begin(),
                           coded.begin() + static_cast<std::ptrdiff_t>(kept));
        segments.push_back(region);

        if (page.striped) {
            Segment stripeEnd{50, number, {}};
            Put32(stripeEnd.data, page.bitmap.height - 1);
            segments.push_back(stripeEnd);
        }
        if (options.endOfPage) {
            segments.push_back(Segment{49, number, {}});
        }
    }
    if (options.endOfFile && options.fileHeader) {
        segments.push_back(Segment{51, 0, {}});
    }

    std::vector<std::uint8_t> out;
    if (options.fileHeader) {
        out = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a};
        out.push_back(options.randomAccess ? 0x00 : 0x01);  // page count known
        Put32(out, static_cast<std::uint32_t>(pages.size()));
    }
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
