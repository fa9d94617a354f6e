// SPDX-License-Identifier: AGPL-3.0-or-later
// The PDF module: the converter opens it when an input is a PDF, so that only then the PDF
// library and everything it needs are loaded (converter/pdfmoduleabi.h).
#include "converter/pdf_module/pdflisting.h"
#include "converter/pdfmoduleabi.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies at most size - 1 bytes and always ends them with a NUL. A null buffer or a zero size gets
// nothing, which also keeps size - 1 from wrapping.
void Say(const std::string& text, char* message, std::size_t size) {
    if (message != nullptr && size > 0) {
        const std::size_t length = std::min(text.size(), size - 1);
        std::memcpy(message, text.data(), length);
        message[length] = '\0';
    }
}

// An image without globals yields a null pointer, which Image pairs with a size of 0.
const unsigned char* BytesOf(const std::shared_ptr<const std::string>& text) {
    return text ? reinterpret_cast<const unsigned char*>(text->data()) : nullptr;
}

int List(const unsigned char* data, std::size_t size, const OstrevineLimits* limits, void** listing,
         std::uint32_t* count, char* message, std::size_t messageSize) {
    // A null pointer is allowed for empty input. The struct_size check lets a larger limits struct
    // through but refuses a shorter one, whose fields would be read past its end.
    if ((data == nullptr && size != 0) || limits == nullptr ||
        limits->struct_size < sizeof(OstrevineLimits) || listing == nullptr || count == nullptr) {
        Say("the PDF module was called wrongly", message, messageSize);
        return OSTREVINE_READER_BAD_CALL;
    }
    *listing = nullptr;
    *count = 0;
    // No C++ exception may cross this C interface. std::bad_alloc is caught before std::exception
    // so that running out of memory gets its own result code.
    try {
        PdfListing::Listing found = PdfListing::ListJbig2Images(data, size, *limits);
        if (!found.refusal.empty()) {
            Say(found.refusal, message, messageSize);
            return OSTREVINE_READER_CORRUPT;
        }
        *count = static_cast<std::uint32_t>(found.images.size());
        *listing = new std::vector<PdfListing::Image>(std::move(found.images));
        return OSTREVINE_READER_OK;
    } catch (const std::bad_alloc&) {
        Say("not enough memory to read the PDF", message, messageSize);
        return OSTREVINE_READER_NO_MEMORY;
    } catch (const std::exception& error) {
        Say(std::string("the PDF is damaged: ") + error.what(), message, messageSize);
        return OSTREVINE_READER_CORRUPT;
    }
}

int Image(void* listing, std::uint32_t index, OstrevinePdfImage* image) {
    const auto* images = static_cast<const std::vector<PdfListing::Image>*>(listing);
    if (images == nullptr || image == nullptr || index >= images->size()) {
        return OSTREVINE_READER_BAD_CALL;
    }
    const PdfListing::Image& found = (*images)[index];
    *image = {BytesOf(found.data),
              found.data->size(),
              BytesOf(found.globals),
              found.globals ? found.globals->size() : 0,
              found.page,
              found.inverted ? 1u : 0u};
    return OSTREVINE_READER_OK;
}

void FreeListing(void* listing) {
    delete static_cast<std::vector<PdfListing::Image>*>(listing);
}

}  // namespace

// The function is exported with default visibility so the converter can find it by name in the
// loaded module. Its function-local statics are built once, on the first call, and live to the end
// of the process, so version.c_str() stays valid for every caller.
extern "C" __attribute__((visibility("default"))) const OstrevinePdfV1* ostrevine_pdf_v1(void) {
    static const std::string version =
        std::string(OSTREVINE_PDF_MODULE_VERSION) + " (qpdf " + PdfListing::LibraryVersion() + ")";
    // The ABI version and struct size come first so the converter can check which fields it may
    // use.
    static const OstrevinePdfV1 module = {OSTREVINE_PDF_ABI_VERSION,
                                          sizeof(OstrevinePdfV1),
                                          version.c_str(),
                                          List,
                                          Image,
                                          FreeListing};
    return &module;
}
