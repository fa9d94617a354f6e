// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/conversion.h"

#include "converter/exitcodes.h"
#include "converter/freshpages.h"
#include "converter/inputfile.h"
#include "converter/inputreader.h"
#include "converter/jpegwriter.h"
#include "converter/limits.h"
#include "converter/outputfile.h"
#include "converter/paths.h"
#include "converter/pluginhost.h"
#include "converter/shownname.h"

#include <sched.h>
#include <sys/stat.h>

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

// The one output path, or every page's: refused when taken (with replace, when what is there is
// not a regular file or a link).
Result CheckOutputFree(const std::string& path, bool replace) {
    if (std::string why = NotReplaceable(path); !why.empty()) {
        return Fail(ConverterExit::OutputExists, replace ? std::move(why) : kOutputExistsReason);
    }
    if (!replace && PathTaken(path)) {
        return Fail(ConverterExit::OutputExists, kOutputExistsReason);
    }
    return {};
}

// Pages and their rows as the encoder takes them.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The next page; end is set after the last one.
    virtual Result nextPage(OstrevinePageInfo& info, bool& end) = 0;
    // The next count rows of the current page, stride apart: width bytes each, or packed
    // (JpegWriter::Settings::packedRows) when packed() says so.
    virtual Result readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) = 0;
    // True when the current page's rows come packed.
    virtual bool packed() const = 0;
};

// Black and white pages are taken packed from readers that can give them so: an eighth of the
// bytes to hand over, and the encoder finds its blocks' patterns in them directly.
bool TakesPacked(const InputReader& reader, const OstrevinePageInfo& info) {
    return info.grey_levels == 2 && OSTREVINE_READER_HAS_READ_BITS(reader.api());
}

// Bytes of one row of the page as the source hands it out.
std::size_t RowBytes(const OstrevinePageInfo& info, bool packed) {
    return packed ? (std::size_t{info.width} + 7) / 8 : info.width;
}

// Straight from the reader, on the calling thread.
class ReaderSource : public PageSource {
public:
    explicit ReaderSource(const InputReader& reader) : m_reader(reader) {}

    Result nextPage(OstrevinePageInfo& info, bool& end) override {
        info = OstrevinePageInfo{};
        const int next =
            m_reader.api()->next_page(m_reader.handle(), &info, m_message.data(), m_message.size());
        end = next == OSTREVINE_READER_END;
        if (next != OSTREVINE_READER_OK && next != OSTREVINE_READER_END) {
            return m_reader.explain(Fail(ConverterExit::DataRejected, m_message.data()));
        }
        m_packed = TakesPacked(m_reader, info);
        return {};
    }

    Result readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) override {
        const OstrevineReaderV3& api = *m_reader.api();
        const int result = (m_packed ? api.read_bits : api.read_rows)(
            m_reader.handle(), rows, stride, count, m_message.data(), m_message.size());
        if (result != OSTREVINE_READER_OK) {
            return m_reader.explain(Fail(ConverterExit::DataRejected, m_message.data()));
        }
        return {};
    }

    bool packed() const override { return m_packed; }

private:
    const InputReader& m_reader;
    std::array<char, 512> m_message{};
    bool m_packed = false;
};

