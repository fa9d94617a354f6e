#include "converter/jpegwriter.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>

// libjpeg reports errors through a callback that must not return; it jumps back into the
// function that made the call. Those functions keep no objects with destructors alive across
// the jump.
struct JpegWriter::State {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
};

namespace {

[[noreturn]] void OnError(j_common_ptr cinfo) {
    auto* state = static_cast<JpegWriter::State*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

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
        m_colourRow.assign(std::size_t{settings.width} * 3, 0);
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
        JSAMPROW sample = const_cast<JSAMPROW>(row);
        if (m_trueColour) {
            std::uint8_t* rgb = m_colourRow.data();
            for (std::uint32_t x = 0; x < m_width; ++x, rgb += 3) {
                rgb[0] = rgb[1] = rgb[2] = row[x];
            }
            sample = m_colourRow.data();
        }
        jpeg_write_scanlines(&s.cinfo, &sample, 1);
    }
    return true;
}

bool JpegWriter::finish() {
    State& s = *m_state;
    if (setjmp(s.jump) != 0) {
        m_error = s.message;
        return false;
    }
    jpeg_finish_compress(&s.cinfo);
    return true;
}
