// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/options.h"

#include <cstdint>
#include <string>

class PluginHost;

// How a conversion ended: every failure path of the converter gives one of these.
struct ConversionResult {
    int exitCode = 0;  // one of ConverterExit
    // What went wrong, in words for users; empty on success.
    std::string reason;
    // The output files written on success: 1, or one per page of a multi-page input.
    std::uint32_t files = 0;

    bool ok() const { return exitCode == 0; }
    static ConversionResult Failure(int exitCode, std::string reason) {
        return {exitCode, std::move(reason), 0};
    }
};

// The reason given when an output file is already there.
inline constexpr char kOutputExistsReason[] = "output exists, not replaced";
// The reason given when no reader recognises the data.
inline constexpr char kNotJbigReason[] = "this is not a JBIG image (neither JBIG1 nor JBIG2)";

// One input to convert and how.
struct ConversionJob {
    std::string input;
    std::string output;
    int quality = 85;
    bool trueColours = false;
    bool replace = false;
    bool allowHuge = false;
    // Decode on a second thread while this one encodes (the same bytes either way). Batch
    // workers convert one file each and leave it off.
    bool overlap = true;
};

// The job of one input with the options of the command line.
ConversionJob JobFor(const ConverterOptions& options, const std::string& input,
                     const std::string& output);

// Converts job.input into job.output (and its page files) with the first reader that
// recognises the data. All pages are written, or none: when a page fails, or when any of the
// output files exists (and replacing was not asked for), nothing is left behind and nothing
// existing is touched. Whether the output can be created is found out before the input is
// read. Safe to call from several threads at once with the same plug-ins.
ConversionResult RunConversion(const ConversionJob& job, const PluginHost& plugins);

// The processors this process may run on (its affinity, not only the machine's count); at
// least 1.
unsigned ProcessorCount();
