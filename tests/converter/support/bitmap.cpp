// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/converter/support/bitmap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// A small deterministic generator (xorshift), so that pages do not depend on the library.
struct Random {
    // The generator's whole state; next() changes it in place, so each page depends on the order
    // in which numbers are drawn.
    std::uint32_t state;
    // The seed is multiplied and 1 is added, so seed 0 starts at 1 rather than at 0, from which
    // the shifts and xors would only ever give 0.
    explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 1u) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0 .. limit - 1 by remainder, and 0 for a limit of 0 without drawing a number.
    std::uint32_t below(std::uint32_t limit) { return limit == 0 ? 0 : next() % limit; }
};

}  // namespace

Bitmap TextLikePage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Bitmap page(width, height);
    Random random(seed);
    // For a 200 by 300 page the margin is 10, and lines are max(4, 300 / 60 + 3) = 8 rows tall.
    const std::uint32_t margin = std::max<std::uint32_t>(2, width / 20);
    const std::uint32_t lineHeight = std::max<std::uint32_t>(4, height / 60 + 3);
    // Without room the text loop is skipped; with room, width - margin and height - margin cannot
    // wrap below zero in the unsigned bounds.
    const bool room = width > 2 * margin + 8 && height > 2 * margin + lineHeight;
    // Text lines start every 2 * lineHeight rows, leaving a blank band of the same height between
    // them.
    for (std::uint32_t top = margin; room && top + lineHeight < height - margin;
         top += lineHeight * 2) {
        std::uint32_t x = margin;
        while (x + 4 < width - margin) {
            // Words are 3 to 2 + max(4, width / 25) columns wide: 3 to 10 on a 200-pixel page.
            const std::uint32_t word = 3 + random.below(std::max<std::uint32_t>(4, width / 25));
            for (std::uint32_t i = 0; i < word && x + i < width - margin; ++i) {
                // Strokes of varied height inside the word, like letters.
                const std::uint32_t stroke = 1 + random.below(lineHeight);
                // The stroke height is drawn before this check, so a blank column still uses up a
                // number; about one column in three is left blank.
                if (random.below(3) == 0) {
                    continue;
                }
                // Strokes stand on the line's bottom row: a stroke of 3 on a line at top 10 and 8
                // rows tall fills rows 15 to 17.
                for (std::uint32_t y = top + lineHeight - stroke; y < top + lineHeight; ++y) {
                    page.at(x + i, y) = 1;
                }
            }
            // The next word starts after a gap of 2 to 5 columns.
            x += word + 2 + random.below(4);
        }
    }
    // The one-pixel frame is drawn after the text, over the outermost rows and columns.
    for (std::uint32_t x = 0; x < width; ++x) {
        page.at(x, 0) = 1;
        page.at(x, height - 1) = 1;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        page.at(0, y) = 1;
        page.at(width - 1, y) = 1;
    }
    return page;
}

Bitmap GreyPattern(std::uint32_t width, std::uint32_t height, int bits, std::uint32_t seed) {
    Bitmap image(width, height);
    Random random(seed);
    const std::uint32_t top = (1u << bits) - 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The ramp rises left to right in top + 1 steps: with width 64 and bits 4, x = 40
            // gives 40 * 16 / 64 = 10.
            const std::uint64_t ramp = (std::uint64_t{x} * (top + 1)) / width;
            std::uint32_t value = static_cast<std::uint32_t>(ramp);
            // About one pixel in four is xored with a random value of the same bit width, which
            // keeps it within 0 .. top; the second draw happens only then.
            if (random.below(4) == 0) {
                value ^= random.below(top + 1);
            }
            image.at(x, y) = static_cast<std::uint8_t>(value & top);
        }
    }
    return image;
}

Bitmap GreyOf(const Bitmap& bilevel) {
    Bitmap grey = bilevel;
    for (std::uint8_t& pixel : grey.pixels) {
        // Any non-zero pixel counts as black and becomes 0.
        pixel = pixel ? 0 : 255;
    }
    return grey;
}

