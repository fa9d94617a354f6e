// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/conversion.h"

#include "converter/exitcodes.h"
#include "converter/jpegwriter.h"
#include "converter/limits.h"
#include "converter/outputfile.h"
#include "converter/paths.h"
#include "converter/pdfinput.h"
#include "converter/pluginhost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Result = ConversionResult;

Result Fail(int exitCode, std::string reason) {
    return Result::Failure(exitCode, std::move(reason));
}

std::string ReadReason(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "the file does not exist";
        case EACCES:
        case EPERM:
            return "the file cannot be read (permission denied)";
        case EISDIR:
            return "this is a folder, not a file";
        default:
            return "the file cannot be read (" + ReasonForError(error) + ")";
    }
}

// Reads a whole regular file of at most limit bytes into data.
Result ReadWholeFile(const std::string& path, std::uint64_t limit,
                     std::vector<std::uint8_t>& data) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Fail(ConverterExit::InputUnreadable, ReadReason(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        close(fd);
        return Fail(ConverterExit::InputUnreadable,
                    folder ? "this is a folder, not a file" : "this is not a regular file");
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        close(fd);
        return Fail(ConverterExit::DataRejected,
                    "the file is larger than the limit of " + std::to_string(limit >> 20) + " MiB");
    }
    data.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = read(fd, data.data() + done, data.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            close(fd);
            return Fail(ConverterExit::InputUnreadable, ReadReason(error));
        }
        if (got == 0) {
            break;  // the file shrank while being read: decode what is there
        }
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    close(fd);
    return {};
}

// The one output path, or every page's: refused when taken (a folder even when replacing).
Result CheckOutputFree(const std::string& path, bool replace) {
    if (FolderAt(path)) {
        return Fail(ConverterExit::OutputExists,
                    replace ? "a folder is at " + path + "; a folder is never replaced"
                            : kOutputExistsReason);
    }
    if (!replace && PathTaken(path)) {
        return Fail(ConverterExit::OutputExists, kOutputExistsReason);
    }
    return {};
}

struct OpenReader {
    const OstrevineReaderV2* api = nullptr;
    void* handle = nullptr;
    OpenReader() = default;
    OpenReader(const OpenReader&) = delete;
    OpenReader& operator=(const OpenReader&) = delete;
    ~OpenReader() {
        if (handle != nullptr) {
            api->close(handle);
        }
    }
};

// Pages and their rows as the encoder takes them.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The next page; end is set after the last one.
    virtual Result nextPage(OstrevinePageInfo& info, bool& end) = 0;
    // The next count rows of the current page, width bytes each, stride apart.
    virtual Result readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) = 0;
};

// Straight from the reader, on the calling thread.
class ReaderSource : public PageSource {
public:
    explicit ReaderSource(const OpenReader& reader) : m_reader(reader) {}

    Result nextPage(OstrevinePageInfo& info, bool& end) override {
        info = OstrevinePageInfo{};
        const int next =
            m_reader.api->next_page(m_reader.handle, &info, m_message.data(), m_message.size());
        end = next == OSTREVINE_READER_END;
        if (next != OSTREVINE_READER_OK && next != OSTREVINE_READER_END) {
            return Fail(ConverterExit::DataRejected, m_message.data());
        }
        return {};
    }

    Result readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        const int result = m_reader.api->read_rows(m_reader.handle, rows, stride, count,
                                                   m_message.data(), m_message.size());
        if (result != OSTREVINE_READER_OK) {
            return Fail(ConverterExit::DataRejected, m_message.data());
        }
        return {};
    }

private:
    const OpenReader& m_reader;
    std::array<char, 512> m_message{};
};

// The reader runs on a thread of its own, ahead of the encoder by at most a bounded number of
// bands, so that the next rows (or the next page) are decoded while these are encoded. The
// reader's functions are only ever called from that thread, one at a time.
class OverlappedSource : public PageSource {
public:
    // bandRows: the rows the encoder asks for at a time; a band holds several such requests,
    // so that the threads meet less often.
    OverlappedSource(const OpenReader& reader, std::uint32_t bandRows)
        : m_inner(reader), m_bandRows(bandRows * kRequestsPerBand) {
        m_thread = std::thread([this] { decode(); });
    }

