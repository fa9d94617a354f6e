// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/pdf_module/pdflisting.h"

#include "converter/limits.h"

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace PdfListing {
namespace {

// Decoded content of all pages and forms together: a scanned page's content is a few hundred
// bytes; a compressed bomb stops here.
constexpr std::size_t kMaxContentBytes = std::size_t{64} << 20;
// Decoded global segments of all images together: real ones are a few megabytes at most; a
// compressed bomb stops here. (The images' own data is copied as stored, so it is never larger
// than the file.)
constexpr std::size_t kMaxGlobalsBytes = std::size_t{64} << 20;
// Levels of the page tree: a real one has a handful.
constexpr int kMaxTreeDepth = 64;
// Form XObjects inside form XObjects.
constexpr int kMaxFormDepth = 16;

// Thrown to end a listing with a refusal.
struct Refusal {
    std::string reason;
};

// Collects what it is fed, up to a limit; past it, further data is dropped and over is set.
// qpdf stops its filters and reports a failure when a pipeline throws, so the limit also ends
// the decoding.
class BoundedSink : public Pipeline {
public:
    BoundedSink(std::string& out, std::size_t limit)
        : Pipeline("bounded sink", nullptr), m_out(out), m_limit(limit) {}

    void write(unsigned char const* data, std::size_t length) override {
        if (length > m_limit - m_out.size()) {
            over = true;
            throw std::length_error("stream data beyond the limit");
        }
        m_out.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

    bool over = false;

private:
    std::string& m_out;
    const std::size_t m_limit;
};

// The names of the XObjects that a content stream draws ("/Name Do"), in order.
class DrawnXObjects : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object) override {
        if (object.isOperator()) {
            if (object.getOperatorValue() == "Do" && !m_operand.empty()) {
                names.push_back(m_operand);
            }
            m_operand.clear();
        } else {
            m_operand = object.isName() ? object.getName() : std::string();
        }
    }
    void handleEOF() override {}

    std::vector<std::string> names;

private:
    std::string m_operand;
};

bool IsName(QPDFObjectHandle object, const char* name) {
    return object.isName() && object.getName() == name;
}

class Lister {
public:
    Lister(QPDF& pdf, const OstrevineLimits& limits) : m_pdf(pdf), m_limits(limits) {}

    Listing run() {
        // Checked before any page is read.
        QPDFObjectHandle tree = m_pdf.getRoot().getKey("/Pages");
        QPDFObjectHandle count = tree.getKey("/Count");
        if (count.isInteger() && count.getIntValue() > 0 &&
            static_cast<std::uint64_t>(count.getIntValue()) > m_limits.max_pages) {
            throw Refusal{"the PDF has " + std::to_string(count.getIntValue()) +
                          " pages, more than the converter's limit of " +
                          std::to_string(m_limits.max_pages) + ConverterLimits::kAllowHugeHint};
        }
        // The page tree is walked here rather than by qpdf's list of all pages, which resolves
        // every page object first: a file can hold far more pages than its count says.
        std::set<QPDFObjGen> seen;
        pages(tree, seen, 0);
        if (m_listing.images.empty()) {
            throw Refusal{"no JBIG2 images in this PDF"};
        }
        return std::move(m_listing);
    }

private:
    // Walks a node of the page tree: its pages in order, each listed as it is reached.
    void pages(QPDFObjectHandle node, std::set<QPDFObjGen>& seen, int depth) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) {
            return;  // a loop, or a page listed twice: its images are listed already
        }
        QPDFObjectHandle kids = node.isDictionary() ? node.getKey("/Kids") : QPDFObjectHandle();
        if (!kids.isArray()) {
            if (!node.isDictionary()) {
                return;
            }
            if (++m_pages > m_limits.max_pages) {
                throw Refusal{"the PDF has more than " + std::to_string(m_limits.max_pages) +
                              " pages, the converter's limit" + ConverterLimits::kAllowHugeHint};
            }
            QPDFPageObjectHelper page(node);
            walk(node.getKey("/Contents"), page.getAttribute("/Resources", false), m_pages, 0);
            return;
        }
        if (depth >= kMaxTreeDepth) {
            throw Refusal{"the PDF is damaged: its page tree is nested too deeply"};
        }
        for (QPDFObjectHandle& kid : kids.aitems()) {
            pages(kid, seen, depth + 1);
        }
    }

    // Lists what contents (a stream or an array of them) draws with resources.
    void walk(QPDFObjectHandle contents, QPDFObjectHandle resources, unsigned page, int depth) {
        std::vector<QPDFObjectHandle> streams;
        if (contents.isStream()) {
            streams.push_back(contents);
        } else if (contents.isArray()) {
            for (QPDFObjectHandle& part : contents.aitems()) {
                if (part.isStream()) {
                    streams.push_back(part);
                }
            }
        }
        if (streams.empty()) {
            return;  // a blank page
        }
        // Measured before qpdf parses it, since the parser holds the whole content at once.
        for (QPDFObjectHandle& stream : streams) {
            std::string content;
            BoundedSink sink(content, kMaxContentBytes - m_contentBytes);
            const bool read = stream.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
            if (sink.over) {
                throw Refusal{"the PDF's page content exceeds the converter's limit of " +
                              std::to_string(kMaxContentBytes >> 20) + " MiB"};
            }
            if (!read) {
                throw Refusal{"the PDF is damaged: the content of page " + std::to_string(page) +
                              " cannot be read"};
            }
            m_contentBytes += content.size();
        }
        DrawnXObjects drawn;
        if (contents.isArray()) {
            QPDFObjectHandle::parseContentStream(QPDFObjectHandle::newArray(streams), &drawn);
        } else {
            QPDFObjectHandle::parseContentStream(contents, &drawn);
        }
        QPDFObjectHandle xobjects =
            resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary()) {
            return;
        }
        for (const std::string& name : drawn.names) {
            QPDFObjectHandle xobject = xobjects.getKey(name);
            if (!xobject.isStream()) {
                continue;
            }
            QPDFObjectHandle dict = xobject.getDict();
            QPDFObjectHandle subtype = dict.getKey("/Subtype");
            if (IsName(subtype, "/Image")) {
                image(xobject, page);
            } else if (IsName(subtype, "/Form") && depth < kMaxFormDepth &&
                       m_forms.insert(xobject.getObjGen()).second) {
                QPDFObjectHandle own = dict.getKey("/Resources");
                walk(xobject, own.isDictionary() ? own : resources, page, depth + 1);
            }
        }
    }

    void image(QPDFObjectHandle xobject, unsigned page) {
        if (!m_images.insert(xobject.getObjGen()).second) {
            return;
        }
        QPDFObjectHandle dict = xobject.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        QPDFObjectHandle parms = dict.getKey("/DecodeParms");
        if (filter.isArray() && filter.getArrayNItems() == 1) {
            filter = filter.getArrayItem(0);
            parms = parms.isArray() ? parms.getArrayItem(0) : parms;
        } else if (filter.isArray()) {
            for (QPDFObjectHandle& each : filter.aitems()) {
                if (IsName(each, "/JBIG2Decode")) {
                    throw Refusal{"a JBIG2 image on page " + std::to_string(page) +
                                  " is compressed again by a further filter, which the "
                                  "converter does not support"};
                }
            }
            return;
        }
        if (!IsName(filter, "/JBIG2Decode")) {
            return;  // not a JBIG2 image
        }
        if (m_listing.images.size() >= m_limits.max_pages) {
            throw Refusal{"the PDF holds more than " + std::to_string(m_limits.max_pages) +
                          " JBIG2 images, the converter's limit" + ConverterLimits::kAllowHugeHint};
        }
        Image found;
        found.page = page;
        found.data = std::make_shared<const std::string>(streamData(
            xobject, qpdf_dl_none, SIZE_MAX, "the JBIG2 data of an image on page", page));
        QPDFObjectHandle globals =
            parms.isDictionary() ? parms.getKey("/JBIG2Globals") : QPDFObjectHandle();
        if (globals.isStream()) {
            auto [known, fresh] = m_globals.try_emplace(globals.getObjGen());
            if (fresh) {
                // The globals may be compressed (Flate, say); they are decoded, the image not.
                known->second = std::make_shared<const std::string>(
                    streamData(globals, qpdf_dl_generalized, kMaxGlobalsBytes - m_globalsBytes,
                               "the JBIG2 globals of an image on page", page));
                m_globalsBytes += known->second->size();
            }
            found.globals = known->second;
        }
        QPDFObjectHandle decode = dict.getKey("/Decode");
        if (decode.isArray() && decode.getArrayNItems() >= 2) {
            QPDFObjectHandle black = decode.getArrayItem(0);
            QPDFObjectHandle white = decode.getArrayItem(1);
            found.inverted = black.isNumber() && white.isNumber() &&
                             black.getNumericValue() > white.getNumericValue();
        }
        m_listing.images.push_back(std::move(found));
    }

    // A stream's data as stored (or with its general filters undone), within the budget and
    // at most limit bytes.
    std::string streamData(QPDFObjectHandle stream, qpdf_stream_decode_level_e level,
                           std::size_t limit, const char* what, unsigned page) {
        std::string data;
        const std::uint64_t budget =
            m_limits.memory_budget > m_dataBytes ? m_limits.memory_budget - m_dataBytes : 0;
        BoundedSink sink(data, static_cast<std::size_t>(std::min<std::uint64_t>(budget, limit)));
        bool filtered = false;
        const bool read = stream.pipeStreamData(&sink, &filtered, 0, level, true, false);
        if (sink.over && limit < budget) {
            throw Refusal{"the PDF's JBIG2 globals exceed the converter's limit of " +
                          std::to_string(kMaxGlobalsBytes >> 20) + " MiB"};
        }
        if (sink.over) {
            throw Refusal{"the PDF's JBIG2 images need more than the converter's memory limit of " +
                          std::to_string(m_limits.memory_budget >> 20) + " MiB"};
        }
        if (!read ||
            (level != qpdf_dl_none && !filtered && !stream.getDict().getKey("/Filter").isNull())) {
            throw Refusal{std::string("the PDF is damaged: ") + what + " " + std::to_string(page) +
                          " cannot be read"};
        }
        m_dataBytes += data.size();
        return data;
    }

    QPDF& m_pdf;
    const OstrevineLimits m_limits;
    Listing m_listing;
    std::set<QPDFObjGen> m_images;
    std::set<QPDFObjGen> m_forms;
    std::map<QPDFObjGen, std::shared_ptr<const std::string>> m_globals;
    unsigned m_pages = 0;
    std::size_t m_contentBytes = 0;
    std::size_t m_globalsBytes = 0;
    std::uint64_t m_dataBytes = 0;
};

}  // namespace

Listing ListJbig2Images(const std::uint8_t* data, std::size_t size, const OstrevineLimits& limits) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("PDF", reinterpret_cast<const char*>(data), size);
        return Lister(pdf, limits).run();
    } catch (const Refusal& refusal) {
        return {refusal.reason, {}};
    } catch (const QPDFExc& error) {
        if (error.getErrorCode() == qpdf_e_password) {
            return {"the PDF is encrypted: it cannot be read without its password", {}};
        }
        return {"the PDF is damaged: " + error.getMessageDetail(), {}};
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        return {std::string("the PDF is damaged: ") + error.what(), {}};
    }
}

std::string LibraryVersion() {
    return QPDF::QPDFVersion();
}

}  // namespace PdfListing
