// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/conversion.h"
#include "converter/pdfinput.h"
#include "converter/readerabi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PluginHost;

// An input opened for its pages, as a conversion and a preview read it: the reader that
// recognises the file over its bytes and the global segments beside it, or, for a PDF, a
// reader over its JBIG2 images (one page each).
class InputReader {
public:
    InputReader() = default;
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Reads the file at path and opens its reader within limits.
    ConversionResult open(const std::string& path, const PluginHost& plugins,
                          const OstrevineLimits& limits);

    const OstrevineReaderV3* api() const { return m_api; }
    void* handle() const { return m_handle; }

    // What the input is, from its headers, as lines of "key: value" (the reader's describe;
    // for a PDF, of the image shown as page); "" when the reader cannot tell.
    std::string describe(std::uint32_t page) const;

    // A refusal of the reader with what the user needs beside it: when a stream without file
    // header lacks its global segments and no globals file was found, the files looked for.
    ConversionResult explain(ConversionResult failure) const;

private:
    ConversionResult openPdf(const PluginHost& plugins, const OstrevineLimits& limits);

    std::vector<std::uint8_t> m_data;
    std::vector<std::uint8_t> m_globals;
    // A PDF's images and the readers that recognise them, kept for describe.
    std::vector<PdfInput::Image> m_images;
    std::shared_ptr<const void> m_imageStorage;
    const PluginHost* m_plugins = nullptr;
    const OstrevineReaderV3* m_api = nullptr;
    void* m_handle = nullptr;
    std::vector<std::string> m_globalsLookedFor;
};
