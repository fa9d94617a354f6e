// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/preview.h"

#include "converter/exitcodes.h"
#include "converter/inputreader.h"
#include "converter/limits.h"
#include "converter/outputfile.h"
#include "converter/pluginhost.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

ConversionResult Fail(int exitCode, std::string reason) {
    return ConversionResult::Failure(exitCode, std::move(reason));
}

// A whole number from 1 to max written with digits only.
bool ParseCount(const std::string& text, std::uint32_t max, std::uint32_t& value) {
    // At most nine digits keeps stoul within 32 bits, and the digit test rejects signs, spaces and
    // empty text. value is set even on refusal, capped at max + 1. With max 100, "250" leaves 101
    // and returns false, and "0" leaves 0 and returns false.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const unsigned long number = std::stoul(text);
    value = static_cast<std::uint32_t>(std::min<unsigned long>(number, max + 1ul));
    return number >= 1 && number <= max;
}

// The plug-in's description as PGM comment lines: printable text only, so that no line of it
// can end the header early, and no more than a window shows.
std::string CommentLines(const char* text) {
    // A line ends at a newline or at the end of the text. Tabs, carriage returns and other bytes
    // outside space through '~' are dropped, and a line left empty is skipped without being
    // counted. For example, "a\r\n\nb" gives "# a\n# b\n". text must be non-null and NUL
    // terminated.
    constexpr std::size_t kMaxLines = 16;
    std::string comments;
    std::string line;
    std::size_t lines = 0;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            if (!line.empty() && lines < kMaxLines) {
                comments += "# " + line + "\n";
                ++lines;
            }
            line.clear();
            if (*p == '\0') {
                return comments;
            }
        } else if (*p >= ' ' && *p <= '~') {
            line += *p;
        }
    }
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The largest size of the page's shape within the box, never larger than the page.
Size FitInside(Size page, Size box) {
    // A page that already fits is returned unchanged, so previews are never enlarged.
    if (page.width <= box.width && page.height <= box.height) {
        return page;
    }
    const std::uint64_t w = page.width;
    const std::uint64_t h = page.height;
    // The shapes are compared by cross products in 64 bits, which cannot overflow for 32-bit
    // sides. Example: a 3000 x 2000 page in a 300 x 300 box gives 900000 >= 600000, so the width
    // fills the box and the height is (600000 + 1500) / 3000 = 200. The other side is rounded to
    // nearest and never falls below 1.
    if (w * box.height >= h * box.width) {
        return {box.width, static_cast<std::uint32_t>(
                               std::max<std::uint64_t>(1, (h * box.width + w / 2) / w))};
    }
    return {static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (w * box.height + h / 2) / h)),
            box.height};
}

// Scales rows down by averaging each output pixel's block of input pixels; rows come in order.
class BoxScaler {
public:
    // Output column x averages input columns from columnStart[x] up to columnStart[x+1]. Because
    // FitInside never makes out wider than in, each block is at least one column wide. Example: 10
    // columns into 4 gives starts 0, 2, 5, 7, 10, which are blocks of 2, 3, 2 and 3.
    BoxScaler(Size in, Size out) : m_in(in), m_out(out), m_sums(out.width) {
        m_columnStart.resize(std::size_t{out.width} + 1);
        for (std::uint32_t x = 0; x <= out.width; ++x) {
            m_columnStart[x] = static_cast<std::uint32_t>(std::uint64_t{x} * in.width / out.width);
        }
        m_pixels.reserve(std::size_t{out.width} * out.height);
    }

    // Each block's sum grows over its rows. When the row count reaches the first input row of the
    // next output row, every block is averaged with rounding, dividing by its own rows times
    // columns, and the sums are cleared. The caller must add exactly in.height rows, since the
    // last output row is emitted only at that count.
    void addRow(const std::uint8_t* row) {
        for (std::uint32_t x = 0; x < m_out.width; ++x) {
            std::uint32_t sum = 0;
            for (std::uint32_t i = m_columnStart[x]; i < m_columnStart[x + 1]; ++i) {
                sum += row[i];
            }
            m_sums[x] += sum;
        }
        ++m_rowsInBlock;
        ++m_row;
        if (m_row == rowStart(m_outRow + 1)) {
            for (std::uint32_t x = 0; x < m_out.width; ++x) {
                const std::uint64_t count =
                    std::uint64_t{m_rowsInBlock} * (m_columnStart[x + 1] - m_columnStart[x]);
                m_pixels.push_back(static_cast<std::uint8_t>((m_sums[x] + count / 2) / count));
            }
            std::fill(m_sums.begin(), m_sums.end(), 0);
            m_rowsInBlock = 0;
            ++m_outRow;
        }
    }

