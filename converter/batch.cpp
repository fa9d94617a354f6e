// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/batch.h"

#include "converter/conversion.h"
#include "converter/exitcodes.h"
#include "converter/limits.h"
#include "converter/outputfile.h"
#include "converter/paths.h"
#include "converter/recordreader.h"
#include "converter/shownname.h"
#include "converter/uniquefd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

namespace {

constexpr char kProgram[] = "ostrevine-convert";

std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A list may come from anywhere (a pipe, /dev/zero): lines and their number are bounded.
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxInputs = 10'000'000;

// Two independent 64-bit hashes of an output name: the batch remembers only these of each name
// it has handed out, so that its memory does not grow with the length of the list's lines.
struct NameDigest {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool operator==(const NameDigest& other) const { return a == other.a && b == other.b; }
};

struct NameDigestHash {
    std::size_t operator()(const NameDigest& digest) const {
        return static_cast<std::size_t>(digest.a);
    }
};

NameDigest DigestOf(const std::string& name) {
    std::uint64_t fnv = 0xcbf29ce484222325ULL;
    for (const char c : name) {
        fnv = (fnv ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return {fnv, static_cast<std::uint64_t>(std::hash<std::string>{}(name))};
}

// Why a line of a list is not a file name, or "".
std::string RefusedLine(const std::string& record) {
    for (const char c : record) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            return "a NUL byte";
        }
        if (byte < 0x20 || byte == 0x7f) {
            char text[48];
            std::snprintf(text, sizeof text, "a control character (byte 0x%02x)", byte);
            return text;
        }
    }
    return {};
}

// The inputs of a batch in order: the command line's, then each list's, read as they are
// handed out (a list of millions of names is never held whole).
class BatchInputs {
public:
    struct Item {
        std::string input;   // the path to read; its output is named after exactly this
        std::string label;   // who a refusal names (the list), when input is empty
        std::string reason;  // why the item is refused before any conversion
    };

    explicit BatchInputs(const ConverterOptions& options) : m_options(options) {}

