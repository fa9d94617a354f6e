#pragma once

#include <cstdint>

// Limits that the converter and its reader plug-in check before they allocate.
namespace ConverterLimits {
// The largest width or height a baseline JPEG can hold.
inline constexpr std::uint32_t kMaxSide = 65500;
// The most memory one conversion may use for the input and the decoded image together.
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;
}  // namespace ConverterLimits