    const std::vector<std::uint8_t>& pixels() const { return m_pixels; }

private:
    // Output row k begins at input row k * in.height / out.height, the same split the columns use.
    std::uint32_t rowStart(std::uint32_t outRow) const {
        return static_cast<std::uint32_t>(std::uint64_t{outRow} * m_in.height / m_out.height);
    }

    Size m_in;
    Size m_out;
    std::vector<std::uint32_t> m_columnStart;
    std::vector<std::uint64_t> m_sums;
    std::vector<std::uint8_t> m_pixels;
    std::uint32_t m_row = 0;
    std::uint32_t m_outRow = 0;
    std::uint32_t m_rowsInBlock = 0;
};

// A zero on either axis means the resolution is reported as not stated.
std::string ResolutionText(const OstrevinePageInfo& info) {
    if (info.x_dpi == 0 || info.y_dpi == 0) {
        return "not stated";
    }
    return std::to_string(info.x_dpi) + " x " + std::to_string(info.y_dpi) + " dpi";
}

}  // namespace

// Only arguments before "--" are searched; after it, "--preview" is the name of an input.
bool AsksForPreview(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            return false;
        }
        if (argument == "--preview") {
            return true;
        }
    }
    return false;
}

// A lone "-", an empty argument and everything after "--" count as inputs. A repeated option takes
// its last values, and without --page, request.page keeps the value it held. After a bad number, a
// field may hold a partial value, but the false result means it is not used.
bool ParsePreviewCommandLine(const std::vector<std::string>& arguments, PreviewRequest& request,
                             std::string& error) {
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    bool sizeGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            inputs.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--preview") {
            if (i + 2 >= arguments.size() ||
                !ParseCount(arguments[i + 1], kMaxPreviewSide, request.width) ||
                !ParseCount(arguments[i + 2], kMaxPreviewSide, request.height)) {
                error = "--preview needs a width and a height, whole numbers from 1 to " +
                        std::to_string(kMaxPreviewSide);
                return false;
            }
            sizeGiven = true;
            i += 2;
        } else if (argument == "--page") {
            if (i + 1 >= arguments.size() ||
                !ParseCount(arguments[i + 1], ConverterLimits::kMaxPages, request.page)) {
                error = "--page needs a page number from 1 to " +
                        std::to_string(ConverterLimits::kMaxPages);
                return false;
            }
            ++i;
        } else {
            error = "unknown option " + argument + " (a preview takes --page and the input)";
            return false;
        }
    }
    if (!sizeGiven) {
        error = "--preview needs a width and a height";
        return false;
    }
    if (inputs.size() != 1 || inputs[0].empty()) {
        error = inputs.empty() ? "no input file given" : "a preview takes one input file";
        return false;
    }
    request.input = inputs[0];
    return true;
}

