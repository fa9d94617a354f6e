// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/jobserver.h"

#include "converter/conversion.h"
#include "converter/exitcodes.h"
#include "converter/recordreader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

namespace {

// Prefixes every line this file writes to errors.
constexpr char kProgram[] = "ostrevine-convert";

// Writes all of data; false when output is gone.
bool WriteAll(int fd, const std::string& data) {
    // Each write may take only part of the data, so the loop goes on from where it stopped. EINTR
    // retries, and a return of 0 also counts as failure, so a closed output cannot keep the loop
    // spinning.
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::string ReportOf(std::uint64_t number, const ConversionResult& result) {
    // A NUL would end the field early and split the report, so each one becomes '?'.
    std::string reason = result.reason;
    for (char& c : reason) {
        if (c == '\0') {
            c = '?';
        }
    }
    if (reason.size() > kMaxJobReason) {
        // half is (16384 - 3) / 2 = 8190, so a cut reason is 8190 + 3 + 8190 = 16383 bytes, within
        // kMaxJobReason; it keeps the start and the end.
        const std::size_t half = (kMaxJobReason - 3) / 2;
        reason = reason.substr(0, half) + "..." + reason.substr(reason.size() - half);
    }
    std::string report = std::to_string(number);
    report += '\0';
    report += std::to_string(result.exitCode);
    report += '\0';
    // A failed job reports 0 files, whatever the count says.
    report += std::to_string(result.ok() ? result.files : 0);
    report += '\0';
    report += reason;
    report += '\0';
    return report;
}

ConversionResult Convert(const ConverterOptions& options, const PluginHost& plugins,
                         const std::string& input, const std::string& output,
                         const std::string& flags) {
    // The same refusals as the one-file command line.
    if (input.empty()) {
        return ConversionResult::Failure(ConverterExit::Usage, "the input file name is empty");
    }
    if (output.empty()) {
        return ConversionResult::Failure(ConverterExit::Usage,
                                         "the output file (-o) must not be empty");
    }
    if (!flags.empty() && flags != "replace") {
        return ConversionResult::Failure(ConverterExit::Usage,
                                         "a job's third field must be empty or \"replace\"");
    }
    ConversionJob job = JobFor(options, input, output);
    // Replacing happens when either the command line options or this job's flag ask for it.
    job.replace = job.replace || flags == "replace";
    // The caller runs one converter per processor (as a batch runs one worker each): a second
    // thread per file would only take turns with the others. The bytes are the same.
    job.overlap = false;
    // Running out of memory fails this job alone; the server goes on to the next one.
    try {
        return RunConversion(job, plugins);
    } catch (const std::bad_alloc&) {
        return ConversionResult::Failure(ConverterExit::DataRejected,
                                         "not enough memory to convert it");
    }
}

}  // namespace

int RunJobServer(const ConverterOptions& options, const PluginHost& plugins, int input, int output,
                 FILE* errors) {
    // A CLOEXEC duplicate: the reader owns and closes its own descriptor, leaving the caller's
    // input open.
    RecordReader jobs("standard input", UniqueFd(fcntl(input, F_DUPFD_CLOEXEC, 0)), '\0',
                      kMaxJobField);
    // The three fields are reused for each job; next() overwrites each one.
    std::string fields[3];
    for (std::uint64_t number = 1;; ++number) {
        for (int f = 0; f < 3; ++f) {
            const RecordReader::Status status = jobs.next(fields[f]);
            // The end of input is clean only before a job's first field; an end inside a job falls
            // through to the error below.
            if (status == RecordReader::Status::End && f == 0) {
                return ConverterExit::Success;
            }
            if (status != RecordReader::Status::Record) {
                const char* why = status == RecordReader::Status::End ? "ends inside job "
                                  : status == RecordReader::Status::TooLong
                                      ? "holds a field longer than a job may have in job "
                                      : "cannot be read in job ";
                std::fprintf(errors, "%s: standard input %s%llu; no further job is read\n",
                             kProgram, why, static_cast<unsigned long long>(number));
                return ConverterExit::Usage;
            }
        }
        // A job that fails still gets a report, and the loop goes on to the next job.
        const ConversionResult result = Convert(options, plugins, fields[0], fields[1], fields[2]);
        if (!WriteAll(output, ReportOf(number, result))) {
            std::fprintf(errors, "%s: standard output cannot be written; no further job is read\n",
                         kProgram);
            return ConverterExit::OutputUnwritable;
        }
    }
}
