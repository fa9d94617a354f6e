#include "converter/conversion.h"

#include "converter/exitcodes.h"
#include "converter/jpegwriter.h"
#include "converter/limits.h"
#include "converter/outputfile.h"
#include "converter/paths.h"
#include "converter/pluginhost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// Rows handed from the reader to the JPEG encoder at a time: one band of 16 lines, the height
// of a JPEG block row with subsampled colour.
constexpr std::uint32_t kBandRows = 16;

ConversionResult Failure(int exitCode, std::string reason) {
    return {exitCode, std::move(reason)};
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

// Reads a whole regular file. On failure returns false with the exit code and reason set.
bool ReadWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& data,
                   ConversionResult& failure) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failure = Failure(ConverterExit::InputUnreadable, ReadReason(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        close(fd);
        failure = Failure(ConverterExit::InputUnreadable,
                          folder ? "this is a folder, not a file" : "this is not a regular file");
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        close(fd);
        failure = Failure(ConverterExit::DataRejected, "the file is larger than the limit of " +
                                                           std::to_string(limit >> 20) + " MiB");
        return false;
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
            failure = Failure(ConverterExit::InputUnreadable, ReadReason(error));
            return false;
        }
        if (got == 0) {
            break;  // the file shrank while being read: decode what is there
        }
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    close(fd);
    return true;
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

std::string WriteFailure(const PendingFile& file, const std::string& libraryMessage, int error) {
    return "cannot write the output file " + file.finalPath() + ": " +
           (error != 0 ? ReasonForError(error) : libraryMessage);
}

// Encodes the current page of the reader into file. Returns false with failure set.
bool WritePage(const OpenReader& reader, const OstrevinePageInfo& info,
               const ConverterOptions& options, PendingFile& file, ConversionResult& failure) {
    JpegWriter writer;
    JpegWriter::Settings settings;
    settings.width = info.width;
    settings.height = info.height;
    settings.trueColour = options.trueColours;
    settings.quality = options.quality;
    settings.xDpi = info.x_dpi;
    settings.yDpi = info.y_dpi;
    errno = 0;
    if (!writer.start(file.stream(), settings)) {
        failure =
            Failure(ConverterExit::OutputUnwritable, WriteFailure(file, writer.error(), errno));
        return false;
    }
    std::vector<std::uint8_t> band(std::size_t{info.width} * kBandRows);
    std::array<char, 512> message{};
    for (std::uint32_t row = 0; row < info.height;) {
        const std::uint32_t count = std::min(kBandRows, info.height - row);
        const int result = reader.api->read_rows(reader.handle, band.data(), info.width, count,
                                                 message.data(), message.size());
        if (result != OSTREVINE_READER_OK) {
            failure = Failure(ConverterExit::DataRejected, message.data());
            return false;
        }
        errno = 0;
        if (!writer.writeRows(band.data(), info.width, count)) {
            failure =
                Failure(ConverterExit::OutputUnwritable, WriteFailure(file, writer.error(), errno));
            return false;
        }
        row += count;
    }
    errno = 0;
    if (!writer.finish()) {
        failure =
            Failure(ConverterExit::OutputUnwritable, WriteFailure(file, writer.error(), errno));
        return false;
    }
    return true;
}

}  // namespace