namespace {

// The page count is checked against the limit before any page is decoded. Pages are then decoded
// in order up to the one asked for, and only its rows go through a scaler. The method returns as
// soon as that page is written, so later pages are never decoded.
ConversionResult PreviewPage(const PreviewRequest& request, const PluginHost& plugins,
                             std::FILE* out) {
    if (plugins.readers().empty()) {
        return Fail(ConverterExit::NoReader, plugins.missingReason());
    }
    const OstrevineLimits limits = ConverterLimits::DefaultLimits();
    InputReader input;
    if (ConversionResult opened = input.open(request.input, plugins, limits); !opened.ok()) {
        return opened;
    }
    const OstrevineReaderV3* api = input.api();
    void* const opened = input.handle();
    const std::uint32_t pages = api->page_count(opened);
    if (pages > limits.max_pages) {
        return Fail(ConverterExit::DataRejected, "the file holds " + std::to_string(pages) +
                                                     " pages, more than the converter's limit of " +
                                                     std::to_string(limits.max_pages));
    }
    // The parser guarantees request.page is at least 1, so only the upper end is checked here.
    if (request.page > pages) {
        return Fail(ConverterExit::DataRejected,
                    "page " + std::to_string(request.page) + " was asked for; the file holds " +
                        std::to_string(pages) + (pages == 1 ? " page" : " pages"));
    }

    std::array<char, 512> message{};
    // The pages before the one asked for are decoded and their rows passed over: the reader
    // hands out pages in order only.
    std::vector<std::uint8_t> band;
    for (std::uint32_t page = 1;; ++page) {
        OstrevinePageInfo info{};
        const int next = api->next_page(opened, &info, message.data(), message.size());
        // The reader ran out of pages before reaching the one asked for, although its announced
        // count covered it.
        if (next == OSTREVINE_READER_END) {
            return Fail(ConverterExit::DataRejected,
                        "the file holds fewer pages than it announced");
        }
        if (next != OSTREVINE_READER_OK) {
            return input.explain(Fail(ConverterExit::DataRejected, message.data()));
        }
        // A zero side is refused here, before the band size divides by the width and before
        // FitInside and BoxScaler use the size.
        if (info.width == 0 || info.height == 0) {
            return Fail(ConverterExit::DataRejected,
                        "page " + std::to_string(page) + " is empty (" +
                            std::to_string(info.width) + " x " + std::to_string(info.height) + ")");
        }
        const Size pageSize{info.width, info.height};
        const Size previewSize = FitInside(pageSize, {request.width, request.height});
        std::optional<BoxScaler> scaler;
        if (page == request.page) {
            scaler.emplace(pageSize, previewSize);
        }
        // Bands of about 1 MiB: few calls into the reader, little memory.
        const std::uint32_t bandRows = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>((std::uint64_t{1} << 20) / info.width, 1, 64));
        // Example: a width of 20000 gives 1048576 / 20000 = 52 rows, or 1040000 bytes. A width of
        // 5000 gives 209, capped at 64, and a width above 1048576 gives 0, raised to 1.
        band.resize(std::size_t{info.width} * bandRows);
        for (std::uint32_t row = 0; row < info.height; row += bandRows) {
            // The last band holds only the rows that remain when the height is not a multiple of
            // bandRows.
            const std::uint32_t count = std::min(bandRows, info.height - row);
            if (api->read_rows(opened, band.data(), info.width, count, message.data(),
                               message.size()) != OSTREVINE_READER_OK) {
                return input.explain(Fail(ConverterExit::DataRejected, message.data()));
            }
            for (std::uint32_t i = 0; scaler && i < count; ++i) {
                scaler->addRow(band.data() + std::size_t{i} * info.width);
            }
        }
        if (!scaler) {
            continue;
        }
        // The comment lines must sit between the P5 magic and the size, which is why CommentLines
        // keeps only printable text. The page's own size goes into comments, the preview's size is
        // the image size, and 255 is the largest sample value.
        const std::string header =
            "P5\n" + CommentLines(input.describe(page).c_str()) +
            "# pages: " + std::to_string(pages) + "\n# page: " + std::to_string(page) +
            "\n# width: " + std::to_string(info.width) +
            "\n# height: " + std::to_string(info.height) +
            "\n# resolution: " + ResolutionText(info) + "\n" + std::to_string(previewSize.width) +
            " " + std::to_string(previewSize.height) + "\n255\n";
        const std::vector<std::uint8_t>& pixels = scaler->pixels();
        // errno is cleared so an older error is not reported. A write that fails without setting
        // errno is reported as EIO.
        errno = 0;
        if (std::fwrite(header.data(), 1, header.size(), out) != header.size() ||
            std::fwrite(pixels.data(), 1, pixels.size(), out) != pixels.size() ||
            std::fflush(out) != 0) {
            const int error = errno != 0 ? errno : EIO;
            return Fail(ConverterExit::OutputUnwritable,
                        "cannot write the preview: " + ReasonForError(error));
        }
        return {};
    }
}

}  // namespace

ConversionResult WritePreview(const PreviewRequest& request, const PluginHost& plugins,
                              std::FILE* out) {
    ConversionResult result = PreviewPage(request, plugins, out);
    // A preview never lifts the work limits, so the way past them is not offered.
    if (const std::size_t hint = result.reason.find(ConverterLimits::kAllowHugeHint);
        hint != std::string::npos) {
        // Only the first occurrence of the hint is removed.
        result.reason.erase(hint, std::strlen(ConverterLimits::kAllowHugeHint));
    }
    return result;
}

// The text begins with a blank line, and the largest side is filled in from kMaxPreviewSide.
std::string PreviewUsageText() {
    return "\n"
           "A preview for a window:\n"
           "  --preview W H     write one page, scaled down to fit W x H pixels (at most\n"
           "                    " +
           std::to_string(kMaxPreviewSide) +
           "), as a PGM image on standard output; its comment lines\n"
           "                    say what the file is (\"# format: JBIG2\", \"# coding: ...\",\n"
           "                    pages, planes, size, resolution)\n"
           "  --page N          the page to show (default 1)\n";
}
