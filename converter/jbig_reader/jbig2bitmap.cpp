// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jbig_reader/jbig2bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace JbigReader::Jbig2 {
namespace {

// Eight source pixels starting at sx (which may be left of the row, down to -7), 0 outside.
std::uint8_t Fetch8(const std::uint8_t* row, std::size_t stride, std::int64_t sx) {
    // Pixels left of the row read as 0. Shifting row[0] right by -sx puts its first pixel at bit
    // -sx, so sx must be at least -7. Example: sx = -3 gives three 0 bits, then the first five
    // pixels.
    if (sx < 0) {
        return static_cast<std::uint8_t>(row[0] >> (-sx));
    }
    const auto i = static_cast<std::size_t>(sx >> 3);
    const unsigned shift = static_cast<unsigned>(sx & 7);
    // Bytes past the stride read as 0. Padding bits inside the last byte are already 0 by the
    // Bitmap invariant, so every pixel past the width reads as 0.
    const unsigned high = i < stride ? row[i] : 0u;
    if (shift == 0) {
        return static_cast<std::uint8_t>(high);
    }
    const unsigned low = i + 1 < stride ? row[i + 1] : 0u;
    // Example: sx = 11 gives i = 1 and shift = 3. row[1] << 3 brings pixels 11..15 to the top, and
    // row[2] >> 5 fills pixels 16..18 below them.
    return static_cast<std::uint8_t>((high << shift) | (low >> (8 - shift)));
}

// Only bits set in mask may change; every other bit keeps d. And ORs ~mask into s so unmasked bits
// are ANDed with 1, and Xnor writes ~(d ^ s) under the mask only.
std::uint8_t Combine(std::uint8_t d, std::uint8_t s, std::uint8_t mask, ComboOp op) {
    unsigned result = d;
    switch (op) {
        case ComboOp::Or:
            result = d | (s & mask);
            break;
        case ComboOp::And:
            result = d & (s | ~unsigned{mask});
            break;
        case ComboOp::Xor:
            result = d ^ (s & mask);
            break;
        case ComboOp::Xnor:
            result = (d & ~unsigned{mask}) | (~(unsigned{d} ^ s) & mask);
            break;
        case ComboOp::Replace:
            result = (d & ~unsigned{mask}) | (s & mask);
            break;
    }
    return static_cast<std::uint8_t>(result);
}

}  // namespace

Bitmap::Bitmap(Budget& budget, std::uint32_t width, std::uint32_t height, const char* what)
    : m_width(width), m_height(height), m_stride((std::size_t{width} + 7) / 8) {
    // The product is taken in 64 bits so that it is counted before any narrowing to size_t.
    const std::uint64_t bytes = std::uint64_t{m_stride} * height;
    // The budget is charged before allocating, so a refusal throws before memory is taken, and the
    // cost includes the allocator's overhead.
    m_charge = Charge(budget, AllocationCost(bytes), what);
    m_size = static_cast<std::size_t>(bytes);
    // calloc makes every pixel and every padding bit 0. A zero-size bitmap still asks for one
    // byte, so a null result can only mean failure.
    m_bits.reset(static_cast<std::uint8_t*>(std::calloc(m_size != 0 ? m_size : 1, 1)));
    if (!m_bits) {
        throw std::bad_alloc();
    }
}

// 0xff00 >> (width & 7), cut to a byte, keeps the width's pixels in the last byte. Example: width
// 10 gives 0x3fc0, cut to 0xc0, which keeps two bits.
void Bitmap::clearPadding(std::uint32_t y) {
    if (m_width & 7) {
        row(y)[m_stride - 1] &= static_cast<std::uint8_t>(0xff00u >> (m_width & 7));
    }
}

// Filling with 1s also sets the padding bits, so each row's padding is cleared again to keep the
// invariant. Filling with 0s needs no clearing.
void Bitmap::fill(int value) {
    if (m_size != 0) {
        std::memset(m_bits.get(), value ? 0xff : 0x00, m_size);
    }
    if (value) {
        for (std::uint32_t y = 0; y < m_height; ++y) {
            clearPadding(y);
        }
    }
}

