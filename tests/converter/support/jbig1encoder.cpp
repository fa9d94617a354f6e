// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/converter/support/jbig1encoder.h"

extern "C" {
#include <jbig.h>
#include <jbig85.h>
}

namespace {

// Output callback for both jbigkit encoders: file is the vector given at init, and each chunk is
// appended in the order the library emits it.
void Append(unsigned char* start, std::size_t length, void* file) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(file);
    out->insert(out->end(), start, start + length);
}

// Shared by the single-plane and multi-plane paths, both of which reach it with plane pointers
// ready to encode.
std::vector<std::uint8_t> Encode(std::uint32_t width, std::uint32_t height,
                                 std::vector<unsigned char*>& planePointers,
                                 const Jbig1Settings& settings);

}  // namespace

std::vector<std::uint8_t> EncodeJbig1(const Bitmap& image, const Jbig1Settings& settings) {
    // With several planes, each pixel byte is widened to a 16-bit sample and goes through the
    // plane split.
    if (settings.planes > 1) {
        const std::vector<std::uint16_t> values(image.pixels.begin(), image.pixels.end());
        return EncodeJbig1Wide(image.width, image.height, values, settings);
    }
    // With one plane, the packed rows (1 for black) are encoded as they are.
    std::vector<unsigned char> plane = PackBits(image);
    std::vector<unsigned char*> planePointers = {plane.data()};
    return Encode(image.width, image.height, planePointers, settings);
}

std::vector<std::uint8_t> EncodeJbig1Wide(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint16_t>& values,
                                          const Jbig1Settings& settings) {
    // Each plane has the packed size of one bilevel page: width 10 and height 3 give 2 * 3 = 6
    // bytes.
    const std::size_t planeSize = std::size_t{(width + 7) / 8} * height;
    std::vector<std::vector<unsigned char>> planes(static_cast<std::size_t>(settings.planes),
                                                   std::vector<unsigned char>(planeSize));
    std::vector<unsigned char*> planePointers;
    for (auto& plane : planes) {
        planePointers.push_back(plane.data());
    }
    // jbigkit takes each value as (planes + 7) / 8 big-endian bytes.
    const bool wide = settings.planes > 8;
    std::vector<unsigned char> samples;
    for (std::uint16_t value : values) {
        // Above 8 planes, each value goes out as two bytes with the high byte first; otherwise
        // only its low byte is kept.
        if (wide) {
            samples.push_back(static_cast<unsigned char>(value >> 8));
        }
        samples.push_back(static_cast<unsigned char>(value));
    }
    // Every plane is split out and every plane is encoded; Gray code is applied when the settings
    // ask for it.
    jbg_split_planes(width, height, settings.planes, settings.planes, samples.data(),
                     planePointers.data(), settings.grayCode ? 1 : 0);
    return Encode(width, height, planePointers, settings);
}

namespace {

std::vector<std::uint8_t> Encode(std::uint32_t width, std::uint32_t height,
                                 std::vector<unsigned char*>& planePointers,
                                 const Jbig1Settings& settings) {
    std::vector<std::uint8_t> out;
    jbg_enc_state state{};
    // out collects the stream through Append, and planePointers must stay alive until jbg_enc_out
    // has run.
    jbg_enc_init(&state, width, height, settings.planes, planePointers.data(), Append, &out);
    jbg_enc_layers(&state, settings.layers);
    // The range is set only when a bound is given; a negative value marks a bound as not given.
    if (settings.lowestLayer >= 0 || settings.highestLayer >= 0) {
        jbg_enc_lrange(&state, settings.lowestLayer, settings.highestLayer);
    }
    // The last argument, the vertical shift, is always 0.
    jbg_enc_options(&state, settings.order, settings.options, settings.stripeLines,
                    settings.maxShiftX, 0);
    // Overwriting yd1 after jbg_enc_init and jbg_enc_options makes the header carry
    // announcedHeight instead of the image's height.
    if (settings.announcedHeight != 0) {
        state.yd1 = settings.announcedHeight;
    }
    // The copy keeps the text alive until jbg_enc_out, and it gives the non-const pointer that the
    // state's field takes.
    std::string comment = settings.comment;
    if (!comment.empty()) {
        state.comment = reinterpret_cast<unsigned char*>(comment.data());
        state.comment_len = comment.size();
    }
    // The whole stream is written here through Append, and jbg_enc_free then releases the state's
    // own buffers.
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeJbig85(const Bitmap& image, int options, unsigned long stripeLines,
                                       unsigned long announcedHeight,
                                       unsigned long newLengthAfter) {
    std::vector<std::uint8_t> out;
    const std::vector<std::uint8_t> packed = PackBits(image);
    const std::size_t stride = (image.width + 7) / 8;
    jbg85_enc_state state{};
    // With announcedHeight non-zero, the header carries that height rather than the image's.
    jbg85_enc_init(&state, image.width, announcedHeight ? announcedHeight : image.height, Append,
                   &out);
    // The last argument, 8, is the maximum horizontal shift.
    jbg85_enc_options(&state, options, stripeLines, 8);
    // A mutable copy, since jbg85_enc_lineout takes non-const line pointers.
    std::vector<unsigned char> lines(packed.begin(), packed.end());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // A new length equal to the real height is sent before row newLengthAfter; a value at or
        // beyond the height sends it after the last row instead.
        if (newLengthAfter != 0 && y == newLengthAfter) {
            jbg85_enc_newlen(&state, image.height);
        }
        unsigned char* line = lines.data() + y * stride;
        // Each line is given with the two lines above it, and with null for the rows the first two
        // lines lack.
        unsigned char* previous = y >= 1 ? line - stride : nullptr;
        unsigned char* beforePrevious = y >= 2 ? line - 2 * stride : nullptr;
        jbg85_enc_lineout(&state, line, previous, beforePrevious);
    }
    if (newLengthAfter != 0 && newLengthAfter >= image.height) {
        jbg85_enc_newlen(&state, image.height);
    }
    return out;
}
