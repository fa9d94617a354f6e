// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/readerabi.h"

#include <atomic>
#include <cstdint>

// Limits that the converter and its reader plug-in check before they allocate.
namespace ConverterLimits {
// The largest width or height a baseline JPEG can hold.
inline constexpr std::uint32_t kMaxSide = 65500;
// The most symbols one JBIG2 text region may place: far more than any page holds.
inline constexpr std::uint32_t kMaxTextInstances = std::uint32_t{1} << 20;
// The most memory the conversions of this process may use for their input and decoded images
// together, however many files are converted at once.
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 30;

// Work limits, checked before the work starts so that a small file cannot keep the converter
// busy for minutes or fill a disk. A user who knows a file is real raises them with
// --allow-huge. Each is far above what the largest real files we know need: an A0 drawing at
// 600 dpi (14043 x 19866, 279 million pixels), a 250-page A4 document at 600 dpi (8.7 thousand
// million pixels).
// Pixels of one page: an A0 page at 800 dpi, an A1 page at 1150 dpi.
inline constexpr std::uint64_t kMaxPagePixels = std::uint64_t{1} << 29;
// Pixels of all pages of one file together: 490 A4 pages at 600 dpi.
inline constexpr std::uint64_t kMaxFilePixels = std::uint64_t{1} << 34;
// Pixels times bit planes of a grey image: eight planes of an A1 page at 1200 dpi.
inline constexpr std::uint64_t kMaxPlanePixels = std::uint64_t{1} << 32;
// The area one text or halftone region may paint, in areas of its page: real pages paint
// each pixel a few times at most.
inline constexpr std::uint64_t kMaxPaintedPages = 64;
// The area the regions of one page may decode and paint together: twice the largest page.
inline constexpr std::uint64_t kMaxPaintedPixels = 2 * kMaxPagePixels;
// Pages of one file, each an output file of its own.
inline constexpr std::uint32_t kMaxPages = 10000;
// Ends a refusal for going over a work limit: how a user gets past it. A preview, which never
// lifts the limits, leaves it out.
inline constexpr char kAllowHugeHint[] = "; use --allow-huge if the file is real";

// The memory budget every reader of this process shares (batch mode converts several files at
// once, each reader within kMemoryBudget of its own as well). A take that does not fit while
// other conversions hold memory is refused and marks the calling thread, so that the batch can
// convert that file again once it runs alone: the outcome never depends on which files happen
// to run together.
class SharedBudget {
public:
    static const OstrevineSharedBudget* Get() {
        static const OstrevineSharedBudget budget{nullptr, Take, Give};
        return &budget;
    }
    static std::uint64_t Used() { return s_used.load(); }
    // True when a take of this thread was refused since the last call.
    static bool TakeWasRefused() {
        const bool refused = t_refused;
        t_refused = false;
        return refused;
    }

private:
    static int Take(void*, std::uint64_t bytes) {
        std::uint64_t used = s_used.load();
        do {
            if (bytes > kMemoryBudget - used) {
                t_refused = true;
                return 0;
            }
        } while (!s_used.compare_exchange_weak(used, used + bytes));
        return 1;
    }
    static void Give(void*, std::uint64_t bytes) { s_used -= bytes; }

    static inline std::atomic<std::uint64_t> s_used{0};
    static inline thread_local bool t_refused = false;
};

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
    limits.max_file_pixels = allowHuge ? UINT64_MAX : kMaxFilePixels;
    limits.max_painted_pixels = allowHuge ? UINT64_MAX : kMaxPaintedPixels;
    limits.shared_budget = SharedBudget::Get();
    limits.threads = 1;
    return limits;
}
}  // namespace ConverterLimits
