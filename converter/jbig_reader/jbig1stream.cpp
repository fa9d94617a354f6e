// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig1stream.h"

#include "converter/limits.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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

// Contexts of one plane in one layer: ten bits in the lowest layer, twelve in the others.
constexpr std::uint64_t kContextBytes = 4096;

bool HasPrivateTable(std::uint8_t options) {
    using namespace Jbig1;
    return (options & (kDpOn | kDpPriv | kDpLast)) == (kDpOn | kDpPriv);
}

[[noreturn]] void FailTruncated() {
    Fail(OSTREVINE_READER_TRUNCATED, "the JBIG file ends before the image is complete");
}

[[noreturn]] void FailInvalid() {
    Fail(OSTREVINE_READER_CORRUPT, "the JBIG file is damaged (invalid data)");
}

}  // namespace

std::optional<Jbig1Header> ParseJbig1Header(Bytes data) {
    using namespace Jbig1;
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
    // Fields that the format fixes, and the two illegal order combinations.
    const unsigned orderBits = h.order & 7u;
    if (p[3] != 0 || (h.order & 0xf0) != 0 || (h.options & 0x80) != 0 || h.planes == 0 ||
        h.width == 0 || h.height == 0 || h.stripeLines == 0 || h.maxShiftX > 127 ||
        h.layers < h.lowestLayer || orderBits == kOrderSmid ||
        orderBits == (kOrderSeq | kOrderIleave | kOrderSmid)) {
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
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::uint64_t Jbig1DecodeBytes(const Jbig1Header& header) {
    using namespace Jbig1;
    // Every layer of every plane is kept whole, each row with its margins.
    std::uint64_t bytes = 0;
    for (unsigned layer = 0; layer <= header.layers; ++layer) {
        const unsigned reduction = header.layers - layer;
        const std::uint64_t rowBytes =
            (std::uint64_t{CeilHalf(header.width, reduction)} + 7) / 8 + 2 * kBitmapMargin;
        bytes += rowBytes * CeilHalf(header.height, reduction);
    }
    return std::uint64_t{header.planes} * (bytes + (header.layers + 1u) * kContextBytes);
}

namespace Jbig1 {
namespace {

// The prediction table that applies unless a file brings its own, as a file would carry it.
constexpr std::string_view kDefaultDpTable =
    "2aaaaaaaaaaaaaaa2aaaaaaaaaaaaaaa2aaaaaaaaaaaaaaa0aaaaaaaaaaaaaaa2aaaaaaa0aaaaaaa222aaaaa"
    "22aaaaaa0aaaaaaaaaaaaaa9220aaaaaaaaaaaaaaaaaaaaaaaaaa0002aaaaaaa0aaaa555aaaaaaaaaaaa9555"
    "2aaaa555aaaaa5a92aaaaaaa2aaaaaaa0aaaaaa08aaaaaaa2aaaa555aaaaaa925aaaaaa6aa0aaaa68aaaaaaa"
    "0a2aaaaa802aaaaa000aaaa98aaaaaaa5aaaaaa9aaaaaaa9aa5aaaa9820aaaaaa00aaaaa8882aaaa8a02aaaa"
    "a00aaaaa0a0aaaa999a2aaaaaa02aaaaaaaa6aaaaaaaaaaa2aaa6aaa2aaa5aaaaaaaaaaa2aaa6aaa2aaa5aaa"
    "aa5aaaaa08aa5555082a55550aaa96aa4aaaa56a2aaa5aaa0aaa9aaaaaaaa8a8aa0aa5aa8aaa9aaa820aaaaa"
    "802aaaa8a00aaaa68a2aa955a22aa59aa00aa69aa0aaaaaa820aaaa0a00aaaa6a88aaaaa88a2aaa6a88aaaa0"
    "008aaaa6aaa2aaa9a0a8a9a92aaaa55a2aaa5aaaa99aaa00a69aa8800000aaaa2aaaa000a0aaaaaaa096aaaa"
    "8aaa9a5a8aaaa66aa00aa59a2aaaa9aa8aaaaa8a02aa956a200aaaa0a0a6aaaaa22aa55aaa8aaaa0aa8aaaa6"
    "aaa2aaa9a00aaaaa086aaaa8a2a2aaaaa0a0aaaaa8aaaaaaaaa2aaa9aaaaaaa9a8a8aaaaaaaaaaaaa0a2aaa9"
    "88a8aaaaa0a8aaaaaaaa5555aaaa55552aaa9555aaaaaaaaaaaa55552aaaaaaa2aaa9aaaaaaaaa820aaa5555"
    "aaa2aa596aaaaaa6a0a2aa552aaa9aaaaaaaa862aa2aa46aa00aaaa98aaaa595522aa955a882aaaa08aaaaa6"
    "a20aaaa5a00aaaa6aa8aaaa6aaa2aaa6a08aa965aaa6aaa99a92aaa9aaaaaa99a65aaaaaa55aaa2aaaa0aaa9"
    "a002aaa9000055552aaa9aaa8aaaa655aa2aa65a0aaaaaaaaaaa966a822aa555aa0aa99a8a0aa555a20aaa59"
    "a00aaa9aaa0aaaa5822aa555a0aaa95a56aaaa95aaa2aaa4a80aaaaaa68aaaa6aaa2aaa5aaa0aaa9aa8aaaaa"
    "a66aaaaaa000aaa5a000aaa5aaa2aaa5aaa8aaa9aaa8aaa9aaaaaaaaaaa0aaa9aaa8aaa9aaaaaaaaaaa8aaaa"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa2aaa6aaaaaaaaaaaaaaaa2aaa6aaa"
    "8aaa9aaaaaaaaaaa2aaa6aaaa559a008aa5aaa0aaaaaaaaa8000955580009555a00aa55a82aa96aaaa6aaa2a"
    "a82aa96aa0aaa5aa80009555a00aa55aa88aa99a88889999a995a880008a559aaaa6aaa2a2aaa6aa2aaa6aaa"
    "aaaaaaaaa220a665a965a8200000555500005555a000a555a0a8a5a9aaaaaaaa8aaa9aaaaa6aaa2a221a664a"
    "800095552aaa6aaa20106545a0a8a5a9aaaaaaaaaa95aa80aa8aaa9aaaa2aaa6a000a55508805995a2a0a6a5"
    "a0a4a5a1a8a6a9a2aaa6aaa2aaaaaaaaa8a8a9a9aaa8aaa9a0a2a5a688a899a9a0a8a5a9aaaaaaaaaaaaaaaa"
    "2aaa6aaa2aaa6aaaaaaaaaaa2aaa6aaa2aaa6aaaaa56aa02aaaaaaaaaaa2aaa6a559a008a5aaa0aa2aaa6aaa"
    "a5a6a0a2a99aa88aa11aa44a8a2a9a6aa6aaa2aaa995a880080a595aa55aa00aa00aa55aaa8aaa9aaaaaaaaa"
    "a28aa69aaa0aaa5aaaa6aaa2aa2aaa6aa8aaa9aaaaaaaaaaaaa2aaa6a556a002aaaaaaaa2aaa6aaa8aaa9aaa"
    "aaaaaaaa00005555aaaaaaaa8aaa9aaaa22aa66a8aaa9aaaa5a6a0a2a12aa46aaa5aaa0a9aaa8aaaa2aaa6aa"
    "a86aa92aaaa8aaa9a955a800a88aa99aaaaaaaaaaaa2aaa6aa80aa95aaa2aaa6a55aa00aa05aa50aaaaaaaaa"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaa2aaa6aaaaaaaaaaaaaaaaaaa8aaa92aaa6aaaaaaaaaaaaaaaaaaa8aaa9aaa"
    "aaaaaaaaaaaaaaaa8aaa9aaaaa56aa02a200a655a695a280a6aaa2aa212a646a8aaa9aaaaaaaaaaaa21aa64a"
    "a5aaa0aaaaaaaaaaa9a5a8a0aa86aa92aaa6aaa2a595a080a88aa99aaaaaaaaaaaaaaaaaa8aaa9aaaaa2aaa6"
    "aaaaaaaaaa88aa99aaaaaaaaaaa2aaa6aaa8aaa9aaaaaaaaa55aa00a8aaa9aaaa5aaa0aaa22aa66aaaaaaaaa"
    "9aaa8aaaaa00aa55aa80aa95aa5aaa0aa22aa66aaaaaaaaaa55aa00aa020a565a86aa92aaaaaaaaaaaa0aaa5"
    "a88aa99aaaaaaaaaaaa2aaa6aaa8aaa9aaa0aaa5aa52aa06aaa8aaa9aaaaaaaaaaa2aaa6aaa8aaa9aaa8aaa9"
    "aaaaaaaaaaa8aaa9aaa8aaa9aaaaaaaaaaaaaaaa0000555500005555800095552aaa6aaa00005555aaaaaaaa"
    "9aaa8aaaaa2aaa6aa000a555aa08aa5921006455aa08aa598aaa9aaaa22aa66aa68aa29aaaa8aaa9a000a555"
    "08805995aaa8aaa9aa02aa56a8a0a9a5aaa2aaa6aaa2aaa6aaaaaaaaaa20aa65aa04aa518a889a99aa08aa59"
    "a55aa00aa58aa09aaaaaaaaaaaa8aaa9aaaaaaaa9aaa8aaaa200a655a68aa29aa000a555922a866aa880a995"
    "a0aaa5aaa0a0a5a5a8a0a9a5aaaaaaaaaaa0aaa5a880a995aa0aaa5a00005555aaaaaaaaaaa0aaa5a5a2a0a6"
    "aaa8aaa9aaaaaaaaaaa0aaa5a666a222aaaaaaaaaaaaaaaaaaa8aaa9aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    "aaaaaaaaaaaaaaaaaaaaaaaa";

constexpr std::uint8_t HexDigit(char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

// The table as a file carries it (four entries a byte, first in the high bits; each entry's
// index has the low-resolution neighbours in bits 0-3, the high-resolution ones above them,
// row by row from the top left) put into the order the decoder forms its indexes in.
DpTable DpTableFromFile(const std::uint8_t* bytes) {
    // For each bit of the decoder's index, the bit of the file's index it is.
    static constexpr std::array<std::array<std::uint8_t, 12>, 4> kFileBit = {{
        {1, 0, 3, 2, 7, 6, 5, 4},
        {1, 0, 3, 2, 8, 7, 6, 5, 4},
        {1, 0, 3, 2, 10, 9, 8, 7, 6, 5, 4},
        {1, 0, 3, 2, 11, 10, 9, 8, 7, 6, 5, 4},
    }};
    DpTable table{};
    for (std::size_t phase = 0; phase < 4; ++phase) {
        const std::size_t bits = phase == 0 ? 8 : phase == 1 ? 9 : phase == 2 ? 11 : 12;
        const std::size_t offset = kDpPhaseOffsets[phase];
        for (std::size_t index = 0; index < (std::size_t{1} << bits); ++index) {
            std::size_t file = 0;
            for (std::size_t bit = 0; bit < bits; ++bit) {
                file |= ((index >> bit) & 1u) << kFileBit[phase][bit];
            }
            const std::size_t entry = offset + file;
            const unsigned value = (bytes[entry >> 2] >> (2 * (3 - (entry & 3)))) & 3u;
            // 2 and 3 both leave the pixel to be coded.
            table[offset + index] = static_cast<std::uint8_t>(value < 2 ? value : 2);
        }
    }
    return table;
}

// Made once: reordering it costs more than decoding a small image.
const DpTable& DefaultDpTable() {
    static const DpTable table = [] {
        std::array<std::uint8_t, kPrivateTableSize> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(HexDigit(kDefaultDpTable[2 * i]) << 4 |
                                                 HexDigit(kDefaultDpTable[2 * i + 1]));
        }
        return DpTableFromFile(bytes.data());
    }();
    return table;
}

// Which of the three nested loops over stripe data entities runs over stripes, layers and
// planes, for each combination of the order bits SEQ, ILEAVE and SMID (0: outermost).
constexpr std::array<std::array<std::uint8_t, 3>, 8> kLoopOfOrder = {{
    {2, 1, 0},
    {0, 0, 0},  // SMID alone: refused with the header
    {2, 0, 1},
    {1, 0, 2},
    {0, 2, 1},
    {1, 2, 0},
    {0, 1, 2},
    {0, 0, 0},  // all three: refused with the header
}};

// True when the data at offset continues an image whose entity had layers up to `layers`.
bool ContinuesImage(Bytes data, std::size_t offset, int layers) {
    if (offset >= data.size()) {
        return false;
    }
    const std::optional<Jbig1Header> next = ParseJbig1Header(data.subspan(offset));
    return next && next->lowestLayer == layers + 1;
}

// Reads one image entity at offset into stream; returns where it ends.
class EntityReader {
public:
    EntityReader(Bytes data, Stream& stream, const OstrevineLimits& limits)
        : m_data(data), m_stream(stream), m_limits(limits) {}

    std::size_t read(std::size_t offset) {
        const bool first = m_stream.entities.empty();
        Entity entity;
        entity.header = readHeader(offset, first);
        const Jbig1Header& h = entity.header;
        std::size_t p = offset + kHeaderSize;
        entity.dpTable = chooseDpTable(h, first, p);
        const unsigned layersHere = h.layers - h.lowestLayer + 1u;
        entity.stripes = static_cast<std::uint32_t>(
            (std::uint64_t{CeilHalf(h.height, h.layers)} + h.stripeLines - 1) / h.stripeLines);
        const std::uint64_t count = std::uint64_t{entity.stripes} * layersHere * h.planes;
        // Each stripe takes at least its two end bytes.
        if (count > (m_data.size() - p) / 2) {
            FailTruncated();
        }
        entity.stripeData.resize(static_cast<std::size_t>(count));

        const std::array<std::uint8_t, 3>& loop = kLoopOfOrder[h.order & 7u];
        std::array<std::uint64_t, 3> ends{};
        ends[loop[0]] = entity.stripes;
        ends[loop[1]] = layersHere;
        ends[loop[2]] = h.planes;
        std::array<std::uint64_t, 3> at{};
        for (std::uint64_t done = 0; done < count; ++done) {
            Stripe stripe = readStripe(h, p);
            const std::uint64_t layerIndex = at[loop[1]];
            const std::uint64_t layer =
                (h.order & kOrderHitolo) ? layersHere - 1 - layerIndex : layerIndex;
            const std::uint64_t index = (at[loop[0]] * layersHere + layer) * h.planes + at[loop[2]];
            entity.stripeData[static_cast<std::size_t>(index)] = stripe;
            for (int i = 2; i >= 0; --i) {
                if (++at[static_cast<std::size_t>(i)] < ends[static_cast<std::size_t>(i)] ||
                    i == 0) {
                    break;
                }
                at[static_cast<std::size_t>(i)] = 0;
            }
        }
        m_stream.entities.push_back(std::move(entity));
        return p;
    }

private:
    // Checks the header at offset, with the height a NEWLEN marker announces, against the
    // limits and against the entity it continues.
    Jbig1Header readHeader(std::size_t offset, bool first) {
        const Bytes rest = m_data.subspan(offset);
        std::optional<Jbig1Header> header = ParseJbig1Header(rest);
        if (!header) {
            Fail(rest.size() < kHeaderSize ? OSTREVINE_READER_TRUNCATED : OSTREVINE_READER_CORRUPT,
                 "the JBIG file header is damaged or incomplete");
        }
        if (first && header->lowestLayer != 0) {
            // Its layers are differences from the lower ones, which another file would hold.
            Fail(OSTREVINE_READER_TRUNCATED,
                 "the JBIG file is incomplete: it starts at resolution layer " +
                     std::to_string(header->lowestLayer) +
                     " without the lower layers that its image is built on");
        }
        if (header->options & kVLength) {
            // A fax stream may announce a larger height first and the real one later.
            if (std::optional<std::uint32_t> height = FindNewLength(rest)) {
                header->height = *height;
            }
        }
        if (header->height == 0) {
            FailInvalid();
        }
        CheckBounds(*header, m_data.size(), m_limits);
        if (!first) {
            const Jbig1Header& previous = m_stream.entities.back().header;
            const unsigned steps = header->layers - previous.layers;
            if (header->planes != previous.planes ||
                CeilHalf(header->width, steps) != previous.width ||
                CeilHalf(header->height, steps) != previous.height) {
                Fail(OSTREVINE_READER_CORRUPT,
                     "the JBIG file is damaged: a resolution layer does not continue the "
                     "previous one");
            }
        }
        return *header;
    }

    // The prediction table of this entity: its own, the last one, or the default one (index
    // 0). Only differential layers use one: an image of the lowest layer alone never pays for
    // putting the default one in order.
    std::size_t chooseDpTable(const Jbig1Header& h, bool first, std::size_t& p) {
        const auto withDefault = [this] {
            if (m_stream.dpTables.empty()) {
                m_stream.dpTables.push_back(DefaultDpTable());
            }
        };
        if (h.layers > 0) {
            withDefault();
        }
        if (first) {
            m_current = 0;
        }
        if (!(h.options & kDpOn)) {
            return m_current;
        }
        if (!(h.options & kDpPriv)) {
            m_current = 0;
        } else if (!(h.options & kDpLast)) {
            if (m_data.size() - p < kPrivateTableSize) {
                FailTruncated();
            }
            withDefault();
            m_stream.dpTables.push_back(DpTableFromFile(m_data.data() + p));
            p += kPrivateTableSize;
            m_current = m_stream.dpTables.size() - 1;
        }
        return m_current;
    }

    // Reads the markers and coded data of one stripe data entity from p to just after its
    // end marker. Coded data after a marker inside the entity is never read: the pixels are
    // complete by then (the data before the marker is followed by zeros), so it may hold only
    // stuffed bytes.
    Stripe readStripe(const Jbig1Header& h, std::size_t& p) {
        const std::size_t size = m_data.size();
        const std::uint8_t* data = m_data.data();
        Stripe stripe;
        stripe.firstMove = static_cast<std::uint32_t>(m_stream.moves.size());
        bool coded = false;        // its coded data has begun
        bool interrupted = false;  // a marker came after it
        for (;;) {
            if (p >= size) {
                FailTruncated();
            }
            if (data[p] != kEsc || (p + 1 < size && data[p + 1] == kStuff)) {
                const std::size_t end = codedEnd(p);
                if (!coded) {
                    stripe.begin = static_cast<std::uint32_t>(m_stream.coded.size());
                    Unstuff(data + p, data + end, m_stream.coded);
                    stripe.end = static_cast<std::uint32_t>(m_stream.coded.size());
                    m_stream.coded.insert(m_stream.coded.end(), kCodedPadding, 0);
                    coded = true;
                } else if (interrupted && !OnlyStuffing(data + p, data + end)) {
                    FailInvalid();
                }
                p = end;
                continue;
            }
            if (p + 1 >= size) {
                FailTruncated();
            }
            switch (data[p + 1]) {
                case kSdNorm:
                case kSdRst:
                    stripe.reset = data[p + 1] == kSdRst;
                    p += 2;
                    if (!coded) {
                        stripe.begin = stripe.end =
                            static_cast<std::uint32_t>(m_stream.coded.size());
                        m_stream.coded.insert(m_stream.coded.end(), kCodedPadding, 0);
                    }
                    finishMoves(stripe);
                    return stripe;
                case kAtMove: {
                    if (size - p < 8) {
                        FailTruncated();
                    }
                    AtMove move;
                    move.line = BigEndian32(data + p + 2);
                    move.tx = static_cast<std::int8_t>(data[p + 6]);
                    move.ty = data[p + 7];
                    if (move.tx < -int{h.maxShiftX} || move.tx > int{h.maxShiftX} ||
                        move.ty > h.maxShiftY || (move.ty == 0 && move.tx < 0)) {
                        FailInvalid();
                    }
                    // Once coded data has begun the stripe is complete before a move is seen.
                    if (!coded) {
                        m_stream.moves.push_back(move);
                    }
                    p += 8;
                    break;
                }
                case kNewLen: {
                    if (size - p < 6) {
                        FailTruncated();
                    }
                    const std::uint32_t height = BigEndian32(data + p + 2);
                    if (!(h.options & kVLength) || height > h.height) {
                        FailInvalid();
                    }
                    if (height != h.height) {
                        Fail(OSTREVINE_READER_CORRUPT,
                             "the JBIG file is damaged: its height changes more than once "
                             "(NEWLEN)");
                    }
                    p += 6;
                    break;
                }
                case kComment: {
                    if (size - p < 6) {
                        FailTruncated();
                    }
                    const std::uint64_t length = BigEndian32(data + p + 2);
                    if (length > size - p - 6) {
                        FailTruncated();
                    }
                    p += 6 + static_cast<std::size_t>(length);
                    break;
                }
                case kAbort:
                    Fail(OSTREVINE_READER_CORRUPT,
                         "the JBIG file was abandoned by its writer (it holds an ABORT marker)");
                default:
                    FailInvalid();
            }
            interrupted = coded;
        }
    }

    // Where the coded data starting at p ends: at the first escape that starts a marker.
    std::size_t codedEnd(std::size_t p) const {
        const std::size_t size = m_data.size();
        for (;;) {
            const auto* found =
                static_cast<const std::uint8_t*>(std::memchr(m_data.data() + p, kEsc, size - p));
            if (found == nullptr) {
                FailTruncated();
            }
            const auto at = static_cast<std::size_t>(found - m_data.data());
            if (at + 1 >= size) {
                FailTruncated();
            }
            if (m_data[at + 1] != kStuff) {
                return at;
            }
            p = at + 2;
            if (p >= size) {
                FailTruncated();
            }
        }
    }

    static void Unstuff(const std::uint8_t* from, const std::uint8_t* to,
                        std::vector<std::uint8_t>& out) {
        while (from < to) {
            const auto* escape = static_cast<const std::uint8_t*>(
                std::memchr(from, kEsc, static_cast<std::size_t>(to - from)));
            const std::uint8_t* runEnd = escape == nullptr ? to : escape + 1;
            out.insert(out.end(), from, runEnd);
            // The zero after an escape inside coded data is stuffing.
            from = escape == nullptr ? to : escape + 2;
        }
    }

    static bool OnlyStuffing(const std::uint8_t* from, const std::uint8_t* to) {
        for (; from + 1 < to; from += 2) {
            if (from[0] != kEsc || from[1] != kStuff) {
                return false;
            }
        }
        return from == to;
    }

    // The moves in order of lines; of several for one line the last counts, as it comes last.
    void finishMoves(Stripe& stripe) {
        stripe.moveCount = static_cast<std::uint32_t>(m_stream.moves.size() - stripe.firstMove);
        std::stable_sort(m_stream.moves.begin() + stripe.firstMove, m_stream.moves.end(),
                         [](const AtMove& a, const AtMove& b) { return a.line < b.line; });
    }

    Bytes m_data;
    Stream& m_stream;
    const OstrevineLimits& m_limits;
    std::size_t m_current = 0;  // the prediction table in force
};

}  // namespace

std::uint32_t CeilHalf(std::uint32_t value, unsigned times) {
    if (times >= 32) {
        return value != 0 ? 1 : 0;
    }
    const std::uint64_t unit = std::uint64_t{1} << times;
    return static_cast<std::uint32_t>((std::uint64_t{value} + unit - 1) >> times);
}

std::uint64_t StripeLines(std::uint32_t lowestStripeLines, unsigned layer) {
    // No image is taller than 2^32 lines, so more is as good as infinite.
    constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
    if (layer >= 33) {
        return kCap;
    }
    return std::min(kCap, std::uint64_t{lowestStripeLines} << layer);
}

// Refuses a header before anything is allocated for it. The work limits come first: a tiny
// file may declare a page that takes minutes to decode.
std::uint64_t CheckBounds(const Jbig1Header& header, std::size_t inputSize,
                          const OstrevineLimits& limits) {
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
                                             std::to_string(limits.max_page_pixels) + " pixels" +
                                             ConverterLimits::kAllowHugeHint);
    }
    if (pixels * header.planes > limits.max_plane_pixels) {
        Fail(OSTREVINE_READER_TOO_LARGE,
             "the image of " + SizeText(header.width, header.height) + " pixels in " +
                 std::to_string(header.planes) + " bit planes exceeds the converter's limit of " +
                 std::to_string(limits.max_plane_pixels) + " pixels times planes" +
                 ConverterLimits::kAllowHugeHint);
    }
    // The input and its coded data without stuffing, the template moves (eight bytes of the
    // input each at least) and an entry and padding for each stripe (two bytes at least).
    const std::uint64_t stripes =
        (std::uint64_t{CeilHalf(header.height, header.layers)} + header.stripeLines - 1) /
        header.stripeLines;
    const std::uint64_t entries = std::min<std::uint64_t>(
        stripes * (header.layers - header.lowestLayer + 1u) * header.planes, inputSize / 2);
    const std::uint64_t reading = 2 * std::uint64_t{inputSize} + inputSize / 8 * sizeof(AtMove) +
                                  entries * (sizeof(Stripe) + kCodedPadding);
    const std::uint64_t budget = std::min(limits.memory_budget, ConverterLimits::kMemoryBudget);
    const std::uint64_t need = Jbig1DecodeBytes(header) + reading;
    if (need > budget) {
        Fail(OSTREVINE_READER_TOO_LARGE, "the image (" + SizeText(header.width, header.height) +
                                             " pixels, " + std::to_string(header.planes) +
                                             " bit planes) needs " + std::to_string(need >> 20) +
                                             " MiB to decode, more than the limit of " +
                                             std::to_string(budget >> 20) + " MiB");
    }
    return need;
}

Stream ReadStream(Bytes data, const OstrevineLimits& limits) {
    Stream stream;
    EntityReader reader(data, stream, limits);
    std::size_t offset = 0;
    do {
        offset = reader.read(offset);
    } while (ContinuesImage(data, offset, stream.entities.back().header.layers));
    return stream;
}

void CheckStripeEnd(const Stream& stream, const Stripe& stripe, std::size_t taken) {
    // Left over stuffed bytes are skipped; anything else after complete pixels is damage.
    const std::uint8_t* from = stream.coded.data() + stripe.begin + taken;
    const std::uint8_t* to = stream.coded.data() + stripe.end;
    if (std::any_of(from, to, [](std::uint8_t byte) { return byte != kEsc; })) {
        FailInvalid();
    }
}

}  // namespace Jbig1
}  // namespace JbigReader
