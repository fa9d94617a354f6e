// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/options.h"

#include <cstdio>
#include <string>
#include <vector>

class PluginHost;

// Batch mode: every input into one output folder, options.jobs files at a time. Each input
// keeps the single-file contract (nothing replaced unless asked, nothing partial left). An input
// whose output exists is skipped and reported as such; every other failure gets its line on
// errors. The summary line goes to summary. Returns the exit code: 0 when every input was
// converted or skipped, SomeNotConverted otherwise (or the code of a failure that stops the
// whole batch, such as an unreadable list).
int RunBatch(const ConverterOptions& options, const PluginHost& plugins, FILE* errors,
             FILE* summary);

// The paths of a list file: one a line, empty lines skipped, a line's trailing carriage
// return dropped. "-" reads standard input. False with reason set when it cannot be read or
// holds a line longer than a path (4096 bytes) or more than ten million names.
bool ReadInputList(const std::string& list, std::vector<std::string>& inputs, std::string& reason);
