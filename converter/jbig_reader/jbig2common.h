// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What every part of the JBIG2 decoder shares: the memory budget, refusals, big-endian reads.
namespace JbigReader::Jbig2 {

// Refusals. Damaged: the data contradicts itself or ends early. Unsupported: valid data that
// asks for something this decoder does not do. Both carry what was wrong.
[[noreturn]] void Damaged(const std::string& what);
[[noreturn]] void Truncated(const std::string& what);
[[noreturn]] void Unsupported(const std::string& what);
// A work or size limit of the converter; `what` says what exceeds it, `limit` the limit.
[[noreturn]] void OverLimit(const std::string& what, const std::string& limit);

// Every allocation, index and bitmap of the decoder is counted here before it is made, at
// what it really costs (the allocator's overhead included), in the reader's own limit and in
// the budget the process shares between its readers (when there is one).
class Budget {
public:
    explicit Budget(std::uint64_t limit, const OstrevineSharedBudget* shared = nullptr)
        : m_limit(limit), m_shared(shared) {}
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;
    ~Budget() { give(m_used); }

    // Counts bytes for `what` ("a symbol bitmap", ...) or refuses the file.
    void take(std::uint64_t bytes, const char* what);
    void give(std::uint64_t bytes);
    std::uint64_t used() const { return m_used; }
    std::uint64_t limit() const { return m_limit; }

    // Counts the 1-bits an arithmetic decoder was fed past its data (in bytes), for the whole
    // file; too many, and the file is refused as incomplete.
    void countFedBytes(std::uint64_t bytes, const char* what);

private:
    std::uint64_t m_limit = 0;
    const OstrevineSharedBudget* m_shared = nullptr;
    std::uint64_t m_used = 0;
    std::uint64_t m_fed = 0;
};

// What an allocation of `bytes` really costs with the C library's allocator on 64-bit
// systems: an 8-byte header, rounded up to 16 bytes, 32 at least.
inline std::uint64_t AllocationCost(std::uint64_t bytes) {
    const std::uint64_t chunk = (bytes + 8 + 15) & ~std::uint64_t{15};
    return chunk < 32 ? 32 : chunk;
}

// What the regions of one page may still decode and paint, in pixels, against the limit of
// pagePixels a page.
struct PagePaint {
    std::uint64_t left = 0;
    std::uint64_t limit = 0;
    // Counts area pixels for `what`, or refuses the file.
    void paint(std::uint64_t area, const std::string& what);
};

// Counts the area that a region paints against a limit before it paints it: pageAreas times
// its page's area for the region itself, and what its page may still have painted (page may
// be null: a symbol dictionary's aggregates belong to no page).
class PaintLimit {
public:
    PaintLimit(std::uint64_t pixels, std::uint64_t pageAreas, PagePaint* page = nullptr)
        : m_left(pixels), m_pageAreas(pageAreas), m_page(page) {}
    // Counts width x height for `what`, or refuses the file.
    void paint(std::uint64_t width, std::uint64_t height, const char* what);

private:
    std::uint64_t m_left;
    std::uint64_t m_pageAreas;
    PagePaint* m_page;
};

// Bytes counted against a budget for as long as this lives.
class Charge {
public:
    Charge() = default;
    Charge(Budget& budget, std::uint64_t bytes, const char* what);
    Charge(Charge&& other) noexcept;
    Charge& operator=(Charge&& other) noexcept;
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;
    ~Charge() { release(); }

    void release();
    Budget* budget() const { return m_budget; }

private:
    Budget* m_budget = nullptr;
    std::uint64_t m_bytes = 0;
};

inline std::uint16_t BigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Bytes of a segment's data read front to back; reading past the end is damage.
class ByteReader {
public:
    ByteReader(Bytes data, const char* what) : m_data(data), m_what(what) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int8_t s8() { return static_cast<std::int8_t>(u8()); }
    std::int32_t s32() { return static_cast<std::int32_t>(u32()); }
    Bytes rest() const { return m_data.subspan(m_pos); }
    std::size_t position() const { return m_pos; }
    void skip(std::size_t count);

private:
    void need(std::size_t count) const;
    Bytes m_data;
    std::size_t m_pos = 0;
    const char* m_what;
};

// ceil(log2(value)) for value >= 1, as symbol code lengths are counted.
inline std::uint32_t CeilLog2(std::uint64_t value) {
    std::uint32_t bits = 0;
    while ((std::uint64_t{1} << bits) < value) {
        ++bits;
    }
    return bits;
}

}  // namespace JbigReader::Jbig2
