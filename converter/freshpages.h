// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Has the kernel map the whole pages inside [data, data + bytes) now, in one call rather than
// a fault each (it clears a fresh page when it first maps it). Only a hint: the bytes are not
// touched, and kernels before 5.14 refuse it. Pages only partly inside are left alone, as the
// memory around may belong to someone else.
inline void MapFreshPages(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t start = (first + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (first + bytes) & ~(kPage - 1);
    if (end > start) {
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}