    ~OverlappedSource() override {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    OverlappedSource(const OverlappedSource&) = delete;
    OverlappedSource& operator=(const OverlappedSource&) = delete;

    Result nextPage(OstrevinePageInfo& info, bool& end) override {
        Item item = take();
        if (!item.result.ok()) {
            return item.result;
        }
        if (!item.isPage) {
            return Fail(ConverterExit::DataRejected, "rows arrived where a page was due");
        }
        info = item.info;
        end = item.end;
        return item.result;
    }

    Result readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        // Bands hold several of the encoder's requests; the rest waits in m_current.
        if (m_current.rows.empty() || m_taken == m_current.count) {
            if (!m_current.rows.empty()) {
                recycle(std::move(m_current.rows));
                m_current.rows.clear();
            }
            Item item = take();
            if (item.isPage || !item.result.ok()) {
                return item.isPage ? Fail(ConverterExit::DataRejected, "a page ended early")
                                   : item.result;
            }
            m_current = std::move(item);
            m_taken = 0;
        }
        if (count > m_current.count - m_taken) {
            return Fail(ConverterExit::DataRejected, "rows arrived in unexpected bands");
        }
        for (std::uint32_t i = 0; i < count; ++i, ++m_taken) {
            std::copy_n(m_current.rows.data() + std::size_t{m_taken} * m_current.width,
                        m_current.width, rows + i * stride);
        }
        if (m_taken == m_current.count) {
            recycle(std::move(m_current.rows));
            m_current.rows.clear();
        }
        return {};
    }

private:
    struct Item {
        bool isPage = false;
        bool end = false;
        OstrevinePageInfo info{};
        Result result;
        std::uint32_t width = 0;
        std::uint32_t count = 0;
        std::vector<std::uint8_t> rows;
    };

    // Bands waiting for the encoder: enough to even out the two threads, small enough to stay
    // in the processor's cache (freshly allocated memory costs more to touch than the rows do
    // to make). Once full, the decoder waits until half of it is taken.
    static constexpr std::size_t kQueuedBytes = std::size_t{1} << 20;
    static constexpr std::uint32_t kRequestsPerBand = 4;

    void decode() {
        try {
            decodePages();
        } catch (const std::exception& error) {
            Item failure;
            failure.result = Fail(ConverterExit::DataRejected,
                                  dynamic_cast<const std::bad_alloc*>(&error) != nullptr
                                      ? "not enough memory to convert it"
                                      : error.what());
            put(std::move(failure));
        }
    }

    void decodePages() {
        for (;;) {
            Item page;
            page.isPage = true;
            page.result = m_inner.nextPage(page.info, page.end);
            const bool last = page.end || !page.result.ok();
            const OstrevinePageInfo info = page.info;
            if (!put(std::move(page)) || last) {
                return;
            }
            if (info.width == 0 || info.height == 0 || info.width > ConverterLimits::kMaxSide ||
                info.height > ConverterLimits::kMaxSide) {
                return;  // the encoder refuses this page and stops
            }
            for (std::uint32_t row = 0; row < info.height; row += m_bandRows) {
                Item band;
                band.width = info.width;
                band.count = std::min(m_bandRows, info.height - row);
                const std::size_t bytes = std::size_t{band.width} * band.count;
                if (!reserve(bytes, band.rows)) {
                    return;
                }
                band.result = m_inner.readRows(band.rows.data(), band.width, band.count);
                const bool failed = !band.result.ok();
                if (!put(std::move(band)) || failed) {
                    return;
                }
            }
        }
    }

