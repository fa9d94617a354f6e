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
// allocation fails, so nothing it would allocate may exceed what we allow. The work limits
// come first: a tiny file may declare a page that takes minutes to decode.
void CheckBounds(const Jbig1Header& header, std::size_t inputSize, const OstrevineLimits& limits) {
    if (header.height == 0xffffffffu) {
        Fail(OSTREVINE_READER_CORRUPT,
             "the JBIG file never states the image height (no NEWLEN marker)");
    }
    if (header.width > ConverterLimits::kMaxSide || header.height > ConverterLimits::kMaxSide) {
        Fail(OSTREVINE_READER_TOO_LARGE, "the image is " + SizeText(header.width, header.height) +
                                             " pixels; a JPEG holds at most 65500 on each side");
    }
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if (pixels > limits.max_page_pixels) {
        Fail(OSTREVINE_READER_TOO_LARGE, "the image of " + SizeText(header.width, header.height) +
                                             " pixels exceeds the converter's limit of " +
                                             std::to_string(limits.max_page_pixels) +
                                             " pixels; use --allow-huge if the file is real");
    }
    if (pixels * header.planes > limits.max_plane_pixels) {
        Fail(OSTREVINE_READER_TOO_LARGE,
             "the image of " + SizeText(header.width, header.height) + " pixels in " +
                 std::to_string(header.planes) + " bit planes exceeds the converter's limit of " +
                 std::to_string(limits.max_plane_pixels) +
                 " pixels times planes; use --allow-huge if the file is real");
    }
    const std::uint64_t budget = std::min(limits.memory_budget, ConverterLimits::kMemoryBudget);
    const std::uint64_t need = Jbig1DecodeBytes(header) + inputSize;
    if (need > budget) {
        Fail(OSTREVINE_READER_TOO_LARGE, "the image (" + SizeText(header.width, header.height) +
                                             " pixels, " + std::to_string(header.planes) +
                                             " bit planes) needs " + std::to_string(need >> 20) +
                                             " MiB to decode, more than the limit of " +
                                             std::to_string(budget >> 20) + " MiB");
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

// Which of libjbig's loop variables ii[] holds the stripe, the layer and the plane, for each
// combination of the order bits SEQ, ILEAVE and SMID (as libjbig lays them out).
constexpr std::array<std::array<int, 3>, 8> kLoopIndex = {{
    {2, 1, 0},
    {-1, -1, -1},
    {2, 0, 1},
    {1, 0, 2},
    {0, 2, 1},
    {1, 2, 0},
    {0, 1, 2},
    {-1, -1, -1},
}};
constexpr int kStripe = 0;
constexpr int kLayer = 1;
constexpr int kPlane = 2;

// Where the image entity at data ends when its stripe data entities can be counted (each
// ends with SDNORM or SDRST), or nothing when the data does not add up.
std::optional<std::size_t> EntityEnd(Bytes data, const Jbig1Header& header) {
    const std::uint64_t lowest = CeilShift(header.height, header.layers);
    const std::uint64_t stripes = (lowest + header.stripeLines - 1) / header.stripeLines;
    const std::uint64_t expected =
        stripes * (std::uint64_t{header.layers} - header.lowestLayer + 1) * header.planes;
    std::uint64_t seen = 0;
    std::size_t p = kHeaderSize + (HasPrivateTable(header.options) ? kPrivateTableSize : 0);
    const std::size_t end = data.size();
    while (p + 1 < end) {
        if (data[p] != kEsc || data[p + 1] == kStuff) {
            const auto* found = static_cast<const std::uint8_t*>(
                std::memchr(data.data() + p + 1, kEsc, end - p - 1));
            if (found == nullptr) {
                return std::nullopt;
            }
            p = static_cast<std::size_t>(found - data.data());
            if (p + 1 < end && data[p + 1] == kStuff) {
                p += 2;
            }
            continue;
        }
        switch (data[p + 1]) {
            case kSdNorm:
            case kSdRst:
                p += 2;
                if (++seen == expected) {
                    return p;
                }
                break;
            case kNewLen:
                p += 6;
                break;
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
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// True when the data at offset continues an image whose entity had layers up to `layers`.
bool ContinuesImage(Bytes data, std::size_t offset, int layers) {
    if (offset >= data.size()) {
        return false;
    }
    const std::optional<Jbig1Header> next = ParseJbig1Header(data.subspan(offset));
    return next && next->lowestLayer == layers + 1;
}

// Rows are decoded as they are asked for: libjbig is fed a little data at a time and the rows
// of the final layer it has completed are handed out, so that the caller can encode them
// while the rest is decoded. A progressive image split into several entities is decoded whole
// first, since only its last entity tells the final size.
class Jbig1Decoder : public PageDecoder {
public:
    Jbig1Decoder(Bytes data, const OstrevineLimits& limits) : m_data(data), m_limits(limits) {
        jbg_dec_init(&m_state);
    }
    ~Jbig1Decoder() override { jbg_dec_free(&m_state); }
    Jbig1Decoder(const Jbig1Decoder&) = delete;
    Jbig1Decoder& operator=(const Jbig1Decoder&) = delete;

    std::uint32_t pageCount() const override { return 1; }

    bool nextPage(OstrevinePageInfo& info) override {
        if (m_started) {
            return false;
        }
        m_started = true;
        const Jbig1Header header = startEntity(0, true);
        const std::optional<std::size_t> end = EntityEnd(m_data, header);
        m_streaming = end && !ContinuesImage(m_data, *end, header.layers);
        if (!m_streaming) {
            decodeAll();
        }
        m_width =
            m_streaming ? header.width : static_cast<std::uint32_t>(jbg_dec_getwidth(&m_state));
        m_height =
            m_streaming ? header.height : static_cast<std::uint32_t>(jbg_dec_getheight(&m_state));
        const int planes = m_streaming ? header.planes : jbg_dec_getplanes(&m_state);
        m_bytesPerLine = (m_width + 7) / 8;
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
        if (!m_started || count > m_height - m_row) {
            Fail(OSTREVINE_READER_BAD_CALL, "rows asked beyond the end of the page");
        }
        while (!m_complete && completeRows() < m_row + count) {
            feed();
        }
        if (m_planes.empty()) {
            for (int p = 0; p < m_state.planes; ++p) {
                m_planes.push_back(m_state.lhp[m_state.d & 1][p]);
            }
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
    // Bytes handed to libjbig at a time while streaming: small enough that rows follow the
    // data closely, large enough that the calls cost nothing.
    static constexpr std::size_t kChunk = 1024;

    // Checks the entity header at offset and hands it to libjbig (with the height a NEWLEN
    // marker announces). Leaves m_offset just after the header.
    Jbig1Header startEntity(std::size_t offset, bool first) {
        const Bytes rest = m_data.subspan(offset);
        std::optional<Jbig1Header> header = ParseJbig1Header(rest);
        if (!header) {
            Fail(rest.size() < kHeaderSize ? OSTREVINE_READER_TRUNCATED : OSTREVINE_READER_CORRUPT,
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
        CheckBounds(*header, m_data.size(), m_limits);
        std::size_t used = 0;
        const int result = jbg_dec_in(&m_state, bih.data(), bih.size(), &used);
        if (result != JBG_EAGAIN) {
            FailWithResult(result);
        }
        m_offset = offset + kHeaderSize;
        m_layers = header->layers;
        return *header;
    }

    // Feeds the next piece of the entity; at its end m_complete is set.
    void feed() {
        if (m_offset >= m_data.size()) {
            Fail(OSTREVINE_READER_TRUNCATED, "the JBIG file ends before the image is complete");
        }
        // libjbig reads its input without writing to it.
        auto* chunk = const_cast<unsigned char*>(m_data.data() + m_offset);
        const std::size_t size =
            m_streaming ? std::min(kChunk, m_data.size() - m_offset) : m_data.size() - m_offset;
        std::size_t used = 0;
        const int result = jbg_dec_in(&m_state, chunk, size, &used);
        m_offset += used;
        if (result == JBG_EOK) {
            m_complete = true;
            if (m_streaming &&
                static_cast<std::uint32_t>(jbg_dec_getheight(&m_state)) != m_height) {
                Fail(OSTREVINE_READER_CORRUPT,
                     "the JBIG file is damaged: its height changes more than once (NEWLEN)");
            }
            if (m_streaming && ContinuesImage(m_data, m_offset, m_layers)) {
                Fail(OSTREVINE_READER_CORRUPT,
                     "the JBIG file is damaged: an image entity continues where none was "
                     "expected");
            }
            return;
        }
        if (result != JBG_EAGAIN) {
            FailWithResult(result);
        }
    }

    // Feeds every image entity of the file to libjbig: the first, then those that continue it
    // with higher resolution layers. Bytes after the last entity are ignored, as jbgtopbm does.
    void decodeAll() {
        for (;;) {
            while (!m_complete) {
                feed();
            }
            if (!ContinuesImage(m_data, m_offset, m_layers)) {
                return;
            }
            m_complete = false;
            startEntity(m_offset, false);
        }
    }

    // Rows of the final image that libjbig has finished, in every plane.
    std::uint32_t completeRows() const {
        if (m_complete) {
            return m_height;
        }
        const std::array<int, 3>& index = kLoopIndex[static_cast<std::size_t>(m_state.order & 7)];
        if (index[0] < 0) {
            return 0;
        }
        const auto layer = static_cast<unsigned long>(m_state.d);
        const std::uint64_t linesPerStripe = std::uint64_t{m_state.l0} << m_state.d;
        // Lexicographic position of a stripe data entity in libjbig's loop order.
        auto compare = [&](unsigned long stripe, unsigned long plane) {
            std::array<unsigned long, 3> position{};
            position[static_cast<std::size_t>(index[kStripe])] = stripe;
            position[static_cast<std::size_t>(index[kLayer])] = layer;
            position[static_cast<std::size_t>(index[kPlane])] = plane;
            for (std::size_t i = 0; i < 3; ++i) {
                if (position[i] != m_state.ii[i]) {
                    return position[i] < m_state.ii[i] ? -1 : 1;
                }
            }
            return 0;
        };
        std::uint64_t rows = m_height;
        for (int plane = 0; plane < m_state.planes; ++plane) {
            const auto q = static_cast<unsigned long>(plane);
            // Stripes of this plane's final layer that come before the current one.
            unsigned long low = 0;
            unsigned long high = m_state.stripes;
            while (low < high) {
                const unsigned long middle = low + (high - low) / 2;
                if (compare(middle, q) < 0) {
                    low = middle + 1;
                } else {
                    high = middle;
                }
            }
            std::uint64_t done = low * linesPerStripe;
            if (low < m_state.stripes && compare(low, q) == 0) {
                done += m_state.i;
            }
            rows = std::min(rows, done);
        }
        return static_cast<std::uint32_t>(rows);
    }

    Bytes m_data;
    OstrevineLimits m_limits;
    jbg_dec_state m_state{};
    bool m_started = false;
    bool m_streaming = false;
    bool m_complete = false;
    std::size_t m_offset = 0;
    int m_layers = 0;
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

std::unique_ptr<PageDecoder> OpenJbig1(Bytes data, const OstrevineLimits& limits) {
    std::optional<Jbig1Header> header = ParseJbig1Header(data);
    if (!header) {
        Fail(OSTREVINE_READER_CORRUPT, "the JBIG file header is damaged");
    }
    // Refused at open, before any work.
    if (header->options & JBG_VLENGTH) {
        if (std::optional<std::uint32_t> height = FindNewLength(data)) {
            header->height = *height;
        }
    }
    CheckBounds(*header, data.size(), limits);
    return std::make_unique<Jbig1Decoder>(data, limits);
}

}  // namespace JbigReader
