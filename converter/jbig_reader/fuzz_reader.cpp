// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: the plug-in's C entry points on arbitrary bytes, as the converter calls
// them. Build with -DOSTREVINE_FUZZ=ON and clang; see converter/README.md.
#include "converter/limits.h"
#include "converter/readerabi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" const OstrevineReaderV3* ostrevine_reader_v3(void);

namespace {

void DecodeEveryPage(const OstrevineReaderV3& api, const std::uint8_t* data, std::size_t size,
                     const std::uint8_t* globals, std::size_t globalsSize) {
    char message[256];
    void* reader = nullptr;
    const OstrevineLimits limits = ConverterLimits::DefaultLimits();
    if (api.open(data, size, globals, globalsSize, &limits, &reader, message, sizeof message) !=
        OSTREVINE_READER_OK) {
        return;
    }
    static_cast<void>(api.page_count(reader));
    std::vector<std::uint8_t> band;
    OstrevinePageInfo info{};
    while (api.next_page(reader, &info, message, sizeof message) == OSTREVINE_READER_OK) {
        band.resize(std::size_t{info.width} * 16);
        // The converter takes black and white pages packed; grey bytes and packed rows take
        // turns here, so that both stay covered.
        const bool bilevel = info.grey_levels == 2;
        for (std::uint32_t row = 0; row < info.height; row += 16) {
            const std::uint32_t count = info.height - row < 16 ? info.height - row : 16;
            const bool packed = bilevel && row / 16 % 2 == 0;
            if ((packed ? api.read_bits : api.read_rows)(reader, band.data(), info.width, count,
                                                         message,
                                                         sizeof message) != OSTREVINE_READER_OK) {
                break;
            }
        }
    }
    api.close(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const OstrevineReaderV3& api = *ostrevine_reader_v3();
    const unsigned probe = api.probe(data, size);
    if (!(probe & OSTREVINE_PROBE_MATCH)) {
        return 0;
    }
    char description[1024];
    static_cast<void>(api.describe(data, size, description, sizeof description));
    DecodeEveryPage(api, data, size, nullptr, 0);
    if (probe & OSTREVINE_PROBE_WANTS_GLOBALS && size > 1) {
        // The same bytes split into global segments and a page stream, at a point the
        // first byte chooses.
        const std::size_t split = 1 + data[0] % (size - 1);
        DecodeEveryPage(api, data + split, size - split, data, split);
    }
    return 0;
}
