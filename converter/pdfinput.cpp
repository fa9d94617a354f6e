// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/pdfinput.h"

#include "converter/limits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <utility>

namespace PdfInput {
namespace {

// The bytes the images hold, each globals stream counted once.
std::uint64_t HeldBytes(const std::vector<Image>& images) {
    std::uint64_t held = 0;
    // Images of one PDF share a globals buffer by pointer, so a set of pointers counts each buffer
    // once. For example, images of 100 and 200 bytes that name one 50-byte globals stream hold 350
    // bytes.
    std::set<const std::uint8_t*> globals;
    for (const Image& image : images) {
        held += image.size;
        if (image.globals != nullptr && globals.insert(image.globals).second) {
            held += image.globalsSize;
        }
    }
    return held;
}

// One page per image, through the reader plug-in that accepts the image's data.
class PdfPages {
public:
    PdfPages(Listing listing, std::vector<const OstrevineReaderV3*> readers,
             const OstrevineLimits& limits)
        : m_listing(std::move(listing)), m_readers(std::move(readers)), m_limits(limits) {
        // What the images hold stays in memory until the last page: the decoder gets the rest.
        m_limits.memory_budget -= std::min(HeldBytes(m_listing.images), m_limits.memory_budget);
    }
    ~PdfPages() { closeCurrent(); }
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    std::uint32_t count() const { return static_cast<std::uint32_t>(m_listing.images.size()); }

    int nextPage(OstrevinePageInfo* info, char* message, std::size_t size) {
        // The previous image's decoder is closed first, so at most one decoder is open at a time.
        closeCurrent();
        if (m_next == m_listing.images.size()) {
            return OSTREVINE_READER_END;
        }
        // m_next advances before anything can fail. Refuse can then name this image as m_next, and
        // a failed image is not tried again on the next call.
        const Image& image = m_listing.images[m_next++];
        m_inverted = image.inverted;
        // The first reader whose probe matches takes the image, so the order of m_readers settles
        // an image that several readers accept.
        for (const OstrevineReaderV3* candidate : m_readers) {
            if (candidate->probe(image.data, image.size) & OSTREVINE_PROBE_MATCH) {
                m_api = candidate;
                break;
            }
        }
        // This test works only because closeCurrent cleared m_api; otherwise the previous image's
        // reader would still be set here.
        if (m_api == nullptr) {
            return Refuse(OSTREVINE_READER_CORRUPT, "the data is not recognised as JBIG2", message,
                          size);
        }
        // Each decoder gets the budget reduced in the constructor, not the caller's full budget.
        int result = m_api->open(image.data, image.size, image.globals, image.globalsSize,
                                 &m_limits, &m_handle, message, size);
        if (result != OSTREVINE_READER_OK) {
            // A failed open leaves no handle, so closeCurrent will not call close for it.
            m_handle = nullptr;
            return Prefixed(result, message, size);
        }
        // An image is one JBIG2 page; anything after it is not shown by a viewer either.
        result = m_api->next_page(m_handle, info, message, size);
        if (result == OSTREVINE_READER_END) {
            return Refuse(OSTREVINE_READER_CORRUPT, "the JBIG2 data holds no page", message, size);
        }
        m_width = info->width;
        // Each image has a reader of its own; the pixels of all pages of the file together are
        // counted here, as the reader counts them for a JBIG2 file of many pages.
        m_pixels += std::uint64_t{info->width} * info->height;
        if (m_pixels > m_limits.max_file_pixels) {
            return Refuse(OSTREVINE_READER_TOO_LARGE,
                          "the PDF's images hold more than the converter's limit of " +
                              std::to_string(m_limits.max_file_pixels) + " pixels together" +
                              ConverterLimits::kAllowHugeHint,
                          message, size);
        }
        // Other results from next_page are passed on, with the image named before the decoder's
        // own message.
        return result == OSTREVINE_READER_OK ? result : Prefixed(result, message, size);
    }

    int readRows(unsigned char* rows, std::size_t stride, std::uint32_t count, char* message,
                 std::size_t size) {
        // After a failed open, or once the last image is past, m_handle is null and the call is
        // refused.
        if (m_handle == nullptr) {
            return OSTREVINE_READER_BAD_CALL;
        }
        const int result = m_api->read_rows(m_handle, rows, stride, count, message, size);
        if (result != OSTREVINE_READER_OK) {
            return Prefixed(result, message, size);
        }
        // The decoder knows nothing of /Decode, so the inversion happens here. Each of a row's
        // first m_width bytes becomes 255 minus itself (0 becomes 255), and any bytes of the
        // stride past the width are left as they are.
        if (m_inverted) {
            for (std::uint32_t row = 0; row < count; ++row) {
                unsigned char* pixels = rows + row * stride;
                for (std::size_t i = 0; i < m_width; ++i) {
                    pixels[i] = static_cast<unsigned char>(255 - pixels[i]);
                }
            }
        }
        return OSTREVINE_READER_OK;
    }

private:
    // m_api is cleared as well, so the next image's probe loop starts with no reader.
    void closeCurrent() {
        if (m_handle != nullptr) {
            m_api->close(m_handle);
        }
        m_handle = nullptr;
        m_api = nullptr;
    }

    // The image the message is about, before what the decoder said.
    int Prefixed(int result, char* message, std::size_t size) const {
        // Passing message as a std::string copies it before Refuse writes the prefixed text back
        // into the same buffer, so the overlap does no harm.
        return Refuse(result, message, message, size);
    }

