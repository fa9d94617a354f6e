// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: the converter's PDF input on arbitrary bytes, with the real limits: the PDF
// module's entry points list the JBIG2 images, the plug-in's entry points decode every one of
// them.
#include "converter/limits.h"
#include "converter/pdfinput.h"
#include "converter/pdfmoduleabi.h"
#include "converter/readerabi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" const OstrevineReaderV3* ostrevine_reader_v3(void);
extern "C" const OstrevinePdfV1* ostrevine_pdf_v1(void);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const OstrevineLimits limits = ConverterLimits::DefaultLimits();
    PdfInput::Listing listing = PdfInput::ListJbig2Images(*ostrevine_pdf_v1(), data, size, limits);
    if (!listing.refusal.empty()) {
        return 0;
    }
    const PdfInput::Reader reader =
        PdfInput::OpenReader(std::move(listing), {ostrevine_reader_v3()}, limits);
    char message[256];
    std::vector<std::uint8_t> band;
    OstrevinePageInfo info{};
    static_cast<void>(reader.api->page_count(reader.handle));
    while (reader.api->next_page(reader.handle, &info, message, sizeof message) ==
           OSTREVINE_READER_OK) {
        band.resize(std::size_t{info.width} * 16);
        for (std::uint32_t row = 0; row < info.height; row += 16) {
            const std::uint32_t count = info.height - row < 16 ? info.height - row : 16;
            if (reader.api->read_rows(reader.handle, band.data(), info.width, count, message,
                                      sizeof message) != OSTREVINE_READER_OK) {
                break;
            }
        }
    }
    reader.api->close(reader.handle);
    return 0;
}
