// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig1arith.h"
#include "converter/jbig_reader/jbig1stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Decoding one stripe of one resolution layer of one bit plane: the lowest layer from its own
// pixels, a differential layer from its own pixels and the layer below.
namespace JbigReader::Jbig1 {

// Zeroed memory straight from the kernel, on huge pages where the system allows it: a layer is
// written whole, and on a large page a fault for every 4 KiB costs more than the clearing.
class ZeroedMemory {
public:
    ZeroedMemory() = default;
    explicit ZeroedMemory(std::size_t bytes);
    ZeroedMemory(ZeroedMemory&& other) noexcept
        : m_mapping(std::exchange(other.m_mapping, nullptr)),
          m_mapped(std::exchange(other.m_mapped, 0)),
          m_data(std::exchange(other.m_data, nullptr)) {}
    ZeroedMemory& operator=(ZeroedMemory&& other) noexcept {
        std::swap(m_mapping, other.m_mapping);
        std::swap(m_mapped, other.m_mapped);
        std::swap(m_data, other.m_data);
        return *this;
    }
    ZeroedMemory(const ZeroedMemory&) = delete;
    ZeroedMemory& operator=(const ZeroedMemory&) = delete;
    ~ZeroedMemory();

    std::uint8_t* data() const { return m_data; }

private:
    void* m_mapping = nullptr;  // from mmap, or from calloc when m_mapped is 0
    std::size_t m_mapped = 0;
    std::uint8_t* m_data = nullptr;
};

// One decoded layer of one plane: packed rows, most significant bit first, 1 black. Bits past
// the width are zero, and so are kBitmapMargin bytes on either side of each row.
class LayerImage {
public:
    void allocate(std::uint32_t width, std::uint32_t height);
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::size_t rowBytes() const { return m_rowBytes; }
    std::uint8_t* row(std::uint32_t y) { return m_bytes.data() + y * m_stride + kBitmapMargin; }
    const std::uint8_t* row(std::uint32_t y) const {
        return m_bytes.data() + y * m_stride + kBitmapMargin;
    }
    // Has the kernel map the pages of rows [first, end) now (it clears a fresh page on its
    // first touch), so that another thread writing them later finds them ready. Only advice:
    // the bytes are not touched.
    void prefault(std::uint32_t first, std::uint32_t end) const;

private:
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::size_t m_rowBytes = 0;
    std::size_t m_stride = 0;
    ZeroedMemory m_bytes;
};

// What one stripe of a layer and plane hands on to the next.
struct LayerCoding {
    std::array<Context, 4096> contexts{};
    int tx = 0;  // the adaptive template pixel, 0 0 where it starts
    int ty = 0;
    bool lntp = true;    // the previous line was not typical (lowest layer); the current pair
                         // of lines is not (differential layers)
    bool reset = false;  // the previous stripe ended with SDRST
    bool noisy = false;  // the last line decoded was noise rather than text

    void restart() {
        contexts.fill(0);
        tx = 0;
        ty = 0;
        lntp = true;
        reset = false;
        noisy = false;
    }
};

// Pixels of lines decoded from the zeros past their stripe's coded data that neither are
// white nor repeat the line above, counted for the whole image (every plane and layer): an
// encoder leaves out a stripe's trailing zero bytes, so a few such lines end many stripes of
// a real image; an image made of them is made of nothing.
class PastEndAllowance {
public:
    // For an image of codedBytes bytes of coded data in all.
    explicit PastEndAllowance(std::uint64_t codedBytes);
    // Counts a line of width pixels (or several lines of as many in all), or refuses the image.
    void count(std::uint64_t width);
    // The pixels counted so far.
    std::uint64_t counted() const { return m_counted; }

private:
    std::uint64_t m_left = 0;
    std::uint64_t m_counted = 0;
};

// Decodes stripe s of `layer` (an absolute layer number) of one plane of entity into image,
// from lower (the layer below, already decoded that far) for a differential layer. zeros is
// a row of zeros at least as long as any row, margins included; scratch is a buffer as long.
// Refuses coded data that goes on after the stripe's pixels are complete.
void DecodeStripe(const Stream& stream, const Entity& entity, const Stripe& stripe, std::uint32_t s,
                  unsigned layer, LayerImage& image, const LayerImage* lower, LayerCoding& coding,
                  PastEndAllowance& pastEnd, const std::uint8_t* zeros, std::uint8_t* scratch);

}  // namespace JbigReader::Jbig1