    // Waits until the queue has room for bytes more and hands out a buffer of that size.
    bool reserve(std::size_t bytes, std::vector<std::uint8_t>& buffer) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_queuedBytes != 0 && m_queuedBytes + bytes > kQueuedBytes) {
            m_changed.wait(lock, [&] { return m_stopped || m_queuedBytes <= kQueuedBytes / 2; });
        }
        if (m_stopped) {
            return false;
        }
        m_queuedBytes += bytes;
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        lock.unlock();
        buffer.resize(bytes);
        return true;
    }

    bool put(Item item) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopped) {
                return false;
            }
            m_queue.push_back(std::move(item));
        }
        m_changed.notify_all();
        return true;
    }

    Item take() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_queue.empty(); });
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        return item;
    }

    void recycle(std::vector<std::uint8_t> buffer) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_queuedBytes -= buffer.size();
            m_free.push_back(std::move(buffer));
        }
        m_changed.notify_all();
    }

    ReaderSource m_inner;
    const std::uint32_t m_bandRows;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    std::vector<std::vector<std::uint8_t>> m_free;
    std::size_t m_queuedBytes = 0;
    bool m_stopped = false;
    // The band the encoder is taking rows from (its own, outside the queue).
    Item m_current;
    std::uint32_t m_taken = 0;
    std::thread m_thread;
};

std::string WriteFailure(const std::string& path, const std::string& libraryMessage, int error) {
    return "cannot write the output file " + path + ": " +
           (error != 0 ? ReasonForError(error) : libraryMessage);
}

// Encodes the current page of source into out.
Result EncodePage(PageSource& source, const OstrevinePageInfo& info, const ConversionJob& job,
                  FILE* out, const std::string& path) {
    JpegWriter::Settings settings;
    settings.width = info.width;
    settings.height = info.height;
    settings.trueColour = job.trueColours;
    settings.quality = job.quality;
    settings.xDpi = info.x_dpi;
    settings.yDpi = info.y_dpi;
    Result rows;
    JpegWriter writer;
    errno = 0;
    const bool written = writer.write(
        out, settings, [&](std::uint8_t* band, std::size_t stride, std::uint32_t count) {
            rows = source.readRows(band, stride, count);
            return rows.ok();
        });
    const int error = errno;
    if (written) {
        return {};
    }
    if (writer.sourceFailed()) {
        return rows;
    }
    return Fail(ConverterExit::OutputUnwritable, WriteFailure(path, writer.error(), error));
}

// Opens the first reader that recognises data, with the global segments beside input when it
// asks for them (kept in globals, which must outlive the reader).
Result OpenImage(const std::string& input, const std::vector<std::uint8_t>& data,
                 const PluginHost& plugins, const OstrevineLimits& limits,
                 std::vector<std::uint8_t>& globals, OpenReader& reader) {
    unsigned probe = 0;
    for (const PluginHost::Reader& candidate : plugins.readers()) {
        probe = candidate.api->probe(data.data(), data.size());
        if (probe & OSTREVINE_PROBE_MATCH) {
            reader.api = candidate.api;
            break;
        }
    }
    if (reader.api == nullptr) {
        return Fail(ConverterExit::DataRejected,
                    "the data is not recognised as a JBIG image (no reader plug-in accepts it)");
    }

    if (probe & OSTREVINE_PROBE_WANTS_GLOBALS) {
        for (const std::string& candidate : ConverterPaths::GlobalsCandidates(input)) {
            struct stat info {};
            if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                continue;
            }
            Result read =
                ReadWholeFile(candidate, ConverterLimits::kMemoryBudget - data.size(), globals);
            if (!read.ok()) {
                read.reason = "the file of global segments " + candidate + ": " + read.reason;
                return read;
            }
            break;
        }
    }

    std::array<char, 512> message{};
    const int opened =
        reader.api->open(data.data(), data.size(), globals.empty() ? nullptr : globals.data(),
                         globals.size(), &limits, &reader.handle, message.data(), message.size());
    if (opened != OSTREVINE_READER_OK) {
        reader.handle = nullptr;
        return Fail(ConverterExit::DataRejected, message.data());
    }
    return {};
}

