#include "converter/jpegwriter.h"

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>

// libjpeg reports errors through a callback that must not return; it jumps back into the
// function that made the call. Those functions keep no objects with destructors alive across
// the jump.
struct JpegWriter::State {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;

    // True colour goes in as raw YCbCr: a grey pixel v is exactly Y = v, Cb = Cr = 128 after
    // libjpeg's own colour conversion, so handing those over directly writes the same file
    // without building and converting three-byte rows. One band is 16 luma rows (the height
    // of a block row with 2x2 subsampled chroma).
    std::vector<JSAMPLE> luma;
    std::vector<JSAMPLE> neutral;
    std::size_t lumaStride = 0;
    std::array<JSAMPROW, 16> lumaRows{};
    std::array<JSAMPROW, 8> chromaRows{};
    std::uint32_t bandFill = 0;
};

namespace {

constexpr std::uint32_t kBand = 16;

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* state = static_cast<JpegWriter::State*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

// Hands one full band of raw data to libjpeg.
void WriteBand(JpegWriter::State& s) {
    std::array<JSAMPARRAY, 3> planes = {s.lumaRows.data(), s.chromaRows.data(),
                                        s.chromaRows.data()};
    jpeg_write_raw_data(&s.cinfo, planes.data(), kBand);
    s.bandFill = 0;
}

}  // namespace

JpegWriter::JpegWriter() : m_state(std::make_unique<State>()) {}

JpegWriter::~JpegWriter() {
    if (m_state->created) {
        jpeg_destroy_compress(&m_state->cinfo);
    }
}

bool JpegWriter::start(FILE* out, const Settings& settings) {
    State& s = *m_state;
    m_trueColour = settings.trueColour;
    m_width = settings.width;
    if (m_trueColour) {
        // Rows padded to whole blocks, as libjpeg pads them itself: the last pixel repeated.
        s.lumaStride = (std::size_t{settings.width} + 15) / 16 * 16;
        s.luma.assign(s.lumaStride * kBand, 0);
        s.neutral.assign(s.lumaStride, 128);
        for (std::uint32_t i = 0; i < kBand; ++i) {
            s.lumaRows[i] = s.luma.data() + i * s.lumaStride;
        }
        s.chromaRows.fill(s.neutral.data());
    }
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = OnError;
    s.errors.emit_message = OnMessage;
    s.cinfo.client_data = &s;
    if (setjmp(s.jump) != 0) {
        m_error = s.message;
        return false;
    }
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    jpeg_stdio_dest(&s.cinfo, out);
    s.cinfo.image_width = settings.width;
    s.cinfo.image_height = settings.height;
    s.cinfo.input_components = m_trueColour ? 3 : 1;
    s.cinfo.in_color_space = m_trueColour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, settings.quality, TRUE);
    if (m_trueColour) {
        // The defaults: YCbCr with 2x2 luma and 1x1 chroma sampling.
        s.cinfo.raw_data_in = TRUE;
    }
    if (settings.xDpi != 0 || settings.yDpi != 0) {
        // A stated resolution goes into the JFIF header; a single value serves both axes.
        const std::uint32_t x = settings.xDpi != 0 ? settings.xDpi : settings.yDpi;
        const std::uint32_t y = settings.yDpi != 0 ? settings.yDpi : settings.xDpi;
        s.cinfo.density_unit = 1;
        s.cinfo.X_density = static_cast<UINT16>(std::min<std::uint32_t>(x, 65535));
        s.cinfo.Y_density = static_cast<UINT16>(std::min<std::uint32_t>(y, 65535));
    }
    jpeg_start_compress(&s.cinfo, TRUE);
    return true;
}

bool JpegWriter::writeRows(const std::uint8_t* grey, std::size_t stride, std::uint32_t count) {
    State& s = *m_state;
    if (setjmp(s.jump) != 0) {
        m_error = s.message;
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* row = grey + i * stride;
        if (!m_trueColour) {
            JSAMPROW sample = const_cast<JSAMPROW>(row);
            jpeg_write_scanlines(&s.cinfo, &sample, 1);
            continue;
        }
        JSAMPROW target = s.lumaRows[s.bandFill];
        std::memcpy(target, row, m_width);
        std::memset(target + m_width, row[m_width - 1], s.lumaStride - m_width);
        if (++s.bandFill == kBand) {
            WriteBand(s);
        }
    }
    return true;
}

bool JpegWriter::finish() {
    State& s = *m_state;
    if (setjmp(s.jump) != 0) {
        m_error = s.message;
        return false;
    }
    if (m_trueColour && s.bandFill > 0) {
        // The last band is filled up with the last row, as libjpeg pads the bottom edge.
        for (std::uint32_t i = s.bandFill; i < kBand; ++i) {
            std::memcpy(s.lumaRows[i], s.lumaRows[s.bandFill - 1], s.lumaStride);
        }
        WriteBand(s);
    }
    jpeg_finish_compress(&s.cinfo);
    return true;
}
