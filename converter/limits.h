#pragma once

#include <cstdint>

// Limits that the converter and its reader plug-in check before they allocate.
namespace ConverterLimits {
// The largest width or height a baseline JPEG can hold.
inline constexpr std::uint32_t kMaxSide = 65500;
// The most symbols one JBIG2 text region may place: far more than any page holds, while
// libjbig2dec would otherwise loop over up to four thousand million of them.
// The most new symbols a JBIG2 symbol dictionary may declare for each byte of its coded data
// (beyond a few for the smallest dictionaries): real dictionaries need several bytes a symbol,
// while libjbig2dec spends minutes decoding thousands of symbols out of data that has ended.
inline constexpr std::uint32_t kMaxSymbolsPerCodedByte = 8;
inline constexpr std::uint32_t kSymbolsWithoutData = 64;
// The most memory one conversion may use for the input and the decoded image together.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing explores the decoders' logic; huge images would only make it slow.
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{16} << 20;
inline constexpr std::uint32_t kMaxTextInstances = std::uint32_t{1} << 14;
#else
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;
inline constexpr std::uint32_t kMaxTextInstances = std::uint32_t{1} << 20;
#endif
}  // namespace ConverterLimits
