// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/readerabi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The JBIG2 images inside a PDF file, as qpdf hands them over: each image's coded data and
// its global segments as they are stored, never decoded here. We convert images, not pages:
// a page's rotation, scale and whatever else it draws are left out.
namespace PdfListing {

struct Image {
    // The image's JBIG2 data (segments without a file header) and its /JBIG2Globals (null when
    // it has none); one globals stream is shared by every image that names it.
    std::shared_ptr<const std::string> data;
    std::shared_ptr<const std::string> globals;
    // /Decode [1 0]: the samples paint black where the JBIG2 page is white.
    bool inverted = false;
    // The PDF page that first draws it, from 1.
    unsigned page = 0;
};

struct Listing {
    // Empty when the listing succeeded; otherwise why not, in words for users.
    std::string refusal;
    std::vector<Image> images;
};

// The JBIG2 images that the pages of the PDF in data draw, in page order and, within a page,
// in the order its content draws them (form XObjects included); an image drawn again is listed
// once. Refused: a PDF that cannot be read without a password, a damaged one, one without
// JBIG2 images, more images than limits.max_pages, image data beyond limits.memory_budget, and
// a JBIG2 image under a further filter. The work is bounded whatever the file claims: content
// streams are decoded to at most 64 MiB in all, form XObjects nest at most 16 deep. Throws
// std::bad_alloc when the system refuses memory.
Listing ListJbig2Images(const std::uint8_t* data, std::size_t size, const OstrevineLimits& limits);

// The version of the PDF library in use.
std::string LibraryVersion();

}  // namespace PdfListing
