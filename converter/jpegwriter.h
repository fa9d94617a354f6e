// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// A baseline JPEG written with libjpeg-turbo from rows of grey bytes: one grey component, or
// three colour components (the grey in each) when asked for true colour.
//
// The file is the one libjpeg writes from the same rows through its ordinary path, byte for
// byte, but only its headers come from libjpeg: the blocks are made and Huffman-coded here.
// Most blocks of a scanned page are of one value or repeat, and those come from small caches
// instead of the forward DCT and the coder. Rows are asked for one block row at a time (8
// rows, or 16 in true colour); no more than that is held.
class JpegWriter {
public:
    struct Settings {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool trueColour = false;
        int quality = 85;
        std::uint32_t xDpi = 0;  // 0: no resolution stated
        std::uint32_t yDpi = 0;
        // Rows of a black and white image packed as the JBIG reader keeps them: a bit per
        // pixel, the first in the most significant bit, 1 black; (width + 7) / 8 bytes each.
        bool packedRows = false;
    };

    // Fills count rows of width bytes (packed: (width + 7) / 8), stride bytes apart, top first.
    // Returning false stops the encoding (write() then returns false with sourceFailed() set).
    using RowSource =
        std::function<bool(std::uint8_t* rows, std::size_t stride, std::uint32_t count)>;

    JpegWriter();
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // Encodes the whole image into out. False when libjpeg or the file refused it (error()
    // says why) or when the source stopped.
    bool write(FILE* out, const Settings& settings, const RowSource& source);

    // For tests: libjpeg's own Huffman coder instead of ours (the files are the same).
    void useLibraryCoder(bool use) { m_libraryCoder = use; }

    const std::string& error() const { return m_error; }
    bool sourceFailed() const { return m_sourceFailed; }

    // Bytes of JPEG made so far by the current write(), those still in its buffer included
    // (a caller's file position lags behind by up to a whole piece).
    std::uint64_t bytesSoFar() const;

    // A size no image of these dimensions can go below, whatever its pixels and quality: with
    // the standard Huffman tables a block costs at least 5 bits (a DC code of 2, then an
    // end-of-block code of 4 or a coefficient of at least 3), a chroma block at least 4; a
    // true-colour unit of 16 x 16 pixels holds four luma blocks and two chroma ones.
    static std::uint64_t SmallestSize(std::uint32_t width, std::uint32_t height, bool trueColour);

    // The encoder's state, opaque here.
    struct State;

private:
    std::unique_ptr<State> m_state;
    std::string m_error;
    bool m_sourceFailed = false;
    bool m_libraryCoder = false;
};
