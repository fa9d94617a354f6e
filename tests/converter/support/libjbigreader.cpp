// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/converter/support/libjbigreader.h"

#include "converter/jbig_reader/jbig1stream.h"

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

using JbigReader::DecodeError;
using JbigReader::Fail;

// What a refusal of libjbig's means, in the reader's terms.
[[noreturn]] void FailWithResult(int result) {
    // Only the high four bits of libjbig's result pick the case, so any low bits in the code do
    // not change which refusal is reported; every kind not listed here counts as corrupt data.
    switch (result & 0xf0) {
        case JBG_EIMPL:
            Fail(OSTREVINE_READER_UNSUPPORTED, "libjbig does not implement this");
        case JBG_EABORT:
            Fail(OSTREVINE_READER_CORRUPT, "ABORT marker");
        case JBG_ENOCONT:
            Fail(OSTREVINE_READER_CORRUPT, "an entity does not continue the previous one");
        default:
            Fail(OSTREVINE_READER_CORRUPT, "invalid data");
    }
}

// Owns one libjbig decoder state: initialised on construction and freed on destruction. Copying is
// deleted so that the state is freed exactly once.
struct State {
    jbg_dec_state dec{};
    State() { jbg_dec_init(&dec); }
    ~State() { jbg_dec_free(&dec); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

// Hands the entity at offset to libjbig; returns where libjbig stopped reading.
std::size_t DecodeEntity(State& state, const std::vector<std::uint8_t>& data, std::size_t offset,
                         bool first, const OstrevineLimits& limits, std::uint32_t& height) {
    // The view runs from offset to the end of the file, so libjbig may read every later entity in
    // one call.
    const JbigReader::Bytes rest(data.data() + offset, data.size() - offset);
    std::optional<JbigReader::Jbig1Header> header = JbigReader::ParseJbig1Header(rest);
    if (!header) {
        Fail(OSTREVINE_READER_CORRUPT, "header");
    }
    // Only the first entity has to start at the lowest layer; later entities are checked by
    // ContinuesImage instead.
    if (first && header->lowestLayer != 0) {
        Fail(OSTREVINE_READER_UNSUPPORTED, "starts with a higher layer");
    }
    // libjbig reads this copy, not the caller's data, so the height can be rewritten below without
    // touching the input.
    std::vector<std::uint8_t> copy(rest.begin(), rest.end());
    // With a variable-length image, the height from a NEWLEN marker is written into header bytes 8
    // to 11, most significant byte first. For example, 400 becomes 00 00 01 90. libjbig then sees
    // the final height from the start.
    if (header->options & JBG_VLENGTH) {
        if (std::optional<std::uint32_t> newHeight = JbigReader::FindNewLength(rest)) {
            header->height = *newHeight;
            for (int i = 0; i < 4; ++i) {
                copy[static_cast<std::size_t>(8 + i)] =
                    static_cast<std::uint8_t>(*newHeight >> (24 - 8 * i));
            }
        }
    }
    // The limits are checked against the height that may have been rewritten, and before libjbig
    // allocates anything.
    JbigReader::Jbig1::CheckBounds(*header, data.size(), limits);
    height = header->height;
    std::size_t used = 0;
    const int result = jbg_dec_in(&state.dec, copy.data(), copy.size(), &used);
    // JBG_EAGAIN means libjbig wanted more bytes than the file holds.
    if (result == JBG_EAGAIN) {
        Fail(OSTREVINE_READER_TRUNCATED, "ends early");
    }
    if (result != JBG_EOK) {
        FailWithResult(result);
    }
    // Callers need an absolute offset into data, not one relative to rest.
    return offset + used;
}

// Another entity is followed only when its header parses and its lowest layer is exactly one above
// the value passed in. If the file ends or has other trailing bytes, the loop in DecodeWithLibjbig
// stops.
bool ContinuesImage(const std::vector<std::uint8_t>& data, std::size_t offset, int layers) {
    if (offset >= data.size()) {
        return false;
    }
    const std::optional<JbigReader::Jbig1Header> next =
        JbigReader::ParseJbig1Header({data.data() + offset, data.size() - offset});
    return next && next->lowestLayer == layers + 1;
}

}  // namespace

LibjbigImage DecodeWithLibjbig(const std::vector<std::uint8_t>& data,
                               const OstrevineLimits& limits) {
    LibjbigImage image;
    try {
        if (!JbigReader::LooksLikeJbig1(data)) {
            Fail(OSTREVINE_READER_CORRUPT, "not JBIG1");
        }
        State state;
        std::uint32_t height = 0;
        std::size_t offset = DecodeEntity(state, data, 0, true, limits, height);
        while (ContinuesImage(data, offset, state.dec.d)) {
            offset = DecodeEntity(state, data, offset, false, limits, height);
        }
        // A second NEWLEN that changes the height again is refused.
        if (jbg_dec_getheight(&state.dec) != height) {
            Fail(OSTREVINE_READER_CORRUPT, "height changes twice");
        }
        image.width = static_cast<std::uint32_t>(jbg_dec_getwidth(&state.dec));
        image.height = height;
        const int planes = jbg_dec_getplanes(&state.dec);
        // Planes give 2^planes levels: 1 plane gives 2, and 8 planes give 256. At 32 or more the
        // count is clamped, because 1u << 32 would overflow.
        image.greyLevels = planes >= 32 ? 0xffffffffu : (1u << planes);
        // Each plane row is packed eight pixels a byte and rounded up, so a width of 10 takes 2
        // bytes.
        const std::size_t bytesPerRow = (image.width + 7) / 8;
        image.grey.resize(std::size_t{image.width} * image.height);
        // Gray code, plane 0 the most significant bit, 0 black; the 32 most significant planes
        // decide the 8-bit value.
        const int bits = std::min(planes, 32);
        // The largest value the merged bits can reach: 1 for one plane, 255 for eight.
        const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                // Pixel x = 10 lies in byte 1 of its row at shift 5, because the most significant
                // bit is the leftmost pixel.
                const std::size_t byte = y * bytesPerRow + x / 8;
                const unsigned shift = 7 - x % 8;
                std::uint64_t value = 0;
                unsigned binary = 0;
                // Gray code to binary: each binary bit is the XOR of all Gray bits so far. With
                // two planes holding 1 then 1, the binary bits are 1 then 0, so value is 2.
                for (int p = 0; p < bits; ++p) {
                    binary ^= (unsigned{jbg_dec_getimage(&state.dec, p)[byte]} >> shift) & 1u;
                    value = (value << 1) | binary;
                }
                // A single plane stores black as 1, and the flip makes black 0 as for the merged
                // planes.
                if (planes == 1) {
                    value ^= 1;  // 1 is black
                }
                // Scales to 0..255 with rounding: value 2 of max 3 gives (510 + 1) / 3 = 170.
                image.grey[std::size_t{y} * image.width + x] =
                    static_cast<std::uint8_t>((value * 255 + max / 2) / max);
            }
        }
    } catch (const DecodeError& error) {
        // A refusal keeps libjbig's status and message, and grey is emptied so that no partial
        // pixels are reported.
        image.status = error.status();
        image.message = error.what();
        image.grey.clear();
    }
    return image;
}
