// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/options.h"

#include <cstdio>

class PluginHost;

// Batch mode: every input into one output folder, options.jobs files at a time. Each input
// keeps the single-file contract (nothing replaced unless asked, nothing partial left). An input
// whose output exists is skipped and reported as such; every other failure gets its line on
// errors. The summary line goes to summary. Returns the exit code: 0 when every input was
// converted or skipped, SomeNotConverted otherwise (or the code of a failure that stops the
// whole batch, such as an unreadable list).
//
// The lists are read as the inputs are handed out, so memory does not grow with their length:
// one record at a time (a line, or with -0 a NUL-separated name), at most 4096 bytes. A line
// that holds a NUL byte or another control character is refused with its number (the others
// go on); a list that cannot be read further (a read error, a line longer than a path, more
// than ten million names) ends the batch there with InputUnreadable, after the summary.
int RunBatch(const ConverterOptions& options, const PluginHost& plugins, FILE* errors,
             FILE* summary);