ConversionResult RunConversion(const ConverterOptions& options, const PluginHost& plugins) {
    const std::string& input = options.input;
    const std::string& output = options.output;

    struct stat inputInfo {};
    if (stat(input.c_str(), &inputInfo) != 0) {
        return Failure(ConverterExit::InputUnreadable, ReadReason(errno));
    }
    if (S_ISDIR(inputInfo.st_mode)) {
        return Failure(ConverterExit::InputUnreadable, "this is a folder, not a file");
    }
    if (PathTaken(output)) {
        return Failure(ConverterExit::OutputExists, kOutputExistsReason);
    }
    if (plugins.readers().empty()) {
        return Failure(ConverterExit::NoReader,
                       "no reader plug-in found in a PlugIns folder beside the converter (" +
                           plugins.programFolder() + ")");
    }

    std::vector<std::uint8_t> data;
    ConversionResult failure;
    if (!ReadWholeFile(input, ConverterLimits::kMemoryBudget, data, failure)) {
        return failure;
    }

    OpenReader reader;
    unsigned probe = 0;
    for (const PluginHost::Reader& candidate : plugins.readers()) {
        probe = candidate.api->probe(data.data(), data.size());
        if (probe & OSTREVINE_PROBE_MATCH) {
            reader.api = candidate.api;
            break;
        }
    }
    if (reader.api == nullptr) {
        return Failure(ConverterExit::DataRejected,
                       "the data is not recognised as a JBIG image (no reader plug-in accepts "
                       "it)");
    }

    std::vector<std::uint8_t> globals;
    if (probe & OSTREVINE_PROBE_WANTS_GLOBALS) {
        for (const std::string& candidate : ConverterPaths::GlobalsCandidates(input)) {
            struct stat info {};
            if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                continue;
            }
            if (!ReadWholeFile(candidate, ConverterLimits::kMemoryBudget - data.size(), globals,
                               failure)) {
                failure.reason = "the file of global segments " + candidate + ": " + failure.reason;
                return failure;
            }
            break;
        }
    }

    std::array<char, 512> message{};
    const OstrevineLimits limits = ConverterLimits::DefaultLimits();
    const int opened =
        reader.api->open(data.data(), data.size(), globals.empty() ? nullptr : globals.data(),
                         globals.size(), &limits, &reader.handle, message.data(), message.size());
    if (opened != OSTREVINE_READER_OK) {
        reader.handle = nullptr;
        return Failure(ConverterExit::DataRejected, message.data());
    }

    // Every page file must be free before any work is done.
    const std::uint32_t pages = reader.api->page_count(reader.handle);
    for (std::uint32_t page = 2; page <= pages; ++page) {
        if (PathTaken(ConverterPaths::PageOutputPath(output, page))) {
            return Failure(ConverterExit::OutputExists, kOutputExistsReason);
        }
    }

    std::vector<PendingFile> written;
    for (std::uint32_t page = 1;; ++page) {
        // The file is started before the page is decoded so that an unwritable folder is
        // found before the work.
        PendingFile file;
        if (!file.create(ConverterPaths::PageOutputPath(output, page))) {
            return Failure(ConverterExit::OutputUnwritable, file.error());
        }
        OstrevinePageInfo info{};
        const int next =
            reader.api->next_page(reader.handle, &info, message.data(), message.size());
        if (next == OSTREVINE_READER_END) {
            break;
        }
        if (next != OSTREVINE_READER_OK) {
            return Failure(ConverterExit::DataRejected, message.data());
        }
        if (info.width == 0 || info.height == 0 || info.width > ConverterLimits::kMaxSide ||
            info.height > ConverterLimits::kMaxSide) {
            return Failure(ConverterExit::DataRejected, "page " + std::to_string(page) +
                                                            " has a size a JPEG cannot hold (" +
                                                            std::to_string(info.width) + " x " +
                                                            std::to_string(info.height) + ")");
        }
        if (!WritePage(reader, info, options, file, failure)) {
            return failure;
        }
        written.push_back(std::move(file));
    }
    if (written.empty()) {
        return Failure(ConverterExit::DataRejected, "the file holds no page");
    }

    // All pages are complete: move them into place, or none of them.
    for (std::size_t i = 0; i < written.size(); ++i) {
        const PendingFile::Commit commit = written[i].commit();
        if (commit == PendingFile::Commit::Done) {
            continue;
        }
        for (std::size_t done = 0; done < i; ++done) {
            unlink(written[done].finalPath().c_str());
        }
        if (commit == PendingFile::Commit::Exists) {
            return Failure(ConverterExit::OutputExists, kOutputExistsReason);
        }
        return Failure(ConverterExit::OutputUnwritable, written[i].error());
    }
    return {};
}
