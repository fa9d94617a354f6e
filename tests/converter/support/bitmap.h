// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An image for tests: one byte per pixel. For bilevel images 1 is black and 0 white (as JBIG
// stores them); for grey images the byte is the grey value.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    Bitmap() = default;
    Bitmap(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h) {}

    std::uint8_t& at(std::uint32_t x, std::uint32_t y) {
        return pixels[std::size_t{y} * width + x];
    }
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return pixels[std::size_t{y} * width + x];
    }
    bool operator==(const Bitmap&) const = default;
};

// A bilevel page that looks like text: lines of word-like blocks of strokes, with a border, so
// that edges, runs and typical lines all occur. The same seed gives the same page.
Bitmap TextLikePage(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// A grey ramp with noise whose values use `bits` bits (0 .. 2^bits - 1).
Bitmap GreyPattern(std::uint32_t width, std::uint32_t height, int bits, std::uint32_t seed);

// What the converter makes of a bilevel bitmap: 0 for black (1), 255 for white (0).
Bitmap GreyOf(const Bitmap& bilevel);

// Rows packed 8 pixels to a byte, most significant bit first, 1 for a non-zero pixel.
std::vector<std::uint8_t> PackBits(const Bitmap& bitmap);

// Netpbm files: P4 (PBM, 1 black) and P5 (PGM). Load returns false on any error; it keeps
// 8-bit samples as they are and scales 16-bit samples to 0..255.
bool SavePbm(const Bitmap& bitmap, const std::string& path);
bool SavePgm(const Bitmap& bitmap, unsigned maxValue, const std::string& path);
bool LoadPnm(const std::string& path, Bitmap& bitmap, unsigned& maxValue);

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