void Bitmap::compose(const Bitmap& source, std::int64_t x, std::int64_t y, ComboOp op) {
    // [x0, x1) × [y0, y1) is the source's rectangle clipped to this bitmap. Nothing is written
    // outside it.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + source.width(), m_width);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t y1 = std::min<std::int64_t>(y + source.height(), m_height);
    // The intersection is empty: the source lies wholly outside, or it has no width or height.
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const auto firstByte = static_cast<std::size_t>(x0 >> 3);
    const auto lastByte = static_cast<std::size_t>((x1 - 1) >> 3);
    // firstMask keeps columns from x0 & 7 on, and lastMask keeps columns up to (x1 - 1) & 7.
    // Example: x0 = 3 and x1 = 13 give bytes 0..1, firstMask 0x1f and lastMask 0xf8. The padding
    // past m_width is never touched.
    const auto firstMask = static_cast<std::uint8_t>(0xffu >> (x0 & 7));
    const auto lastMask = static_cast<std::uint8_t>(0xffu << (7 - ((x1 - 1) & 7)));
    // When x is a multiple of 8 (also a negative one, as the test is on two's complement), each
    // destination byte meets exactly one source byte.
    const bool aligned = (x & 7) == 0;
    for (std::int64_t yy = y0; yy < y1; ++yy) {
        const std::uint8_t* s = source.row(static_cast<std::uint32_t>(yy - y));
        std::uint8_t* d = row(static_cast<std::uint32_t>(yy));
        if (aligned) {
            // Whole source bytes meet whole bytes here.
            const std::uint8_t* from = s + (static_cast<std::int64_t>(firstByte * 8) - x) / 8;
            for (std::size_t b = firstByte; b <= lastByte; ++b) {
                std::uint8_t mask = 0xff;
                if (b == firstByte) {
                    mask &= firstMask;
                }
                if (b == lastByte) {
                    mask &= lastMask;
                }
                // Destination byte b takes source byte (b * 8 - x) / 8, counted from `from`.
                d[b] = Combine(d[b], from[b - firstByte], mask, op);
            }
            continue;
        }
        for (std::size_t b = firstByte; b <= lastByte; ++b) {
            std::uint8_t mask = 0xff;
            if (b == firstByte) {
                mask &= firstMask;
            }
            if (b == lastByte) {
                mask &= lastMask;
            }
            const std::uint8_t value =
                Fetch8(s, source.stride(), static_cast<std::int64_t>(b * 8) - x);
            d[b] = Combine(d[b], value, mask, op);
        }
    }
}

Bitmap Bitmap::copyRect(Budget& budget, std::int64_t x, std::int64_t y, std::uint32_t width,
                        std::uint32_t height, const char* what) const {
    Bitmap out(budget, width, height, what);
    // Placing this bitmap at (-x, -y) with Replace copies the rectangle. What lies outside this
    // bitmap keeps the 0s of the new bitmap.
    out.compose(*this, -x, -y, ComboOp::Replace);
    return out;
}

void Bitmap::growTo(std::uint32_t height, int value, const char* what) {
    if (height <= m_height) {
        return;
    }
    // Growing uses the budget the bitmap was first charged to.
    Budget* budget = m_charge.budget();
    const std::uint64_t extra = std::uint64_t{m_stride} * (height - m_height);
    // The new rows are charged before realloc, so a refusal leaves the bitmap as it was.
    Charge more(*budget, extra, what);
    const std::size_t size = m_size + static_cast<std::size_t>(extra);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(m_bits.get(), size != 0 ? size : 1));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    // realloc has already freed or kept the old block. release() drops that pointer without
    // freeing it, and grown takes ownership.
    static_cast<void>(m_bits.release());
    m_bits.reset(grown);
    // The new rows get value. With 1s, their padding is cleared below so rows still combine a byte
    // at a time.
    std::memset(grown + m_size, value ? 0xff : 0x00, size - m_size);
    m_size = size;
    const std::uint32_t old = m_height;
    m_height = height;
    if (value) {
        for (std::uint32_t y = old; y < height; ++y) {
            clearPadding(y);
        }
    }
    // One charge for the whole bitmap.
    const std::uint64_t total = std::uint64_t{m_stride} * height;
    // Both old charges are given back before the single new one is taken, so the bitmap is never
    // counted twice against the limit.
    more.release();
    m_charge.release();
    m_charge = Charge(*budget, AllocationCost(total), what);
}

namespace {

// The bitmap and the charge for its shared block sit in one make_shared allocation, so both are
// freed together.
struct SharedHolder {
    Bitmap bitmap;
    Charge block;
};

// A shared pointer's block: its counts and the table of the deleter, then the holder.
constexpr std::uint64_t kSharedBlock = 2 * sizeof(void*) + sizeof(SharedHolder);

}  // namespace

SharedBitmap Share(Budget& budget, Bitmap bitmap, const char* what) {
    Charge block(budget, AllocationCost(kSharedBlock), what);
    auto holder = std::make_shared<SharedHolder>(SharedHolder{std::move(bitmap), std::move(block)});
    // The aliasing constructor points at the bitmap but shares the holder's ownership. The charges
    // are given back when the last SharedBitmap goes.
    return SharedBitmap(holder, &holder->bitmap);
}

std::uint64_t LeastSharedCost() {
    // AllocationCost(0) is 32, the smallest allocation, which is what a bitmap's bits cost at the
    // least.
    return AllocationCost(kSharedBlock) + AllocationCost(0);
}

// Only the height and size change; the block and its charge stay as they were. Since m_size is
// lowered, a later growTo reallocates from the shorter size.
void Bitmap::shrinkTo(std::uint32_t height) {
    if (height >= m_height) {
        return;
    }
    m_height = height;
    m_size = m_stride * height;
}

}  // namespace JbigReader::Jbig2
