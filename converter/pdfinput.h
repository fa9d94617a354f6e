// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/pdfmoduleabi.h"
#include "converter/readerabi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The JBIG2 images inside a PDF file. The PDF module lists each image's coded data and its
// global segments as they are stored; our own reader plug-in decodes them. We convert images,
// not pages: a page's rotation, scale and whatever else it draws are left out.
namespace PdfInput {

// Whether data is a PDF file: "%PDF-" within its first 1024 bytes, as viewers accept it.
bool LooksLikePdf(const std::uint8_t* data, std::size_t size);

// An image of a listing; its bytes belong to the listing's storage.
struct Image {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // Null when the image has no globals; images sharing a globals stream share the pointer.
    const std::uint8_t* globals = nullptr;
    std::size_t globalsSize = 0;
    // /Decode [1 0]: the samples paint black where the JBIG2 page is white.
    bool inverted = false;
    // The PDF page that first draws it, from 1.
    unsigned page = 0;
};

struct Listing {
    // Empty when the listing succeeded; otherwise why not, in words for users.
    std::string refusal;
    std::vector<Image> images;
    // What holds the images' bytes; they stay valid while a copy of it lives.
    std::shared_ptr<const void> storage;
};

// The JBIG2 images of the PDF in data, as the module lists them (see pdfmoduleabi.h), at most
// limits.max_pages. Throws std::bad_alloc when the system refuses memory.
Listing ListJbig2Images(const OstrevinePdfV1& module, const std::uint8_t* data, std::size_t size,
                        const OstrevineLimits& limits);

// A reader over the listed images, as a reader plug-in's would be after open: one page per
// image, each decoded by the first of readers whose probe accepts its data, black and white
// swapped where the image says so. Pages counts from 1 in its messages.
struct Reader {
    const OstrevineReaderV3* api = nullptr;
    void* handle = nullptr;
};
Reader OpenReader(Listing listing, std::vector<const OstrevineReaderV3*> readers,
                  const OstrevineLimits& limits);

}  // namespace PdfInput
