// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig1decoder.h"

#include "converter/limits.h"

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace JbigReader {
namespace {

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kPrivateTableSize = 1728;

constexpr std::uint8_t kEsc = 0xff;
constexpr std::uint8_t kStuff = 0x00;
constexpr std::uint8_t kSdNorm = 0x02;
constexpr std::uint8_t kSdRst = 0x03;
constexpr std::uint8_t kAbort = 0x04;
constexpr std::uint8_t kNewLen = 0x05;
constexpr std::uint8_t kAtMove = 0x06;
constexpr std::uint8_t kComment = 0x07;

std::uint64_t CeilShift(std::uint64_t value, unsigned shift) {
    return (value + (std::uint64_t{1} << shift) - 1) >> shift;
}

bool HasPrivateTable(std::uint8_t options) {
    return (options & (JBG_DPON | JBG_DPPRIV | JBG_DPLAST)) == (JBG_DPON | JBG_DPPRIV);
}

std::string UnsupportedFeature(int result) {
    switch (result & 0x0f) {
        case 2:
            return "more than 31 resolution layers";
        case 3:
            return "stripes too tall for the number of resolution layers";
        case 5:
            return "the layer orders HITOLO or SEQ in a progressive file";
        case 6:
            return "adaptive template moves to earlier lines (ATMOVE with TY)";
        case 7:
            return "more than 64 adaptive template moves in one stripe";
        default:
            return "an option this decoder does not implement";
    }
}

[[noreturn]] void FailWithResult(int result) {
    switch (result & 0xf0) {
        case JBG_EIMPL:
            Fail(OSTREVINE_READER_UNSUPPORTED,
                 "the JBIG file uses a feature that is not supported: " +
                     UnsupportedFeature(result));
        case JBG_EABORT:
            Fail(OSTREVINE_READER_CORRUPT,
                 "the JBIG file was abandoned by its writer (it holds an ABORT marker)");
        case JBG_ENOMEM:
            Fail(OSTREVINE_READER_NO_MEMORY, "not enough memory to decode the JBIG image");
        case JBG_ENOCONT:
            Fail(OSTREVINE_READER_CORRUPT,
                 "the JBIG file is damaged: a resolution layer does not continue the previous "
                 "one");
        default:
            Fail(OSTREVINE_READER_CORRUPT, "the JBIG file is damaged (invalid data)");
    }
}

// Refuses a header before libjbig allocates for it: libjbig aborts the process when an
// allocation fails, so nothing it would allocate may exceed what we allow.
void CheckBounds(const Jbig1Header& header, std::size_t inputSize) {
    if (header.height == 0xffffffffu) {
        Fail(OSTREVINE_READER_CORRUPT,
             "the JBIG file never states the image height (no NEWLEN marker)");
    }
    if (header.width > ConverterLimits::kMaxSide || header.height > ConverterLimits::kMaxSide) {
        Fail(OSTREVINE_READER_TOO_LARGE, "the image is " + SizeText(header.width, header.height) +
                                             " pixels; a JPEG holds at most 65500 on each side");
    }
    const std::uint64_t need = Jbig1DecodeBytes(header) + inputSize;
    if (need > ConverterLimits::kMemoryBudget) {
        Fail(OSTREVINE_READER_TOO_LARGE,
             "the image (" + SizeText(header.width, header.height) + " pixels, " +
                 std::to_string(header.planes) + " bit planes) needs " +
                 std::to_string(need >> 20) + " MiB to decode, more than the limit of " +
                 std::to_string(ConverterLimits::kMemoryBudget >> 20) + " MiB");
    }
}

// Grey from several bit planes as jbgtopbm writes it: plane 0 is the most significant bit,
// the planes hold a Gray code, the value 0 is black and the largest value white. Values are
// scaled to 0..255 with rounding, as netpbm's pamdepth does.
class PlaneMerger {
public:
    explicit PlaneMerger(int planes)
        : m_planes(planes), m_bits(std::min(planes, 32)), m_max((std::uint64_t{1} << m_bits) - 1) {
        if (m_bits <= 8) {
            for (std::uint64_t v = 0; v <= m_max; ++v) {
                m_table[v] = Scale(v);
            }
        }
    }

    void mergeRow(const std::vector<const std::uint8_t*>& rows, std::uint32_t width,
                  std::uint8_t* grey) const {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t byte = x >> 3;
            const unsigned shift = 7 - (x & 7);
            std::uint64_t value = 0;
            unsigned binary = 0;
            // Lower planes than the 32 most significant cannot change the 8-bit result.
            for (int p = 0; p < m_bits; ++p) {
                binary ^= (unsigned{rows[static_cast<std::size_t>(p)][byte]} >> shift) & 1u;
                value = (value << 1) | binary;
            }
            grey[x] = m_bits <= 8 ? m_table[value] : Scale(value);
        }
    }

    int planes() const { return m_planes; }

private:
    std::uint8_t Scale(std::uint64_t value) const {
        return static_cast<std::uint8_t>((value * 255 + m_max / 2) / m_max);
    }

    int m_planes = 0;
    int m_bits = 0;
    std::uint64_t m_max = 1;
    std::array<std::uint8_t, 256> m_table{};
};

class Jbig1Decoder : public PageDecoder {
public:
    explicit Jbig1Decoder(Bytes data) : m_data(data) { jbg_dec_init(&m_state); }
    ~Jbig1Decoder() override { jbg_dec_free(&m_state); }
    Jbig1Decoder(const Jbig1Decoder&) = delete;
    Jbig1Decoder& operator=(const Jbig1Decoder&) = delete;

    std::uint32_t pageCount() const override { return 1; }

    bool nextPage(OstrevinePageInfo& info) override {
        if (m_decoded) {
            return false;
        }
        decode();
        m_decoded = true;
        m_width = static_cast<std::uint32_t>(jbg_dec_getwidth(&m_state));
        m_height = static_cast<std::uint32_t>(jbg_dec_getheight(&m_state));
        const int planes = jbg_dec_getplanes(&m_state);
        m_bytesPerLine = (m_width + 7) / 8;
        for (int p = 0; p < planes; ++p) {
            m_planes.push_back(jbg_dec_getimage(&m_state, p));
        }
        if (planes > 1) {
            m_merger = std::make_unique<PlaneMerger>(planes);
        }
        info = OstrevinePageInfo{};
        info.width = m_width;
        info.height = m_height;
        info.grey_levels = planes >= 32 ? 0xffffffffu : (1u << planes);
        return true;
    }

    void readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        if (!m_decoded || count > m_height - m_row) {
            Fail(OSTREVINE_READER_BAD_CALL, "rows asked beyond the end of the page");
        }
        std::vector<const std::uint8_t*> planeRows(m_planes.size());
        for (std::uint32_t i = 0; i < count; ++i, ++m_row) {
            const std::size_t offset = std::size_t{m_row} * m_bytesPerLine;
            std::uint8_t* grey = rows + i * stride;
            if (!m_merger) {
                ExpandBilevelRow(m_planes[0] + offset, m_width, grey);
                continue;
            }
            for (std::size_t p = 0; p < m_planes.size(); ++p) {
                planeRows[p] = m_planes[p] + offset;
            }
            m_merger->mergeRow(planeRows, m_width, grey);
        }
    }

private:
    // Feeds every image entity of the file to libjbig: the first, then those that continue it
    // with higher resolution layers. Bytes after the last entity are ignored, as jbgtopbm does.
    void decode() {
        std::size_t offset = 0;
        bool first = true;
        int layers = -1;
        while (offset < m_data.size()) {
            const Bytes rest = m_data.subspan(offset);
            std::optional<Jbig1Header> header = ParseJbig1Header(rest);
            if (!first && (!header || header->lowestLayer != layers + 1)) {
                break;
            }
            if (!header) {
                Fail(rest.size() < kHeaderSize ? OSTREVINE_READER_TRUNCATED
                                               : OSTREVINE_READER_CORRUPT,
                     "the JBIG file header is damaged or incomplete");
            }
            if (first && header->lowestLayer != 0) {
                Fail(OSTREVINE_READER_UNSUPPORTED,
                     "the JBIG file starts with a higher resolution layer (HITOLO order "
                     "across entities), which is not supported");
            }
            std::array<std::uint8_t, kHeaderSize> bih{};
            std::memcpy(bih.data(), rest.data(), kHeaderSize);
            if (header->options & JBG_VLENGTH) {
                // A fax stream may announce a larger height first and the real one later;
                // libjbig needs the real one up front.
                if (std::optional<std::uint32_t> height = FindNewLength(rest)) {
                    header->height = *height;
                    for (int i = 0; i < 4; ++i) {
                        bih[static_cast<std::size_t>(8 + i)] =
                            static_cast<std::uint8_t>(*height >> (24 - 8 * i));
                    }
                }
            }
            CheckBounds(*header, m_data.size());

            std::size_t used = 0;
            int result = jbg_dec_in(&m_state, bih.data(), bih.size(), &used);
            if (result == JBG_EAGAIN && rest.size() > kHeaderSize) {
                // libjbig reads its input without writing to it.
                auto* body = const_cast<unsigned char*>(rest.data() + kHeaderSize);
                result = jbg_dec_in(&m_state, body, rest.size() - kHeaderSize, &used);
                used += kHeaderSize;
            }
            if (result == JBG_EAGAIN) {
                Fail(OSTREVINE_READER_TRUNCATED, "the JBIG file ends before the image is complete");
            }
            if (result != JBG_EOK) {
                FailWithResult(result);
            }
            offset += used;
            layers = header->layers;
            first = false;
        }
    }

    Bytes m_data;
    jbg_dec_state m_state{};
    bool m_decoded = false;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_row = 0;
    std::size_t m_bytesPerLine = 0;
    std::vector<const std::uint8_t*> m_planes;
    std::unique_ptr<PlaneMerger> m_merger;
};

}  // namespace