    int Refuse(int result, const std::string& reason, char* message, std::size_t size) const {
        // Refuse is only called after m_next has advanced, so m_next - 1 indexes the current image
        // and m_next is its number, counted from 1.
        const Image& image = m_listing.images[m_next - 1];
        const std::string text = "image " + std::to_string(m_next) + " (page " +
                                 std::to_string(image.page) + " of the PDF): " + reason;
        if (size > 0) {
            const std::size_t length = std::min(text.size(), size - 1);
            std::memcpy(message, text.data(), length);
            message[length] = '\0';
        }
        return result;
    }

    const Listing m_listing;
    const std::vector<const OstrevineReaderV3*> m_readers;
    OstrevineLimits m_limits;
    std::size_t m_next = 0;
    const OstrevineReaderV3* m_api = nullptr;
    void* m_handle = nullptr;
    bool m_inverted = false;
    std::uint32_t m_width = 0;
    std::uint64_t m_pixels = 0;
};

// Probing never picks the PDF reader, because probe matches nothing and open refuses. It is
// reached only through OpenReader.
unsigned ProbeNothing(const unsigned char*, std::size_t) {
    return 0;
}

int OpenNothing(const unsigned char*, std::size_t, const unsigned char*, std::size_t,
                const OstrevineLimits*, void**, char*, std::size_t) {
    return OSTREVINE_READER_BAD_CALL;
}

// The reader handle is the PdfPages made by OpenReader. Close deletes it, and its destructor
// closes any decoder that is still open.
std::uint32_t PageCount(void* reader) {
    return static_cast<PdfPages*>(reader)->count();
}

int NextPage(void* reader, OstrevinePageInfo* info, char* message, std::size_t size) {
    return static_cast<PdfPages*>(reader)->nextPage(info, message, size);
}

int ReadRows(void* reader, unsigned char* rows, std::size_t stride, std::uint32_t count,
             char* message, std::size_t size) {
    return static_cast<PdfPages*>(reader)->readRows(rows, stride, count, message, size);
}

void Close(void* reader) {
    delete static_cast<PdfPages*>(reader);
}

// Opened by OpenReader only; its probe and open are never used.
const OstrevineReaderV3 kPdfReader = {OSTREVINE_READER_ABI_VERSION,
                                      sizeof(OstrevineReaderV3),
                                      "PDF images",
                                      "1",
                                      ProbeNothing,
                                      OpenNothing,
                                      PageCount,
                                      NextPage,
                                      ReadRows,
                                      Close,
                                      nullptr,
                                      nullptr};

}  // namespace

bool LooksLikePdf(const std::uint8_t* data, std::size_t size) {
    static constexpr char kMagic[] = "%PDF-";
    // The header is looked for in the first 1024 bytes, not only at offset 0, so a file with bytes
    // before "%PDF-" still counts; kMagic + 5 leaves out the terminating NUL.
    const std::uint8_t* end = data + std::min<std::size_t>(size, 1024);
    return std::search(data, end, kMagic, kMagic + 5) != end;
}

Listing ListJbig2Images(const OstrevinePdfV1& module, const std::uint8_t* data, std::size_t size,
                        const OstrevineLimits& limits) {
    // The buffer starts zeroed and its last byte is forced to NUL, so a module that fills it
    // without a terminator still leaves a valid string.
    std::array<char, 1024> message{};
    void* handle = nullptr;
    std::uint32_t count = 0;
    const int result =
        module.list(data, size, &limits, &handle, &count, message.data(), message.size());
    message.back() = '\0';
    // Running out of memory in the module becomes std::bad_alloc again here, as it was inside the
    // module before it crossed the C interface.
    if (result == OSTREVINE_READER_NO_MEMORY) {
        throw std::bad_alloc();
    }
    // A success without a handle also counts as a failure, and an empty message gets a general
    // reason instead.
    if (result != OSTREVINE_READER_OK || handle == nullptr) {
        return {message[0] != '\0' ? message.data() : "the PDF cannot be read", {}, {}};
    }
    Listing listing;
    // From here on the listing is owned by this code: module.free_listing runs when the last copy
    // of storage goes, which includes each early return below. The images' pointers into it are
    // valid only while storage lives.
    listing.storage = std::shared_ptr<const void>(handle, module.free_listing);
    // The module keeps to the limits; a listing beyond them is not taken on trust.
    if (count == 0 || count > limits.max_pages) {
        return {"the PDF module listed " + std::to_string(count) + " images, not within 1 to " +
                    std::to_string(limits.max_pages),
                {},
                {}};
    }
    listing.images.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        OstrevinePdfImage image{};
        // A null pointer with a nonzero size is refused, while a null pointer with size 0 stays as
        // "no globals".
        if (module.image(handle, index, &image) != OSTREVINE_READER_OK ||
            (image.data == nullptr && image.size != 0) ||
            (image.globals == nullptr && image.globals_size != 0)) {
            return {"the PDF module gave no image " + std::to_string(index + 1), {}, {}};
        }
        listing.images.push_back({image.data, image.size, image.globals, image.globals_size,
                                  image.inverted != 0, image.page});
    }
    // The module's byte count is checked again with the same count the PdfPages constructor later
    // subtracts from the budget.
    if (HeldBytes(listing.images) > limits.memory_budget) {
        return {"the PDF module listed images beyond the memory limit", {}, {}};
    }
    return listing;
}

Reader OpenReader(Listing listing, std::vector<const OstrevineReaderV3*> readers,
                  const OstrevineLimits& limits) {
    // The caller frees the new PdfPages through the table's close function, Close.
    return {&kPdfReader, new PdfPages(std::move(listing), std::move(readers), limits)};
}

}  // namespace PdfInput
