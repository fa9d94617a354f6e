// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/batch.h"

#include "converter/conversion.h"
#include "converter/exitcodes.h"
#include "converter/limits.h"
#include "converter/outputfile.h"
#include "converter/paths.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr char kProgram[] = "ostrevine-convert";

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A list may come from anywhere (a pipe, /dev/zero): lines and their number are bounded.
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxInputs = 10'000'000;

bool ReadLines(std::istream& in, std::vector<std::string>& inputs, std::string& reason) {
    std::string line;
    auto finish = [&] {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            if (inputs.size() >= kMaxInputs) {
                reason = "the list names more than " + std::to_string(kMaxInputs) + " files";
                return false;
            }
            inputs.push_back(line);
        }
        line.clear();
        return true;
    };
    std::array<char, 1 << 16> buffer{};
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                if (!finish()) {
                    return false;
                }
            } else if (line.size() == kMaxLine) {
                reason = "a line of the list is longer than a path can be (" +
                         std::to_string(kMaxLine) + " bytes)";
                return false;
            } else {
                line.push_back(buffer[i]);
            }
        }
    }
    return finish();
}

}  // namespace

bool ReadInputList(const std::string& list, std::vector<std::string>& inputs, std::string& reason) {
    if (list == "-") {
        if (!ReadLines(std::cin, inputs, reason)) {
            return false;
        }
        if (std::cin.bad()) {
            reason = "standard input cannot be read";
            return false;
        }
        return true;
    }
    struct stat info {};
    if (stat(list.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        reason = "the list is a folder, not a file";
        return false;
    }
    std::ifstream in(list);
    if (!in) {
        reason = std::string("the list cannot be read (") +
                 (errno != 0 ? ReasonForError(errno) : "unknown error") + ")";
        return false;
    }
    if (!ReadLines(in, inputs, reason)) {
        return false;
    }
    if (in.bad()) {
        reason = "the list cannot be read to its end";
        return false;
    }
    return true;
}

int RunBatch(const ConverterOptions& options, const PluginHost& plugins, FILE* errors,
             FILE* summary) {
    std::vector<std::string> inputs = options.inputs;
    for (const std::string& list : options.listFiles) {
        std::string reason;
        errno = 0;
        if (!ReadInputList(list, inputs, reason)) {
            std::fprintf(errors, "%s: %s: %s\n", kProgram, list.c_str(), reason.c_str());
            return ConverterExit::InputUnreadable;
        }
    }
    struct stat folderInfo {};
    if (stat(options.outputFolder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
        std::fprintf(errors, "%s: %s: the output folder does not exist\n", kProgram,
                     options.outputFolder.c_str());
        return ConverterExit::OutputUnwritable;
    }

    // Two inputs of one name would write one output: the first keeps it.
    std::vector<ConversionJob> jobs(inputs.size());
    std::vector<std::string> duplicateOf(inputs.size());
    std::set<std::string> outputs;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ConversionJob& job = jobs[i];
        job.input = inputs[i];
        job.output =
            options.outputFolder + "/" + ConverterPaths::DefaultOutputPath(FileName(inputs[i]));
        job.quality = options.quality;
        job.trueColours = options.trueColours;
        job.replace = options.replace;
        job.allowHuge = options.allowHuge;
        if (!outputs.insert(job.output).second) {
            duplicateOf[i] = job.output;
        }
    }

    const std::size_t wanted = options.jobs != 0 ? options.jobs : ProcessorCount();
    const auto workers =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min(wanted, inputs.size())));
    // One worker may use a second thread within each file; several keep to one thread each.
    for (ConversionJob& job : jobs) {
        job.overlap = workers == 1;
    }

    std::atomic<std::size_t> next{0};
    std::mutex outputMutex;
    std::size_t converted = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    // Files that found the memory budget held by the files converted with them: converted
    // again alone at the end, so that the outcome never depends on which files met.
    std::vector<std::size_t> again;
    auto convert = [&](std::size_t i, bool alone) {
        ConversionResult result;
        if (!duplicateOf[i].empty()) {
            result = ConversionResult::Failure(
                ConverterExit::OutputExists,
                "another input of this batch has the same output file " + duplicateOf[i]);
        } else {
            ConverterLimits::SharedBudget::TakeWasRefused();
            result = RunConversion(jobs[i], plugins);
        }
        const std::lock_guard<std::mutex> lock(outputMutex);
        if (!alone && !result.ok() && ConverterLimits::SharedBudget::TakeWasRefused()) {
            again.push_back(i);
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
        std::fprintf(errors, "%s: %s: %s\n", kProgram, jobs[i].input.c_str(),
                     result.reason.c_str());
    };
    auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            convert(i, workers == 1);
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
    std::sort(again.begin(), again.end());
    for (const std::size_t i : again) {
        convert(i, true);
    }
    std::fprintf(summary, "%s: %zu converted, %zu skipped (output exists), %zu not converted\n",
                 kProgram, converted, skipped, failed);
    return failed == 0 ? ConverterExit::Success : ConverterExit::SomeNotConverted;
}
