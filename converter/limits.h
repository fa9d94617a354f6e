// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/readerabi.h"

#include <cstdint>

// Limits that the converter and its reader plug-in check before they allocate.
namespace ConverterLimits {
// The largest width or height a baseline JPEG can hold.
inline constexpr std::uint32_t kMaxSide = 65500;
// The most symbols one JBIG2 text region may place: far more than any page holds.
inline constexpr std::uint32_t kMaxTextInstances = std::uint32_t{1} << 20;
// The most memory one conversion may use for the input and the decoded image together.
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;

// Work limits, checked before the work starts so that a small file cannot keep the converter
// busy for minutes. A user who knows a file is real raises them with --allow-huge.
// Pixels of one page: about an A0 page at 1200 dpi.
inline constexpr std::uint64_t kMaxPagePixels = std::uint64_t{1} << 30;
// Pixels times bit planes of a grey image: eight planes of an A1 page at 1200 dpi.
inline constexpr std::uint64_t kMaxPlanePixels = std::uint64_t{1} << 32;
// The area one text or halftone region may paint, in areas of its page: real pages paint
// each pixel a few times at most.
inline constexpr std::uint64_t kMaxPaintedPages = 64;
// Pages of one file, each an output file of its own.
inline constexpr std::uint32_t kMaxPages = 10000;

// The limits handed to the reader plug-in. allowHuge lifts the work limits for a file the user
// knows to be real; the JPEG side limit and the memory budget stay.
inline OstrevineLimits DefaultLimits(bool allowHuge = false) {
    OstrevineLimits limits{};
    limits.struct_size = sizeof(OstrevineLimits);
    limits.max_pages = allowHuge ? UINT32_MAX : kMaxPages;
    limits.max_page_pixels = allowHuge ? UINT64_MAX : kMaxPagePixels;
    limits.max_plane_pixels = allowHuge ? UINT64_MAX : kMaxPlanePixels;
    limits.max_painted_pages = allowHuge ? UINT64_MAX : kMaxPaintedPages;
    limits.memory_budget = kMemoryBudget;
    return limits;
}
}  // namespace ConverterLimits
