// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/decoder.h"

#include <cstdint>
#include <memory>
#include <optional>

// JBIG1 (ITU T.82, and the T.85 fax profile), decoded by our own decoder (jbig1*.cpp).
namespace JbigReader {

// The 20-byte header of a bi-level image entity.
struct Jbig1Header {
    std::uint8_t lowestLayer = 0;   // DL
    std::uint8_t layers = 0;        // D: number of differential layers
    std::uint8_t planes = 0;        // P
    std::uint32_t width = 0;        // XD
    std::uint32_t height = 0;       // YD
    std::uint32_t stripeLines = 0;  // L0
    std::uint8_t maxShiftX = 0;     // MX
    std::uint8_t maxShiftY = 0;     // MY
    std::uint8_t order = 0;
    std::uint8_t options = 0;
};

// The header when data holds a well-formed one, whatever it then asks for.
std::optional<Jbig1Header> ParseJbig1Header(Bytes data);

// True when data starts like the first image entity of a JBIG1 file.
bool LooksLikeJbig1(Bytes data);

// The height a NEWLEN marker of the entity at data announces, if it has one (only the first
// counts, as in jbigkit's own tools).
std::optional<std::uint32_t> FindNewLength(Bytes data);

// What the decoded layers of an image of that header take, in bytes.
std::uint64_t Jbig1DecodeBytes(const Jbig1Header& header);

std::unique_ptr<PageDecoder> OpenJbig1(Bytes data, const OstrevineLimits& limits);

}  // namespace JbigReader