// The reader runs on a thread of its own, ahead of the encoder by at most a bounded number of
// bands, so that the next rows (or the next page) are decoded while these are encoded. The
// reader's functions are only ever called from that thread, one at a time.
class OverlappedSource : public PageSource {
public:
    // bandRows: the rows the encoder asks for at a time; a band holds several such requests,
    // so that the threads meet less often.
    OverlappedSource(const InputReader& reader, std::uint32_t bandRows)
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
        m_packed = item.packed;
        return item.result;
    }

    bool packed() const override { return m_packed; }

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
            std::copy_n(m_current.rows.data() + std::size_t{m_taken} * m_current.rowBytes,
                        m_current.rowBytes, rows + i * stride);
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
        bool packed = false;  // the page's rows
        OstrevinePageInfo info{};
        Result result;
        std::size_t rowBytes = 0;
        std::uint32_t count = 0;
        std::vector<std::uint8_t> rows;
    };

    // Bands waiting for the encoder: enough to even out the two threads, small enough to stay
    // in the processor's cache. A smaller queue touches fewer fresh pages but makes the
    // decoder wait for the encoder band by band: 256 KiB cost 10-20 % in wall time on JBIG1
    // pages. At least two bands, so that the decoder stays a band ahead on wide pages. Once
    // full, the decoder waits until half of it is taken.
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
            page.packed = m_inner.packed();
            const bool last = page.end || !page.result.ok();
            const OstrevinePageInfo info = page.info;
            const std::size_t rowBytes = RowBytes(info, page.packed);
            if (!put(std::move(page)) || last) {
                return;
            }
            if (info.width == 0 || info.height == 0 || info.width > ConverterLimits::kMaxSide ||
                info.height > ConverterLimits::kMaxSide) {
                return;  // the encoder refuses this page and stops
            }
            for (std::uint32_t row = 0; row < info.height; row += m_bandRows) {
                Item band;
                band.rowBytes = rowBytes;
                band.count = std::min(m_bandRows, info.height - row);
                const std::size_t bytes = rowBytes * band.count;
                if (!reserve(bytes, band.rows)) {
                    return;
                }
                band.result = m_inner.readRows(band.rows.data(), rowBytes, band.count);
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
        const std::size_t limit = std::max(kQueuedBytes, 2 * bytes);
        if (m_queuedBytes != 0 && m_queuedBytes + bytes > limit) {
            m_changed.wait(lock, [&] { return m_stopped || m_queuedBytes <= limit / 2; });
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
        if (buffer.capacity() < bytes) {
            // Fresh memory: its pages in one call rather than a fault each (about half the
            // kernel's time for them).
            buffer.reserve(bytes);
            MapFreshPages(buffer.data(), bytes);
        }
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
    bool m_packed = false;
    std::thread m_thread;
};

std::string WriteFailure(const std::string& path, const std::string& reason) {
    return "cannot write the output file " + ShownName(path) + ": " + reason;
}

std::string WriteFailure(const std::string& path, const std::string& libraryMessage, int error) {
    return WriteFailure(path, error != 0 ? ReasonForError(error) : libraryMessage);
}

// Sizes in messages: "16.8 MB".
std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// What the output may take of its disk: the free space, less a reserve for everything else that
// runs (an eighth of it, at most 64 MiB), so that a conversion refuses before the disk is full
// instead of filling it. All bytes when the free space cannot be read.
struct DiskRoom {
    std::uint64_t free = 0;
    std::uint64_t allowed = UINT64_MAX;
};

DiskRoom RoomBeside(int fd) {
    DiskRoom room;
    if (FreeSpace(fd, room.free)) {
        room.allowed = room.free - std::min<std::uint64_t>(room.free / 8, std::uint64_t{64} << 20);
    }
    return room;
}

// Encodes the current page of source into out, refusing as a full disk would when the page
// grows past what its disk allows.
Result EncodePage(PageSource& source, const OstrevinePageInfo& info, const ConversionJob& job,
                  FILE* out, const std::string& path, const DiskRoom& room) {
    JpegWriter::Settings settings;
    settings.width = info.width;
    settings.height = info.height;
    settings.trueColour = job.trueColours;
    settings.quality = job.quality;
    settings.xDpi = info.x_dpi;
    settings.yDpi = info.y_dpi;
    settings.packedRows = source.packed();
    Result rows;
    JpegWriter writer;
    errno = 0;
    const bool written = writer.write(
        out, settings, [&](std::uint8_t* band, std::size_t stride, std::uint32_t count) {
            // A page grows by at most a few kilobytes per band: checked as it grows.
            const std::uint64_t size = writer.bytesSoFar();
            if (size > room.allowed) {
                rows = Fail(
                    ConverterExit::OutputUnwritable,
                    WriteFailure(path, "the disk is full (the page reached " + Megabytes(size) +
                                           ", " + Megabytes(room.free) + " free)"));
                return false;
            }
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

// The phases of one conversion, in the order they run; each returns a failure or nothing.
class Conversion {
public:
    Conversion(const ConversionJob& job, const PluginHost& plugins)
        : m_job(job), m_plugins(plugins) {}

    Result run() {
        Result result = checkPaths();
        if (result.ok()) {
            result = startOutput();
        }
        if (result.ok()) {
            result = readInput();
        }
        if (result.ok()) {
            result = checkPages();
        }
        if (result.ok()) {
            result = encodePages();
        }
        if (result.ok()) {
            result = m_pageEnds.empty() ? placeOne() : placePages();
        }
        if (result.ok()) {
            result.files = m_pageEnds.empty() ? 1 : static_cast<std::uint32_t>(m_pageEnds.size());
        }
        return result;
    }

private:
    // Nothing is started when an output is taken or the output is the input itself.
    Result checkPaths() const {
        struct stat inputInfo {};
        if (stat(m_job.input.c_str(), &inputInfo) != 0) {
            return Fail(ConverterExit::InputUnreadable, ReadReason(errno));
        }
        if (S_ISDIR(inputInfo.st_mode)) {
            return Fail(ConverterExit::InputUnreadable, "this is a folder, not a file");
        }
        if (Result free = CheckOutputFree(m_job.output, m_job.replace); !free.ok()) {
            return free;
        }
        if (struct stat outputInfo{};
            m_job.replace && lstat(m_job.output.c_str(), &outputInfo) == 0 &&
            outputInfo.st_dev == inputInfo.st_dev && outputInfo.st_ino == inputInfo.st_ino) {
            return Fail(ConverterExit::OutputExists,
                        "the output is the input itself; it is never replaced");
        }
        if (m_plugins.readers().empty()) {
            return Fail(ConverterExit::NoReader, m_plugins.missingReason());
        }
        return {};
    }

    // The output is started before the input is read, so that an unwritable folder is found
    // before any work. With several pages this file is the spool that holds them all until
    // every page is done.
    Result startOutput() {
        if (!m_first.create(m_job.output)) {
            return Fail(ConverterExit::OutputUnwritable, m_first.error());
        }
        return {};
    }

    // The input and the reader that recognises it. A file converted alone may take the
    // second core for its decoding as well.
    Result readInput() {
        OstrevineLimits limits = ConverterLimits::DefaultLimits(m_job.allowHuge);
        limits.threads = m_job.overlap && ProcessorCount() > 1 ? 2 : 1;
        return m_reader.open(m_job.input, m_plugins, limits);
    }

    // Every page file must be free before any work is done.
    Result checkPages() {
        const OstrevineLimits limits = ConverterLimits::DefaultLimits(m_job.allowHuge);
        m_pages = m_reader.api()->page_count(m_reader.handle());
        if (m_pages > limits.max_pages) {
            return Fail(ConverterExit::DataRejected,
                        "the file holds " + std::to_string(m_pages) +
                            " pages, more than the converter's limit of " +
                            std::to_string(limits.max_pages) + ConverterLimits::kAllowHugeHint);
        }
        for (std::uint32_t page = 2; page <= m_pages; ++page) {
            if (Result free = CheckOutputFree(ConverterPaths::PageOutputPath(m_job.output, page),
                                              m_job.replace);
                !free.ok()) {
                return free;
            }
        }
        return {};
    }

    // One page goes straight into its file. Several go one after another into the spool (so
    // that no page holds a file open) and are copied into their own files once all are done.
    Result encodePages() {
        std::unique_ptr<PageSource> source;
        if (m_job.overlap) {
            source = std::make_unique<OverlappedSource>(m_reader, m_job.trueColours ? 16u : 8u);
        } else {
            source = std::make_unique<ReaderSource>(m_reader);
        }
        const bool spooled = m_pages != 1;
        FILE* out = m_first.stream();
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
                return Fail(ConverterExit::DataRejected,
                            "the file holds more pages than it announced");
            }
            if (info.width == 0 || info.height == 0 || info.width > ConverterLimits::kMaxSide ||
                info.height > ConverterLimits::kMaxSide) {
                return Fail(ConverterExit::DataRejected, "page " + std::to_string(page) +
                                                             " has a size a JPEG cannot hold (" +
                                                             std::to_string(info.width) + " x " +
                                                             std::to_string(info.height) + ")");
            }
            const std::string path = ConverterPaths::PageOutputPath(m_job.output, page);
            // The free space is read again for each page, as the spool has grown meanwhile.
            errno = 0;
            if (std::fflush(out) != 0) {
                return Fail(ConverterExit::OutputUnwritable,
                            WriteFailure(path, "write error", errno != 0 ? errno : EIO));
            }
            const DiskRoom room = RoomBeside(m_first.descriptor());
            const std::uint64_t smallest =
                JpegWriter::SmallestSize(info.width, info.height, m_job.trueColours);
            if (smallest > room.allowed) {
                return Fail(ConverterExit::OutputUnwritable,
                            WriteFailure(path, "the disk is full (page " + std::to_string(page) +
                                                   " needs at least " + Megabytes(smallest) + ", " +
                                                   Megabytes(room.free) + " free)"));
            }
            if (Result encoded = EncodePage(*source, info, m_job, out, path, room); !encoded.ok()) {
                return encoded;
            }
            if (spooled) {
                errno = 0;
                const off_t spoolEnd = std::fflush(out) == 0 ? ftello(out) : -1;
                if (spoolEnd < 0) {
                    return Fail(ConverterExit::OutputUnwritable,
                                WriteFailure(path, "write error", errno != 0 ? errno : EIO));
                }
                m_pageEnds.push_back(static_cast<std::uint64_t>(spoolEnd));
            }
        }
        if (spooled && m_pageEnds.empty()) {
            return Fail(ConverterExit::DataRejected, "the file holds no page");
        }
        return {};
    }

    Result placeOne() {
        const PendingFile::Commit commit = m_first.commit(existing());
        if (commit == PendingFile::Commit::Exists) {
            return Fail(ConverterExit::OutputExists,
                        m_first.error().empty() ? kOutputExistsReason : m_first.error());
        }
        if (commit == PendingFile::Commit::Failed) {
            return Fail(ConverterExit::OutputUnwritable, m_first.error());
        }
        return {};
    }

    // All pages are complete: move them into place, or none of them.
    Result placePages() {
        // The page files are copies of the spool on the same disk.
        const DiskRoom room = RoomBeside(m_first.descriptor());
        if (m_pageEnds.back() > room.allowed) {
            return Fail(ConverterExit::OutputUnwritable,
                        WriteFailure(m_job.output,
                                     "the disk is full (the " + std::to_string(m_pageEnds.size()) +
                                         " page files need " + Megabytes(m_pageEnds.back()) + ", " +
                                         Megabytes(room.free) + " free)"));
        }
        std::vector<PendingFile> placed;
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < m_pageEnds.size(); ++i) {
            PendingFile file;
            const std::string path =
                ConverterPaths::PageOutputPath(m_job.output, static_cast<unsigned>(i + 1));
            PendingFile::Commit commit = PendingFile::Commit::Failed;
            if (file.create(path) &&
                file.appendFrom(m_first.descriptor(), start, m_pageEnds[i] - start)) {
                commit = file.commit(existing());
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
            start = m_pageEnds[i];
        }
        for (PendingFile& done : placed) {
            done.keepReplacement();
        }
        return {};
    }

    PendingFile::Existing existing() const {
        return m_job.replace ? PendingFile::Existing::Replace : PendingFile::Existing::Keep;
    }

    const ConversionJob& m_job;
    const PluginHost& m_plugins;
    PendingFile m_first;
    InputReader m_reader;
    std::uint32_t m_pages = 0;
    // Where each page ends in the spool; empty when the single page went straight to its file.
    std::vector<std::uint64_t> m_pageEnds;
};

}  // namespace

ConversionJob JobFor(const ConverterOptions& options, const std::string& input,
                     const std::string& output) {
    ConversionJob job;
    job.input = input;
    job.output = output;
    job.quality = options.quality;
    job.trueColours = options.trueColours;
    job.replace = options.replace;
    job.allowHuge = options.allowHuge;
    return job;
}

ConversionResult RunConversion(const ConversionJob& job, const PluginHost& plugins) {
    try {
        return Conversion(job, plugins).run();
    } catch (const std::bad_alloc&) {
        return Fail(ConverterExit::DataRejected, "not enough memory to convert it");
    } catch (const std::exception& error) {
        return Fail(ConverterExit::DataRejected, error.what());
    }
}

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}
