#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A baseline JPEG written with libjpeg-turbo from rows of grey bytes as they arrive: one grey
// component, or three colour components (the grey in each) when asked for true colour. At
// most one band of 16 rows is held.
class JpegWriter {
public:
    struct Settings {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool trueColour = false;
        int quality = 85;
        std::uint32_t xDpi = 0;  // 0: no resolution stated
        std::uint32_t yDpi = 0;
    };

    JpegWriter();
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    // Each step returns false with error() set when libjpeg or the file refuses it.
    bool start(FILE* out, const Settings& settings);
    bool writeRows(const std::uint8_t* grey, std::size_t stride, std::uint32_t count);
    bool finish();

    const std::string& error() const { return m_error; }

    // libjpeg's state, opaque here.
    struct State;

private:
    std::unique_ptr<State> m_state;
    bool m_trueColour = false;
    std::uint32_t m_width = 0;
    std::string m_error;
};
