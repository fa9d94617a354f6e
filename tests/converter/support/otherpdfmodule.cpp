// SPDX-License-Identifier: AGPL-3.0-or-later
// A PDF module as a build of another interface version would export it: the entry has the
// name the converter looks for, the table another version. The converter must not call it.
#include "converter/pdfmoduleabi.h"

#include <cstdlib>

namespace {

int List(const unsigned char*, size_t, const OstrevineLimits*, void**, uint32_t*, char*, size_t) {
    std::abort();
}

int Image(void*, uint32_t, OstrevinePdfImage*) {
    std::abort();
}

void FreeListing(void*) {
    std::abort();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OstrevinePdfV1* ostrevine_pdf_v1(void) {
    static const OstrevinePdfV1 module = {OSTREVINE_PDF_ABI_VERSION + 1,
                                          sizeof(OstrevinePdfV1),
                                          "another version",
                                          List,
                                          Image,
                                          FreeListing};
    return &module;
}
