// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/inputreader.h"

#include "converter/exitcodes.h"
#include "converter/inputfile.h"
#include "converter/limits.h"
#include "converter/paths.h"
#include "converter/pluginhost.h"
#include "converter/shownname.h"

#include <sys/stat.h>

#include <array>

namespace {

ConversionResult Fail(int exitCode, std::string reason) {
    return ConversionResult::Failure(exitCode, std::move(reason));
}

std::string Describe(const OstrevineReaderV3* api, const std::uint8_t* data, std::size_t size) {
    std::array<char, 2048> text{};
    // Empty when there is no reader, the reader has no describe, or describe reports failure.
    if (api == nullptr || !OSTREVINE_READER_HAS_DESCRIBE(api) ||
        api->describe(data, size, text.data(), text.size()) != OSTREVINE_READER_OK) {
        return {};
    }
    // Forces a terminator in case the reader filled the whole buffer, capping the text at 2047
    // characters.
    text.back() = '\0';
    return text.data();
}

// The line of text that starts with key, its newline included; "" when there is none.
std::string LineOf(const std::string& text, const std::string& key) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline; it then runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        // Matches only at the start of a line: for "format: X\ncoding: Y\n" and key "coding: " it
        // returns "coding: Y\n".
        if (text.compare(start, key.size(), key) == 0) {
            return text.substr(start, end - start);
        }
        start = end;
    }
    return {};
}

}  // namespace

InputReader::~InputReader() {
    // m_handle is set only after a reader opened successfully, so a failed open leaves nothing to
    // close.
    if (m_handle != nullptr) {
        m_api->close(m_handle);
    }
}

ConversionResult InputReader::open(const std::string& path, const PluginHost& plugins,
                                   const OstrevineLimits& limits) {
    struct stat info {};
    if (ConversionResult read = ReadInputFile(path, ConverterLimits::kMemoryBudget, m_data, info);
        !read.ok()) {
        return read;
    }
    // A PDF is checked before the plug-ins, since it takes a separate path through the PDF module.
    if (PdfInput::LooksLikePdf(m_data.data(), m_data.size())) {
        return openPdf(plugins, limits);
    }
    unsigned probe = 0;
    m_api = plugins.recognise(m_data.data(), m_data.size(), probe);
    if (m_api == nullptr) {
        return Fail(ConverterExit::DataRejected, kNotJbigReason);
    }
    if (probe & OSTREVINE_PROBE_WANTS_GLOBALS) {
        if (ConversionResult read = ReadGlobalsBeside(
                path, info, ConverterLimits::kMemoryBudget - m_data.size(), m_globals);
            !read.ok()) {
            return read;
        }
        // The candidates are kept only when none was found, so explain can name them if the reader
        // then asks for globals.
        if (m_globals.empty()) {
            m_globalsLookedFor = ConverterPaths::GlobalsCandidates(path);
        }
    }
    std::array<char, 512> message{};
    void* handle = nullptr;
    if (m_api->open(m_data.data(), m_data.size(), m_globals.empty() ? nullptr : m_globals.data(),
                    m_globals.size(), &limits, &handle, message.data(),
                    message.size()) != OSTREVINE_READER_OK) {
        return explain(Fail(ConverterExit::DataRejected, message.data()));
    }
    // Stored only on success, so the destructor never closes a handle the reader did not give.
    m_handle = handle;
    return {};
}

// The listing copies the images out of the file, so its bytes go.
ConversionResult InputReader::openPdf(const PluginHost& plugins, const OstrevineLimits& limits) {
    std::string missing;
    const OstrevinePdfV1* module = plugins.pdfModule(missing);
    // A missing PDF module is a missing reader, not bad data.
    if (module == nullptr) {
        return Fail(ConverterExit::NoReader, "PDF input is not available: " + missing);
    }
    PdfInput::Listing listing =
        PdfInput::ListJbig2Images(*module, m_data.data(), m_data.size(), limits);
    if (!listing.refusal.empty()) {
        return Fail(ConverterExit::DataRejected, listing.refusal);
    }
    std::vector<const OstrevineReaderV3*> readers;
    // Every plug-in reader is passed on, so each image can be matched by whichever reader
    // recognises it.
    for (const PluginHost::Reader& candidate : plugins.readers()) {
        readers.push_back(candidate.api);
    }
    // Copied before the listing is moved into the reader; the shared storage keeps the image bytes
    // alive for describe.
    m_images = listing.images;
    m_imageStorage = listing.storage;
    m_plugins = &plugins;
    const PdfInput::Reader pdf =
        PdfInput::OpenReader(std::move(listing), std::move(readers), limits);
    m_api = pdf.api;
    m_handle = pdf.handle;
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<std::uint8_t>().swap(m_data);
    return {};
}

std::string InputReader::describe(std::uint32_t page) const {
    if (m_images.empty()) {
        return Describe(m_api, m_data.data(), m_data.size());
    }
    // Pages count from 1, so page 1 is m_images[0]; 0 or past the last image gives "".
    if (page == 0 || page > m_images.size()) {
        return {};
    }
    // The image's own description speaks of a stream without file header; here it is a PDF's.
    const PdfInput::Image& image = m_images[page - 1];
    unsigned probe = 0;
    // Each image is recognised again to find its own reader; only its coding line is kept, under
    // PDF lines of format and organisation.
    const OstrevineReaderV3* api = m_plugins->recognise(image.data, image.size, probe);
    return "format: PDF\norganisation: JBIG2 images, one a page\n" +
           LineOf(Describe(api, image.data, image.size), "coding: ");
}

ConversionResult InputReader::explain(ConversionResult failure) const {
    if (m_globalsLookedFor.empty() ||
        failure.reason.rfind(OSTREVINE_MESSAGE_GLOBALS_MISSING, 0) != 0) {
        return failure;
    }
    std::string names;
    for (const std::string& candidate : m_globalsLookedFor) {
        const std::size_t slash = candidate.find_last_of('/');
        // Only each candidate's name after its last slash is shown, joined by commas: "dir/x"
        // shows as "x".
        names += (names.empty() ? "" : ", ") +
                 ShownName(slash == std::string::npos ? candidate : candidate.substr(slash + 1));
    }
    failure.reason += "; no globals file beside it (looked for " + names + ")";
    return failure;
}