std::vector<std::uint8_t> PackBits(const Bitmap& bitmap) {
    // Each row starts on a byte boundary: width 10 gives 2 bytes per row, with the last 6 bits of
    // each row left at 0.
    const std::size_t stride = (bitmap.width + 7) / 8;
    std::vector<std::uint8_t> packed(stride * bitmap.height);
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            if (bitmap.at(x, y)) {
                // Pixel x = 9 lands in byte 1 of its row, under mask 0x80 >> 1 = 0x40.
                packed[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
        }
    }
    return packed;
}

bool SavePbm(const Bitmap& bitmap, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    // A single newline ends the header, which LoadPnm counts on when it skips one byte before the
    // raster.
    out << "P4\n" << bitmap.width << " " << bitmap.height << "\n";
    const std::vector<std::uint8_t> packed = PackBits(bitmap);
    out.write(reinterpret_cast<const char*>(packed.data()),
              static_cast<std::streamsize>(packed.size()));
    // The stream's state after the writes reports a failure to open or to write.
    return static_cast<bool>(out);
}

bool SavePgm(const Bitmap& bitmap, unsigned maxValue, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << bitmap.width << " " << bitmap.height << "\n" << maxValue << "\n";
    // One byte per pixel, which is the P5 layout for a maxValue up to 255.
    out.write(reinterpret_cast<const char*>(bitmap.pixels.data()),
              static_cast<std::streamsize>(bitmap.pixels.size()));
    return static_cast<bool>(out);
}

bool LoadPnm(const std::string& path, Bitmap& bitmap, unsigned& maxValue) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    std::size_t p = 0;
    // Header fields are separated by white space; comments run to the end of the line.
    auto field = [&](unsigned long& value) {
        // A comment is skipped up to its newline, which the next pass then skips as white space.
        while (p < bytes.size()) {
            if (bytes[p] == '#') {
                while (p < bytes.size() && bytes[p] != '\n') {
                    ++p;
                }
            } else if (std::isspace(bytes[p])) {
                ++p;
            } else {
                break;
            }
        }
        std::size_t start = p;
        value = 0;
        while (p < bytes.size() && std::isdigit(bytes[p])) {
            value = value * 10 + (bytes[p++] - '0');
        }
        // A field without digits fails, and LoadPnm then returns false.
        return p > start;
    };
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5')) {
        return false;
    }
    // PBM has no maximum field, so max stays 1 for it.
    const bool pbm = bytes[1] == '4';
    p = 2;
    unsigned long width = 0, height = 0, max = 1;
    if (!field(width) || !field(height) || (!pbm && !field(max))) {
        return false;
    }
    ++p;  // the single white space before the raster
    // bitmap and maxValue are replaced before the raster's length is checked, so a false return
    // below can leave them changed.
    bitmap = Bitmap(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    maxValue = static_cast<unsigned>(max);
    if (pbm) {
        const std::size_t stride = (width + 7) / 8;
        // Rows are padded to whole bytes as in PackBits, and a short file is rejected before any
        // read.
        if (bytes.size() < p + stride * height) {
            return false;
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // The inverse of PackBits: x = 9 reads bit 7 - 1 = 6 of byte 1 of its row.
                bitmap.at(x, y) = (bytes[p + y * stride + x / 8] >> (7 - x % 8)) & 1;
            }
        }
        return true;
    }
    // Samples take two big-endian bytes once the maximum exceeds 255.
    const std::size_t sample = max > 255 ? 2 : 1;
    if (bytes.size() < p + sample * width * height) {
        return false;
    }
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        if (sample == 1) {
            // One-byte samples are copied without scaling, so a file with maximum 15 keeps its
            // values 0 .. 15.
            bitmap.pixels[i] = bytes[p + i];
            continue;
        }
        // Wider samples are scaled to 8 bits with rounding, as netpbm's pamdepth does.
        const std::uint64_t value = (std::uint64_t{bytes[p + 2 * i]} << 8) | bytes[p + 2 * i + 1];
        // Adding max / 2 rounds to the nearest value: with max 65535, 32768 gives (32768 * 255 +
        // 32767) / 65535 = 128.
        bitmap.pixels[i] = static_cast<std::uint8_t>((value * 255 + max / 2) / max);
    }
    return true;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which LoadPnm rejects as too short.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // True only if the file opened and every byte was written.
    return static_cast<bool>(out);
}
