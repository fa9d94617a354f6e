// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/converter/support/pdfwriter.h"

#include "tests/converter/support/jbig2writer.h"

#include <cstdio>

namespace {

// Collects the PDF bytes in memory and remembers where each object starts, so that finish can
// write the cross-reference table. A number must come from reserve before object is called with
// it.
class Writer {
public:
    // Object numbers are given out in advance so that objects can name later ones.
    int reserve() { return ++m_count; }

    void object(int number, const std::string& body,
                const std::vector<std::uint8_t>* stream = nullptr) {
        // Growing the table to every number reserved so far lets objects be written in any order.
        // A reserved number whose object has not been written yet keeps offset 0 until object is
        // called for it.
        m_offsets.resize(static_cast<std::size_t>(m_count), 0);
        // The offset recorded is that of the "N 0 obj" line, as the cross-reference table needs.
        m_offsets[static_cast<std::size_t>(number) - 1] = m_out.size();
        text(std::to_string(number) + " 0 obj\n" + body);
        if (stream != nullptr) {
            text("\nstream\n");
            m_out.insert(m_out.end(), stream->begin(), stream->end());
            text("\nendstream");
        }
        text("\nendobj\n");
    }

    // Must come after the last object. The table has one entry per object plus the free entry 0,
    // and startxref points back to where the table begins.
    std::vector<std::uint8_t> finish(int root) {
        const std::size_t xref = m_out.size();
        text("xref\n0 " + std::to_string(m_offsets.size() + 1) + "\n0000000000 65535 f \n");
        for (const std::size_t offset : m_offsets) {
            char line[24];
            // Each entry is exactly 20 bytes (ten-digit offset, generation, type, two line-end
            // bytes), so 24 bytes of buffer hold it with its terminator.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            text(line);
        }
        text("trailer\n<< /Size " + std::to_string(m_offsets.size() + 1) + " /Root " +
             std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
        return m_out;
    }

    void text(const std::string& s) { m_out.insert(m_out.end(), s.begin(), s.end()); }

private:
    std::vector<std::uint8_t> m_out;
    std::vector<std::size_t> m_offsets;
    int m_count = 0;
};

std::string Ref(int number) {
    return std::to_string(number) + " 0 R";
}

std::string StreamDict(const std::string& entries, std::size_t length) {
    return "<< " + entries + " /Length " + std::to_string(length) + " >>";
}

// Four decimals are enough for page sizes: 1700 pixels at 200 dpi gives 612.0000.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace

std::vector<std::uint8_t> WritePdf(const PdfFile& file) {
    Writer w;
    // The second line is a comment of bytes above 127, which marks the file as binary.
    w.text("%PDF-1.5\n%\xe2\xe3\xcf\xd3\n");
    // Numbers are given out in a fixed order: catalog, page tree, globals, images, then pages.
    // With one globals stream, two images and one page, they are 1, 2, 3, 4 and 5, and 6. Forms
    // and content streams get numbers later, inside the page loop.
    const int catalog = w.reserve();
    const int pages = w.reserve();
    std::vector<int> globals;
    for (std::size_t i = 0; i < file.globals.size(); ++i) {
        globals.push_back(w.reserve());
    }
    std::vector<int> images;
    for (std::size_t i = 0; i < file.images.size(); ++i) {
        images.push_back(w.reserve());
    }
    std::vector<int> pageObjects;
    for (std::size_t i = 0; i < file.pages.size(); ++i) {
        pageObjects.push_back(w.reserve());
    }

    w.object(catalog, "<< /Type /Catalog /Pages " + Ref(pages) + " >>");
    std::string kids;
    for (const int page : pageObjects) {
        kids += Ref(page) + " ";
    }
    w.object(pages, "<< /Type /Pages /Count " + std::to_string(pageObjects.size()) + " /Kids [" +
                        kids + "] >>");
    for (std::size_t i = 0; i < file.globals.size(); ++i) {
        w.object(globals[i], StreamDict("", file.globals[i].size()), &file.globals[i]);
    }
    for (std::size_t i = 0; i < file.images.size(); ++i) {
        const PdfImage& image = file.images[i];
        std::string entries = "/Type /XObject /Subtype /Image /Width " +
                              std::to_string(image.width) + " /Height " +
                              std::to_string(image.height);
        // A mask has no colour space; other images are grey. Without a filter the data is 8-bit
        // samples; with one, 1 bit a sample.
        entries += image.imageMask ? " /ImageMask true" : " /ColorSpace /DeviceGray";
        entries += image.filter.empty() ? " /BitsPerComponent 8" : " /BitsPerComponent 1";
        if (!image.filter.empty()) {
            entries += " /Filter " + image.filter;
        }
        // image.globals indexes file.globals, so it must be below file.globals.size() when not -1.
        if (image.globals >= 0) {
            entries += " /DecodeParms << /JBIG2Globals " +
                       Ref(globals[static_cast<std::size_t>(image.globals)]) + " >>";
        }
        if (!image.decode.empty()) {
            entries += " /Decode " + image.decode;
        }
        w.object(images[i], StreamDict(entries, image.data.size()), &image.data);
    }
    for (std::size_t i = 0; i < file.pages.size(); ++i) {
        const PdfPage& page = file.pages[i];
        std::string xobjects;
        std::string content = "q\n";
        std::string size = "612 792";
        // With a resolution, the page takes the size of its first image. 1700 x 2200 pixels at 200
        // dpi gives 612 x 792 points.
        if (file.dpi > 0 && !page.images.empty()) {
            const PdfImage& first = file.images[static_cast<std::size_t>(page.images[0])];
            size = Number(first.width * 72.0 / file.dpi) + " " +
                   Number(first.height * 72.0 / file.dpi);
        }
        for (const int image : page.images) {
            const std::string name = "/Im" + std::to_string(image);
            xobjects += name + " " + Ref(images[static_cast<std::size_t>(image)]) + " ";
            // Every image is scaled to the whole page at the origin by a cm matrix built from the
            // two halves of size.
            const std::size_t space = size.find(' ');
            content += size.substr(0, space) + " 0 0 " + size.substr(space + 1) + " 0 0 cm " +
                       name + " Do\n";
        }
        content += "Q\n";
        std::string resources = "<< /XObject << " + xobjects + ">> >>";
        // The drawing moves into a form XObject that keeps the image resources, and the page only
        // draws /Fm0.
        if (page.throughForm) {
            const int form = w.reserve();
            const std::vector<std::uint8_t> body = Bytes(content);
            w.object(form,
                     StreamDict("/Type /XObject /Subtype /Form /BBox [0 0 " + size +
                                    "] /Resources " + resources,
                                body.size()),
                     &body);
            resources = "<< /XObject << /Fm0 " + Ref(form) + " >> >>";
            content = "/Fm0 Do\n";
        }
        // The content stream is reserved after any form, so its number comes after the form's.
        const int contents = w.reserve();
        const std::vector<std::uint8_t> body = Bytes(content);
        w.object(contents, StreamDict("", body.size()), &body);
        w.object(pageObjects[i], "<< /Type /Page /Parent " + Ref(pages) + " /MediaBox [0 0 " +
                                     size + "] /Resources " + resources + " /Contents " +
                                     Ref(contents) + " >>");
    }
    // The catalog is the root named in the trailer.
    return w.finish(catalog);
}

EmbeddedPage GenericEmbeddedPage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Jbig2WriterOptions options;
    options.fileHeader = false;
    const Bitmap bitmap = TextLikePage(width, height, seed);
    // A generic page has no globals, so the first member stays empty.
    return {{}, WriteJbig2({{bitmap}}, options), bitmap};
}

EmbeddedPage TextEmbeddedPage(std::uint32_t symbolSeed, std::uint32_t layoutSeed) {
    using namespace Jbig2Make;
    const std::vector<Bitmap> glyphs = {TextLikePage(12, 16, symbolSeed),
                                        TextLikePage(9, 16, symbolSeed + 1)};
    Stream s(false);
    const std::uint32_t dictionary =
        s.symbolDictionary({DictionarySymbol(glyphs[0]), DictionarySymbol(glyphs[1])});
    // The end of the first segment, the symbol dictionary, splits the stream: the bytes before it
    // become the globals, and the rest becomes the page.
    const std::size_t globalsEnd = s.segmentEnds()[0];
    EmbeddedPage made;
    made.bitmap = Bitmap(120, 48);
    s.pageInformation(made.bitmap.width, made.bitmap.height);
    std::vector<TextInstance> instances;
    // Twelve instances in two rows of six. x is 4 + 14·(i % 6) + layoutSeed % 5, which is at most
    // 78, and with a glyph 12 wide that stays within 120. y is 4 or 28, and with glyphs 16 high
    // that stays within 48. Symbol 1 is used where (i + layoutSeed) is a multiple of 3.
    for (std::uint32_t i = 0; i < 12; ++i) {
        TextInstance instance;
        instance.symbol = (i + layoutSeed) % 3 == 0 ? 1 : 0;
        instance.x = static_cast<std::int32_t>(4 + 14 * (i % 6) + layoutSeed % 5);
        instance.y = static_cast<std::int32_t>(4 + 24 * (i / 6));
        const Bitmap& glyph = glyphs[instance.symbol];
        for (std::uint32_t y = 0; y < glyph.height; ++y) {
            for (std::uint32_t x = 0; x < glyph.width; ++x) {
                // OR-ing each glyph in builds the bitmap the text region is expected to decode to.
                made.bitmap.at(static_cast<std::uint32_t>(instance.x) + x,
                               static_cast<std::uint32_t>(instance.y) + y) |= glyph.at(x, y);
            }
        }
        instances.push_back(instance);
    }
    s.text(kImmediateText, {}, made.bitmap.width, made.bitmap.height, glyphs, instances, {},
           {dictionary});
    s.endOfPage();
    made.globals.assign(s.bytes().begin(), s.bytes().begin() + static_cast<long>(globalsEnd));
    made.page.assign(s.bytes().begin() + static_cast<long>(globalsEnd), s.bytes().end());
    return made;
}

// The filter stays the PdfImage default, /JBIG2Decode.
PdfImage ImageOf(const EmbeddedPage& page, int globals) {
    PdfImage image;
    image.data = page.page;
    image.width = page.bitmap.width;
    image.height = page.bitmap.height;
    image.globals = globals;
    return image;
}
