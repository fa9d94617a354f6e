// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2common.h"

#include "converter/limits.h"

namespace JbigReader::Jbig2 {

void Damaged(const std::string& what) {
    // Each refusal adds its own prefix and status to what and passes them to Fail, and it does not
    // return.
    Fail(OSTREVINE_READER_CORRUPT, "the JBIG2 file is damaged: " + what);
}

void Truncated(const std::string& what) {
    Fail(OSTREVINE_READER_TRUNCATED, "the JBIG2 file is incomplete: " + what);
}

void Unsupported(const std::string& what) {
    Fail(OSTREVINE_READER_UNSUPPORTED,
         "the JBIG2 file uses a feature that is not supported: " + what);
}

void OverLimit(const std::string& what, const std::string& limit) {
    Fail(OSTREVINE_READER_TOO_LARGE,
         what + " exceeds the converter's limit of " + limit + ConverterLimits::kAllowHugeHint);
}

void Budget::take(std::uint64_t bytes, const char* what) {
    // The test is written as bytes > limit - used so the sum cannot overflow. This relies on used
    // never exceeding limit. The limit is reported in MiB rounded up, so 1.5 MiB shows as 2.
    if (bytes > m_limit - m_used) {
        OverLimit(std::string("the memory needed for ") + what,
                  std::to_string((m_limit + (1u << 20) - 1) >> 20) + " MiB");
    }
    // m_used grows only after the shared budget has taken the bytes.
    TakeShared(m_shared, bytes, what);
    m_used += bytes;
}

void Budget::give(std::uint64_t bytes) {
    // Giving back more than was taken is clamped to m_used, so the count cannot wrap. The shared
    // budget gets back only the clamped amount, and zero skips the call.
    bytes = bytes < m_used ? bytes : m_used;
    m_used -= bytes;
    if (m_shared != nullptr && bytes != 0) {
        m_shared->give(m_shared->context, bytes);
    }
}

// The coder's end supplies 1-bits for as long as the decoder asks, and an encoder may leave
// out the bytes that would repeat them, so a region may end on them. Valid files need a few
// thousand such bytes; data that has simply run out needs them for every row that is left,
// and decoding on would invent a page from nothing.
void Budget::countFedBytes(std::uint64_t bytes, const char* what) {
    constexpr std::uint64_t kMaxFedBytes = std::uint64_t{1} << 20;
    // m_fed is never reset, so the 1 MiB allowance covers the whole file, not one region.
    m_fed += bytes;
    if (m_fed > kMaxFedBytes) {
        Truncated(std::string("the coded data of ") + what + " ends long before the region does");
    }
}

void PagePaint::paint(std::uint64_t area, const std::string& what) {
    // The check comes before the subtraction, so left never wraps below 0.
    if (area > left) {
        OverLimit("the area " + what + " decodes and paints on its page",
                  std::to_string(limit) + " pixels a page");
    }
    left -= area;
}

void PaintLimit::paint(std::uint64_t width, std::uint64_t height, const char* what) {
    const std::uint64_t area = width * height;
    // The region's own allowance is checked first, then the page's, which is skipped for regions
    // that belong to no page.
    if (area > m_left) {
        OverLimit(std::string("the area painted by ") + what,
                  std::to_string(m_pageAreas) + " times its page's area");
    }
    m_left -= area;
    if (m_page != nullptr) {
        m_page->paint(area, what);
    }
}

Charge::Charge(Budget& budget, std::uint64_t bytes, const char* what) {
    // The fields are set only after take succeeds, so a refused Charge holds nothing and gives
    // nothing back.
    budget.take(bytes, what);
    m_budget = &budget;
    m_bytes = bytes;
}

Charge::Charge(Charge&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) {
    // The source is emptied so that only one Charge gives the bytes back.
    other.m_budget = nullptr;
    other.m_bytes = 0;
}

Charge& Charge::operator=(Charge&& other) noexcept {
    if (this != &other) {
        // The bytes this Charge already held go back before it takes over the other's.
        release();
        m_budget = other.m_budget;
        m_bytes = other.m_bytes;
        other.m_budget = nullptr;
        other.m_bytes = 0;
    }
    return *this;
}

void Charge::release() {
    // release can be called more than once; after the first call it does nothing.
    if (m_budget != nullptr) {
        m_budget->give(m_bytes);
        m_budget = nullptr;
        m_bytes = 0;
    }
}

void ByteReader::need(std::size_t count) const {
    // Written as count > size - pos so pos + count cannot overflow. pos only advances after need,
    // so it never passes the size.
    if (count > m_data.size() - m_pos) {
        Damaged(std::string(m_what) + " is shorter than its fields");
    }
}

std::uint8_t ByteReader::u8() {
    need(1);
    return m_data[m_pos++];
}

std::uint16_t ByteReader::u16() {
    need(2);
    const std::uint16_t value = BigEndian16(m_data.data() + m_pos);
    m_pos += 2;
    return value;
}

std::uint32_t ByteReader::u32() {
    need(4);
    const std::uint32_t value = BigEndian32(m_data.data() + m_pos);
    m_pos += 4;
    return value;
}

void ByteReader::skip(std::size_t count) {
    need(count);
    m_pos += count;
}

}  // namespace JbigReader::Jbig2
