// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig1arith.h"
#include "converter/jbig_reader/jbig1decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A JBIG1 file taken apart before any pixel is decoded: its image entities, where the coded
// data of each stripe of each layer and plane is, and the markers that change how it decodes.
// With every stripe found first, the stripes decode in whichever order suits the reader.
namespace JbigReader::Jbig1 {

// Option and order bits of the header.
inline constexpr std::uint8_t kOrderHitolo = 0x08;
inline constexpr std::uint8_t kOrderSeq = 0x04;
inline constexpr std::uint8_t kOrderIleave = 0x02;
inline constexpr std::uint8_t kOrderSmid = 0x01;
inline constexpr std::uint8_t kLrlTwo = 0x40;
inline constexpr std::uint8_t kVLength = 0x20;
inline constexpr std::uint8_t kTpdOn = 0x10;
inline constexpr std::uint8_t kTpbOn = 0x08;
inline constexpr std::uint8_t kDpOn = 0x04;
inline constexpr std::uint8_t kDpPriv = 0x02;
inline constexpr std::uint8_t kDpLast = 0x01;

// Zero bytes on either side of every row of a decoded layer, so that the decoder reads the
// neighbours of a row's first and last bytes without a test.
inline constexpr std::size_t kBitmapMargin = 8;

// value / 2^times, rounded up: the size of a lower resolution layer.
std::uint32_t CeilHalf(std::uint32_t value, unsigned times);

// Lines of one stripe in a layer: L0 * 2^layer, capped where it reaches past any image.
std::uint64_t StripeLines(std::uint32_t lowestStripeLines, unsigned layer);

// The deterministic prediction table: for the known neighbours of a pixel in each of the four
// phases (offsets 0, 256, 768, 2816), 0 or 1 when they decide the pixel, 2 when it is coded.
// The neighbours are bits of the index as the differential layer decoder forms them.
using DpTable = std::array<std::uint8_t, 6912>;
inline constexpr std::array<std::size_t, 4> kDpPhaseOffsets = {0, 256, 768, 2816};

// Where the adaptive template pixel moves to from a line of a stripe on.
struct AtMove {
    std::uint32_t line = 0;
    std::int8_t tx = 0;
    std::uint8_t ty = 0;
};

// One stripe of one layer of one plane (a stripe data entity).
struct Stripe {
    std::uint32_t begin = 0;  // its coded bytes in Stream::coded, stuffing removed
    std::uint32_t end = 0;
    std::uint32_t firstMove = 0;  // its template moves in Stream::moves, in order of lines
    std::uint32_t moveCount = 0;
    bool reset = false;  // ends with SDRST: the next stripe starts afresh
};

// One image entity: a header and its stripes, for layers lowestLayer to layers.
struct Entity {
    Jbig1Header header;  // the height as NEWLEN states it
    std::uint32_t stripes = 0;
    std::size_t dpTable = 0;         // in Stream::dpTables, when DPON is set
    std::vector<Stripe> stripeData;  // by stripe, layer (from lowestLayer), plane

    const Stripe& stripe(std::uint32_t s, unsigned layer, unsigned plane) const {
        const std::size_t layers = header.layers - header.lowestLayer + 1u;
        return stripeData[(s * layers + (layer - header.lowestLayer)) * header.planes + plane];
    }
};

struct Stream {
    std::vector<Entity> entities;     // the first, then those continuing it with higher layers
    std::vector<std::uint8_t> coded;  // every stripe's coded bytes, each followed by padding
    std::vector<AtMove> moves;
    std::vector<DpTable> dpTables;
};

// Refuses a header whose image breaks the limits, before anything is allocated for it; returns
// the bytes reading and decoding it need.
std::uint64_t CheckBounds(const Jbig1Header& header, std::size_t inputSize,
                          const OstrevineLimits& limits);

// Reads the whole file: every image entity that continues the first, every marker, every
// stripe's coded data. Throws DecodeError for data that is damaged, truncated or beyond the
// limits. Bytes after the last entity are ignored, as jbgtopbm does.
Stream ReadStream(Bytes data, const OstrevineLimits& limits);

// Refuses a stripe whose coded data goes on after its pixels were complete; taken is what the
// decoder used of it (ArithDecoder::bytesTaken).
void CheckStripeEnd(const Stream& stream, const Stripe& stripe, std::size_t taken);

}  // namespace JbigReader::Jbig1