// Opens a reader over the JBIG2 images of the PDF in data, one page each.
Result OpenPdf(const std::vector<std::uint8_t>& data, const PluginHost& plugins,
               const OstrevineLimits& limits, OpenReader& reader) {
    if (plugins.readers().empty()) {
        return Fail(ConverterExit::NoReader, plugins.missingReason());
    }
    PdfInput::Listing listing = PdfInput::ListJbig2Images(data.data(), data.size(), limits);
    if (!listing.refusal.empty()) {
        return Fail(ConverterExit::DataRejected, listing.refusal);
    }
    std::vector<const OstrevineReaderV2*> readers;
    for (const PluginHost::Reader& candidate : plugins.readers()) {
        readers.push_back(candidate.api);
    }
    const PdfInput::Reader pdf =
        PdfInput::OpenReader(std::move(listing.images), std::move(readers), limits);
    reader.api = pdf.api;
    reader.handle = pdf.handle;
    return {};
}

Result Convert(const ConversionJob& job, const PluginHost& plugins) {
    const std::string& input = job.input;
    const std::string& output = job.output;
    const PendingFile::Existing existing =
        job.replace ? PendingFile::Existing::Replace : PendingFile::Existing::Keep;

    struct stat inputInfo {};
    if (stat(input.c_str(), &inputInfo) != 0) {
        return Fail(ConverterExit::InputUnreadable, ReadReason(errno));
    }
    if (S_ISDIR(inputInfo.st_mode)) {
        return Fail(ConverterExit::InputUnreadable, "this is a folder, not a file");
    }
    if (Result free = CheckOutputFree(output, job.replace); !free.ok()) {
        return free;
    }
    if (struct stat outputInfo{}; job.replace && lstat(output.c_str(), &outputInfo) == 0 &&
                                  outputInfo.st_dev == inputInfo.st_dev &&
                                  outputInfo.st_ino == inputInfo.st_ino) {
        return Fail(ConverterExit::OutputExists,
                    "the output is the input itself; it is never replaced");
    }
    if (plugins.readers().empty()) {
        return Fail(ConverterExit::NoReader, plugins.missingReason());
    }
    // The output is started before the input is read, so that an unwritable folder is found
    // before any work. With several pages this file is the spool that holds them all until
    // every page is done.
    PendingFile first;
    if (!first.create(output)) {
        return Fail(ConverterExit::OutputUnwritable, first.error());
    }

    std::vector<std::uint8_t> data;
    if (Result read = ReadWholeFile(input, ConverterLimits::kMemoryBudget, data); !read.ok()) {
        return read;
    }

    OpenReader reader;
    std::vector<std::uint8_t> globals;
    const OstrevineLimits limits = ConverterLimits::DefaultLimits(job.allowHuge);
    const bool pdf = PdfInput::LooksLikePdf(data.data(), data.size());
    const Result opened = pdf ? OpenPdf(data, plugins, limits, reader)
                              : OpenImage(input, data, plugins, limits, globals, reader);
    if (!opened.ok()) {
        return opened;
    }
    if (pdf) {
        std::vector<std::uint8_t>().swap(data);  // the images were copied out of it
    }

    // Every page file must be free before any work is done.
    const std::uint32_t pages = reader.api->page_count(reader.handle);
    if (pages > limits.max_pages) {
        return Fail(ConverterExit::DataRejected, "the file holds " + std::to_string(pages) +
                                                     " pages, more than the converter's limit of " +
                                                     std::to_string(limits.max_pages) +
                                                     "; use --allow-huge if the file is real");
    }
    for (std::uint32_t page = 2; page <= pages; ++page) {
        if (Result free =
                CheckOutputFree(ConverterPaths::PageOutputPath(output, page), job.replace);
            !free.ok()) {
            return free;
        }
    }

    std::unique_ptr<PageSource> source;
    if (job.overlap) {
        source = std::make_unique<OverlappedSource>(reader, job.trueColours ? 16u : 8u);
    } else {
        source = std::make_unique<ReaderSource>(reader);
    }
    // One page goes straight into its file. Several go one after another into the spool (so
    // that no page holds a file open) and are copied into their own files once all are done.
    const bool spooled = pages != 1;
    std::vector<std::uint64_t> pageEnds;
    for (std::uint32_t page = 1;; ++page) {
        OstrevinePageInfo info{};
        bool end = false;
        if (Result next = source->nextPage(info, end); !next.ok()) {
            return next;
        }
        if (end) {
            break;
        }
        if (!spooled && page > 1) {
            return Fail(ConverterExit::DataRejected, "the file holds more pages than it announced");
        }
        if (info.width == 0 || info.height == 0 || info.width > ConverterLimits::kMaxSide ||
            info.height > ConverterLimits::kMaxSide) {
            return Fail(ConverterExit::DataRejected,
                        "page " + std::to_string(page) + " has a size a JPEG cannot hold (" +
                            std::to_string(info.width) + " x " + std::to_string(info.height) + ")");
        }
        const std::string path = ConverterPaths::PageOutputPath(output, page);
        if (Result encoded = EncodePage(*source, info, job, first.stream(), path); !encoded.ok()) {
            return encoded;
        }
        if (spooled) {
            errno = 0;
            const off_t spoolEnd = std::fflush(first.stream()) == 0 ? ftello(first.stream()) : -1;
            if (spoolEnd < 0) {
                return Fail(ConverterExit::OutputUnwritable,
                            WriteFailure(path, "write error", errno != 0 ? errno : EIO));
            }
            pageEnds.push_back(static_cast<std::uint64_t>(spoolEnd));
        }
    }
    source.reset();

    if (!spooled) {
        const PendingFile::Commit commit = first.commit(existing);
        if (commit == PendingFile::Commit::Exists) {
            return Fail(ConverterExit::OutputExists,
                        first.error().empty() ? kOutputExistsReason : first.error());
        }
        if (commit == PendingFile::Commit::Failed) {
            return Fail(ConverterExit::OutputUnwritable, first.error());
        }
        return {};
    }
    if (pageEnds.empty()) {
        return Fail(ConverterExit::DataRejected, "the file holds no page");
    }

    // All pages are complete: move them into place, or none of them.
    std::vector<PendingFile> placed;
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < pageEnds.size(); ++i) {
        PendingFile file;
        const std::string path =
            ConverterPaths::PageOutputPath(output, static_cast<unsigned>(i + 1));
        PendingFile::Commit commit = PendingFile::Commit::Failed;
        if (file.create(path) && file.appendFrom(first.descriptor(), start, pageEnds[i] - start)) {
            commit = file.commit(existing);
        }
        if (commit != PendingFile::Commit::Done) {
            for (PendingFile& done : placed) {
                done.undo();
            }
            if (commit == PendingFile::Commit::Exists) {
                return Fail(ConverterExit::OutputExists,
                            file.error().empty() ? kOutputExistsReason : file.error());
            }
            return Fail(ConverterExit::OutputUnwritable, file.error());
        }
        placed.push_back(std::move(file));
        start = pageEnds[i];
    }
    for (PendingFile& done : placed) {
        done.keepReplacement();
    }
    return {};
}

}  // namespace

ConversionJob JobFor(const ConverterOptions& options) {
    ConversionJob job;
    job.input = options.input;
    job.output = options.output;
    job.quality = options.quality;
    job.trueColours = options.trueColours;
    job.replace = options.replace;
    job.allowHuge = options.allowHuge;
    return job;
}

ConversionResult RunConversion(const ConversionJob& job, const PluginHost& plugins) {
    try {
        return Convert(job, plugins);
    } catch (const std::bad_alloc&) {
        return Fail(ConverterExit::DataRejected, "not enough memory to convert it");
    } catch (const std::exception& error) {
        return Fail(ConverterExit::DataRejected, error.what());
    }
}