std::optional<Jbig1Header> ParseJbig1Header(Bytes data) {
    if (data.size() < kHeaderSize) {
        return std::nullopt;
    }
    const std::uint8_t* p = data.data();
    Jbig1Header h;
    h.lowestLayer = p[0];
    h.layers = p[1];
    h.planes = p[2];
    h.width = BigEndian32(p + 4);
    h.height = BigEndian32(p + 8);
    h.stripeLines = BigEndian32(p + 12);
    h.maxShiftX = p[16];
    h.maxShiftY = p[17];
    h.order = p[18];
    h.options = p[19];
    // Fields that the standard fixes, and the two illegal order combinations.
    const unsigned orderBits = h.order & 7u;
    if (p[3] != 0 || (h.order & 0xf0) != 0 || (h.options & 0x80) != 0 || h.planes == 0 ||
        h.width == 0 || h.height == 0 || h.stripeLines == 0 || h.maxShiftX > 127 ||
        h.layers < h.lowestLayer || orderBits == JBG_SMID ||
        orderBits == (JBG_SEQ | JBG_ILEAVE | JBG_SMID)) {
        return std::nullopt;
    }
    return h;
}

bool LooksLikeJbig1(Bytes data) {
    return ParseJbig1Header(data).has_value();
}

std::optional<std::uint32_t> FindNewLength(Bytes data) {
    std::optional<Jbig1Header> header = ParseJbig1Header(data);
    if (!header) {
        return std::nullopt;
    }
    std::size_t p = kHeaderSize + (HasPrivateTable(header->options) ? kPrivateTableSize : 0);
    const std::size_t end = data.size();
    while (p + 1 < end) {
        if (data[p] != kEsc || data[p + 1] == kStuff) {
            // Coded data: skip to the next escape that starts a marker segment.
            const auto* found = static_cast<const std::uint8_t*>(
                std::memchr(data.data() + p + 1, kEsc, end - p - 1));
            if (found == nullptr) {
                return std::nullopt;
            }
            p = static_cast<std::size_t>(found - data.data());
            if (p + 1 < end && data[p + 1] == kStuff) {
                p += 2;
                continue;
            }
            continue;
        }
        switch (data[p + 1]) {
            case kSdNorm:
            case kSdRst:
                p += 2;
                break;
            case kNewLen:
                if (end - p < 6) {
                    return std::nullopt;
                }
                return BigEndian32(data.data() + p + 2);
            case kAtMove:
                p += 8;
                break;
            case kComment: {
                if (end - p < 6) {
                    return std::nullopt;
                }
                const std::uint64_t length = BigEndian32(data.data() + p + 2);
                if (length > end - p - 6) {
                    return std::nullopt;
                }
                p += 6 + static_cast<std::size_t>(length);
                break;
            }
            case kAbort:
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::uint64_t Jbig1DecodeBytes(const Jbig1Header& header) {
    // libjbig keeps every plane at full resolution and at half resolution.
    const std::uint64_t full = CeilShift(header.width, 3) * header.height;
    const std::uint64_t half = CeilShift(header.width, 4) * CeilShift(header.height, 1);
    return std::uint64_t{header.planes} * (full + half);
}

std::unique_ptr<PageDecoder> OpenJbig1(Bytes data, const OstrevineLimits& /*limits*/) {
    std::optional<Jbig1Header> header = ParseJbig1Header(data);
    if (!header) {
        Fail(OSTREVINE_READER_CORRUPT, "the JBIG file header is damaged");
    }
    return std::make_unique<Jbig1Decoder>(data);
}

}  // namespace JbigReader
