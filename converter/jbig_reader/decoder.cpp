// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/decoder.h"

#include "converter/jbig_reader/jbig1decoder.h"
#include "converter/jbig_reader/jbig2decoder.h"
#include "converter/jbig_reader/jbig2segments.h"

#include <array>
#include <cstring>

namespace JbigReader {
namespace {

// Eight grey bytes for each value of a packed byte of pixels.
constexpr std::array<std::uint64_t, 256> MakeExpansionTable() {
    // Bit 7 of value is pixel 0, most significant bit first; a 1 bit (black) gives grey 0x00 and a
    // 0 bit gives 0xff. For value 0x80 the word is 0xffffffffffffff00: byte 0 black, bytes 1 to 7
    // white.
    std::array<std::uint64_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        std::uint64_t word = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            const bool black = (value >> (7 - bit)) & 1u;
            // Byte i of the word is pixel i on a little-endian machine; see ExpandBilevelRow.
            word |= std::uint64_t{black ? 0x00u : 0xffu} << (8 * bit);
        }
        table[value] = word;
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kExpansion = MakeExpansionTable();

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the expansion table lays pixels out for little-endian machines");

}  // namespace

void Fail(int status, const std::string& message) {
    throw DecodeError(status, message);
}

// A null budget charges nothing and never refuses.
void TakeShared(const OstrevineSharedBudget* shared, std::uint64_t bytes, const char* what) {
    if (shared != nullptr && !shared->take(shared->context, bytes)) {
        Fail(OSTREVINE_READER_NO_MEMORY, std::string("the memory needed for ") + what +
                                             " is in use by the other files converted at once");
    }
}

// Uses the same three checks as Open, in the same order, so the bits describe the decoder Open
// builds; only a segment stream without the JBIG2 file header asks for globals.
unsigned Probe(Bytes data) {
    if (Jbig2::HasJbig2FileHeader(data)) {
        return OSTREVINE_PROBE_MATCH;
    }
    if (LooksLikeJbig1(data)) {
        return OSTREVINE_PROBE_MATCH;
    }
    if (Jbig2::LooksLikeJbig2Segments(data)) {
        return OSTREVINE_PROBE_MATCH | OSTREVINE_PROBE_WANTS_GLOBALS;
    }
    return 0;
}

// The JBIG2 file header is tested before the JBIG1 test, and that before the looser segment test.
// Globals reach only the JBIG2 decoder. Fail never returns, so nothing follows it.
std::unique_ptr<PageDecoder> Open(Bytes data, Bytes globals, const OstrevineLimits& limits) {
    if (Jbig2::HasJbig2FileHeader(data)) {
        return OpenJbig2(data, globals, limits);
    }
    if (LooksLikeJbig1(data)) {
        return OpenJbig1(data, limits);
    }
    if (Jbig2::LooksLikeJbig2Segments(data)) {
        return OpenJbig2(data, globals, limits);
    }
    Fail(OSTREVINE_READER_CORRUPT, "the data is not a JBIG1 or JBIG2 image");
}

// bits needs (width + 7) / 8 bytes and grey needs width bytes. For width 10, one whole byte gives
// eight grey bytes, then rest 2 copies only the first two bytes of the word for bits[1], so
// nothing past grey[9] is written.
void ExpandBilevelRow(const std::uint8_t* bits, std::uint32_t width, std::uint8_t* grey) {
    const std::uint32_t whole = width / 8;
    for (std::uint32_t i = 0; i < whole; ++i) {
        std::memcpy(grey + 8 * std::size_t{i}, &kExpansion[bits[i]], 8);
    }
    if (const std::uint32_t rest = width % 8) {
        std::memcpy(grey + 8 * std::size_t{whole}, &kExpansion[bits[whole]], rest);
    }
}

void CopyBilevelRow(const std::uint8_t* bits, std::uint32_t width, std::uint8_t* out) {
    const std::size_t bytes = (std::size_t{width} + 7) / 8;
    std::memcpy(out, bits, bytes);
    if (const std::uint32_t rest = width % 8) {
        // Keeps the rest high bits of the last byte: for width 10, rest is 2 and 0xff00 >> 2 is
        // 0x3fc0, whose low byte 0xc0 keeps pixels 8 and 9.
        out[bytes - 1] &= static_cast<std::uint8_t>(0xff00u >> rest);
    }
}

std::string SizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace JbigReader
