// SPDX-License-Identifier: AGPL-3.0-or-later
// The JBIG reader as a build from before read_bits would export it: the same functions, in a
// table that ends before read_bits. What lies past its end is a function the converter must
// never call.
#include "converter/readerabi.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>

namespace {

int NeverCalled(void*, unsigned char*, size_t, uint32_t, char*, size_t) {
    std::abort();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OstrevineReaderV3* ostrevine_reader_v3(
    void) {
    static const OstrevineReaderV3* const table = []() -> const OstrevineReaderV3* {
        void* library = dlopen(OSTREVINE_JBIG_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        const auto entry =
            library
                ? reinterpret_cast<OstrevineReaderEntryV3>(dlsym(library, OSTREVINE_READER_ENTRY))
                : nullptr;
        if (entry == nullptr) {
            return nullptr;
        }
        static OstrevineReaderV3 older = *entry();
        older.struct_size = offsetof(OstrevineReaderV3, read_bits);
        older.read_bits = NeverCalled;
        return &older;
    }();
    return table;
}
