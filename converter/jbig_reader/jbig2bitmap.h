// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2common.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace JbigReader::Jbig2 {

// How a region's pixels meet those already there (the five operators of the file format).
enum class ComboOp : std::uint8_t { Or = 0, And = 1, Xor = 2, Xnor = 3, Replace = 4 };

// A bilevel image, 1 = black, rows packed most significant bit first. The bits past the width
// of each row are always 0, so that rows can be combined a byte at a time.
class Bitmap {
public:
    Bitmap() = default;
    // All pixels 0; the bytes count against budget as `what`.
    Bitmap(Budget& budget, std::uint32_t width, std::uint32_t height, const char* what);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::size_t stride() const { return m_stride; }
    bool empty() const { return m_width == 0 || m_height == 0; }

    std::uint8_t* row(std::uint32_t y) { return m_bits.get() + y * m_stride; }
    const std::uint8_t* row(std::uint32_t y) const { return m_bits.get() + y * m_stride; }

    // 0 outside the bitmap.
    int pixel(std::int64_t x, std::int64_t y) const {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
            return 0;
        }
        const auto ux = static_cast<std::size_t>(x);
        return (m_bits.get()[static_cast<std::size_t>(y) * m_stride + (ux >> 3)] >>
                (7 - (ux & 7))) &
               1;
    }
    void set(std::uint32_t x, std::uint32_t y, int value) {
        std::uint8_t& byte = m_bits.get()[y * m_stride + (x >> 3)];
        const auto mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
        byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
    }

    void fill(int value);
    // Combines source into this bitmap with its top left corner at (x, y); what falls outside
    // is dropped.
    void compose(const Bitmap& source, std::int64_t x, std::int64_t y, ComboOp op);
    // The pixels of the rectangle at (x, y), 0 where it leaves this bitmap.
    Bitmap copyRect(Budget& budget, std::int64_t x, std::int64_t y, std::uint32_t width,
                    std::uint32_t height, const char* what) const;
    // Makes the bitmap `height` rows tall (never shorter), new rows set to `value`.
    void growTo(std::uint32_t height, int value, const char* what);
    // Keeps the first height rows.
    void shrinkTo(std::uint32_t height);

private:
    void clearPadding(std::uint32_t y);

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::size_t m_stride = 0;
    Charge m_charge;
    // calloc'd: fresh pages of a large bitmap come zeroed from the system, nothing to clear.
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> m_bits;
    std::size_t m_size = 0;
};

// A bitmap that several segments use (a symbol, a pattern), with its shared block counted
// against budget as `what` for as long as it lives.
using SharedBitmap = std::shared_ptr<const Bitmap>;
SharedBitmap Share(Budget& budget, Bitmap bitmap, const char* what);
// The least a shared bitmap costs: its block and the smallest allocation of bits.
std::uint64_t LeastSharedCost();

}  // namespace JbigReader::Jbig2
