// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/converter/support/jpegreader.h"

#include <jpeglib.h>
#include <cstdio>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace {

// Keeps base as the first member, so the pointer libjpeg holds in cinfo->err can be cast back to
// the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error_exit, which must not return: it formats the message into
// errors.message, then jumps back to the setjmp in Decode.
[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// The parts that run under setjmp keep no C++ objects alive across the jump.
bool Decode(FILE* file, jpeg_decompress_struct& cinfo, ErrorManager& errors, DecodedJpeg& out,
            std::vector<JSAMPLE>& row) {
    // Nonzero only when OnError jumps back; the message becomes out.error, and out keeps any
    // header fields already filled.
    if (setjmp(errors.jump) != 0) {
        out.error = errors.message;
        return false;
    }
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    out.components = cinfo.num_components;
    out.progressive = cinfo.progressive_mode != 0;
    // Baseline here means sequential, Huffman-coded and 8-bit samples.
    out.baseline = !cinfo.progressive_mode && !cinfo.arith_code && cinfo.data_precision == 8;
    out.densityUnit = cinfo.density_unit;
    out.xDensity = cinfo.X_density;
    out.yDensity = cinfo.Y_density;
    jpeg_start_decompress(&cinfo);
    out.grey = Bitmap(cinfo.output_width, cinfo.output_height);
    // One scanline of output_components samples per pixel, reused for every row.
    row.resize(std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::uint32_t y = cinfo.output_scanline;
        JSAMPROW pointer = row.data();
        jpeg_read_scanlines(&cinfo, &pointer, 1);
        for (std::uint32_t x = 0; x < cinfo.output_width; ++x) {
            if (cinfo.output_components == 3) {
                // Grey is the mean rounded down, so (255, 0, 0) gives 85; colourSpread keeps the
                // largest max minus min over all pixels, 255 for that pixel.
                const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
                out.colourSpread =
                    std::max(out.colourSpread, std::max({r, g, b}) - std::min({r, g, b}));
                out.grey.at(x, y) = static_cast<std::uint8_t>((r + g + b) / 3);
            } else {
                out.grey.at(x, y) = row[x];
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

DecodedJpeg DecodeJpeg(const std::string& path) {
    DecodedJpeg out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        out.error = "cannot open " + path;
        return out;
    }
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    // Set after jpeg_std_error, which fills in the default handler.
    errors.base.error_exit = OnError;
    jpeg_create_decompress(&cinfo);
    std::vector<JSAMPLE> row;
    out.ok = Decode(file, cinfo, errors, out, row);
    // Runs whether Decode finished or jumped out, and before the file is closed.
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return out;
}