    // Opens every list; false with the message's name and reason when one cannot be read.
    bool open(std::string& name, std::string& reason) {
        for (const std::string& list : m_options.listFiles) {
            UniqueFd fd;
            if (list == "-") {
                fd.reset(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
            } else {
                fd.reset(::open(list.c_str(), O_RDONLY | O_CLOEXEC));
            }
            struct stat info {};
            if (!fd.valid() || fstat(fd.get(), &info) != 0) {
                name = list;
                reason = list == "-" ? "standard input cannot be read"
                                     : std::string("the list cannot be read (") +
                                           ReasonForError(errno) + ")";
                return false;
            }
            if (S_ISDIR(info.st_mode)) {
                name = list;
                reason = "the list is a folder, not a file";
                return false;
            }
            m_lists.emplace_back(list, std::move(fd), m_options.nullSeparated ? '\0' : '\n',
                                 kMaxLine);
        }
        return true;
    }

    // The next item; false at the end, or after a failure that ends the batch (fatal()).
    bool next(Item& item) {
        item = Item{};
        if (m_fatal != 0) {
            return false;
        }
        if (m_given < m_options.inputs.size()) {
            item.input = m_options.inputs[m_given++];
            return true;
        }
        std::string record;
        while (m_list < m_lists.size()) {
            RecordReader& list = m_lists[m_list];
            const RecordReader::Status status = list.next(record);
            if (status == RecordReader::Status::End) {
                ++m_list;
                continue;
            }
            const std::string where =
                (list.nullSeparated() ? "name " : "line ") + std::to_string(list.number());
            if (status != RecordReader::Status::Record) {
                m_fatalName = list.name() == "-" ? "standard input" : list.name();
                m_fatalReason = status == RecordReader::Status::TooLong
                                    ? where + " is longer than a path can be (" +
                                          std::to_string(kMaxLine) +
                                          " bytes); the list is not read further"
                                    : "the list cannot be read to its end (" +
                                          ReasonForError(list.error()) + ")";
                m_fatal = ConverterExit::InputUnreadable;
                return false;
            }
            if (!list.nullSeparated() && !record.empty() && record.back() == '\r') {
                record.pop_back();
            }
            if (record.empty()) {
                continue;
            }
            if (++m_listed > kMaxInputs) {
                m_fatalName = list.name();
                m_fatalReason = "the lists name more than " + std::to_string(kMaxInputs) +
                                " files; the rest is not read";
                m_fatal = ConverterExit::InputUnreadable;
                return false;
            }
            if (const std::string refused = list.nullSeparated() ? "" : RefusedLine(record);
                !refused.empty()) {
                item.label = list.name();
                item.reason = where + " holds " + refused +
                              "; it is not converted (a list of such names needs -0)";
                return true;
            }
            item.input = std::move(record);
            return true;
        }
        return false;
    }

    // The exit code of a failure that ended the batch early, or 0; its message's parts.
    int fatal() const { return m_fatal; }
    const std::string& fatalName() const { return m_fatalName; }
    const std::string& fatalReason() const { return m_fatalReason; }

    // Ends the batch for a reason of its own (out of memory while reading a list).
    void fail(int exitCode, std::string reason) {
        m_fatal = exitCode;
        m_fatalName = m_list < m_lists.size() ? m_lists[m_list].name() : "the batch";
        m_fatalReason = std::move(reason);
    }

private:
    const ConverterOptions& m_options;
    std::vector<RecordReader> m_lists;
    std::size_t m_given = 0;
    std::size_t m_list = 0;
    std::size_t m_listed = 0;
    int m_fatal = 0;
    std::string m_fatalName;
    std::string m_fatalReason;
};

}  // namespace

int RunBatch(const ConverterOptions& options, const PluginHost& plugins, FILE* errors,
             FILE* summary) {
    auto report = [&](const std::string& name, const std::string& reason) {
        std::fprintf(errors, "%s: %s: %s\n", kProgram, ShownName(name).c_str(), reason.c_str());
    };
    BatchInputs inputs(options);
    std::string name;
    std::string reason;
    if (!inputs.open(name, reason)) {
        report(name, reason);
        return ConverterExit::InputUnreadable;
    }
    struct stat folderInfo {};
    if (stat(options.outputFolder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
        report(options.outputFolder, "the output folder does not exist");
        return ConverterExit::OutputUnwritable;
    }

    const std::size_t wanted = options.jobs != 0 ? options.jobs : ProcessorCount();
    // The number of inputs is not known before the lists are read; without lists it bounds
    // the workers.
    const std::size_t known = options.listFiles.empty() ? options.inputs.size() : wanted;
    const auto workers = static_cast<unsigned>(std::max<std::size_t>(1, std::min(wanted, known)));

    // Workers take the next input in turn; reading it, naming its output and finding a second
    // input of the same output name happen under the lock, in list order.
    std::mutex inputMutex;
    std::unordered_set<NameDigest, NameDigestHash> outputs;
    std::mutex outputMutex;
    std::size_t converted = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t taken = 0;  // inputs handed out so far: the next one's place in the list
    auto take = [&](BatchInputs::Item& item, ConversionJob& job, std::string& duplicate,
                    std::size_t& order) {
        const std::lock_guard<std::mutex> lock(inputMutex);
        try {
            if (!inputs.next(item)) {
                return false;
            }
            order = taken++;
            if (item.input.empty()) {
                return true;
            }
            const std::string outputName = ConverterPaths::DefaultOutputPath(FileName(item.input));
            job = JobFor(options, item.input, options.outputFolder + "/" + outputName);
            // One worker may use a second thread within each file; several keep to one each.
            job.overlap = workers == 1;
            // Two inputs of one name would write one output: the first keeps it.
            duplicate.clear();
            if (!outputs.insert(DigestOf(outputName)).second) {
                duplicate = job.output;
            }
        } catch (const std::bad_alloc&) {
            inputs.fail(ConverterExit::InputUnreadable,
                        "not enough memory to read the list further");
            return false;
        }
        return true;
    };
    // Files that found the memory budget held by the files converted with them: converted
    // again alone at the end, in list order, so that the outcome never depends on which
    // files met.
    struct Retry {
        std::size_t order = 0;
        std::string input;
        ConversionJob job;
    };
    std::vector<Retry> again;
    auto convert = [&](std::size_t order, const BatchInputs::Item& item, const ConversionJob& job,
                       const std::string& duplicate, bool alone) {
        ConversionResult result;
        if (item.input.empty()) {
            result = ConversionResult::Failure(ConverterExit::InputUnreadable, item.reason);
        } else if (!duplicate.empty()) {
            result = ConversionResult::Failure(
                ConverterExit::OutputExists,
                "another input of this batch has the same output file " + ShownName(duplicate));
        } else {
            ConverterLimits::SharedBudget::TakeWasRefused();
            result = RunConversion(job, plugins);
        }
        const std::lock_guard<std::mutex> lock(outputMutex);
        if (!alone && !result.ok() && !item.input.empty() && duplicate.empty() &&
            ConverterLimits::SharedBudget::TakeWasRefused()) {
            again.push_back({order, item.input, job});
            return;
        }
        if (result.ok()) {
            ++converted;
            return;
        }
        if (result.exitCode == ConverterExit::OutputExists &&
            result.reason == kOutputExistsReason) {
            ++skipped;
        } else {
            ++failed;
        }
        report(item.input.empty() ? item.label : item.input, result.reason);
    };
    auto work = [&] {
        BatchInputs::Item item;
        ConversionJob job;
        std::string duplicate;
        std::size_t order = 0;
        while (take(item, job, duplicate, order)) {
            convert(order, item, job, duplicate, workers == 1);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& thread : pool) {
        thread.join();
    }
    std::sort(again.begin(), again.end(),
              [](const Retry& a, const Retry& b) { return a.order < b.order; });
    for (const Retry& retry : again) {
        BatchInputs::Item item;
        item.input = retry.input;
        convert(retry.order, item, retry.job, std::string(), true);
    }
    if (inputs.fatal() != 0) {
        report(inputs.fatalName(), inputs.fatalReason());
    }
    std::fprintf(summary, "%s: %zu converted, %zu skipped (output exists), %zu not converted\n",
                 kProgram, converted, skipped, failed);
    if (inputs.fatal() != 0) {
        return inputs.fatal();
    }
    return failed == 0 ? ConverterExit::Success : ConverterExit::SomeNotConverted;
}
