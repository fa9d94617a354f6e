#pragma once

#include "converter/options.h"

#include <string>

class PluginHost;

struct ConversionResult {
    int exitCode = 0;  // one of ConverterExit
    // What went wrong, in words for users; empty on success.
    std::string reason;
};

// The reason given when an output file is already there.
inline constexpr char kOutputExistsReason[] = "output exists, not replaced";

// Converts options.input into options.output (and its page files) with the first reader that
// recognises the data. All pages are written, or none: when a page fails, or when any of the
// output files exists, nothing is left behind and nothing existing is touched.
ConversionResult RunConversion(const ConverterOptions& options, const PluginHost& plugins);
