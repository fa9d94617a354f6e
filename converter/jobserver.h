// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/options.h"

#include <cstdio>

class PluginHost;

// Jobs mode (--jobs-from-stdin), for a program that keeps a converter running and hands it
// one file after another instead of starting one per file.
//
// Each job read from input is three fields, each ended by a NUL byte: the input path, the exact
// output path, and "" or "replace". It is converted exactly as `-o OUTPUT INPUT` with the
// options of the command line would convert it (the same checks, limits and memory budget, the
// same bytes, exit code and reason; on one thread, as a batch worker converts, since the caller
// runs several converters at once), and then one report goes to output: the job's number (from 1),
// its exit code, the number of files written and the reason, each field ended by a NUL byte.
// A reason never holds a NUL byte and is at most kMaxJobReason bytes, so a report cannot be
// mistaken for two, whatever the names.
//
// Returns 0 at the end of input between two jobs. A job that cannot be read (a field longer
// than kMaxJobField, input ending inside a job, a read error) gets a line on errors and ends
// the program with Usage: what follows could not be told apart from garbage.
int RunJobServer(const ConverterOptions& options, const PluginHost& plugins, int input, int output,
                 FILE* errors);

// The longest field of a job; far beyond a path (a longer name fails as a path would).
inline constexpr std::size_t kMaxJobField = std::size_t{1} << 16;
// The longest reason in a report; a longer one is cut in the middle.
inline constexpr std::size_t kMaxJobReason = std::size_t{1} << 14;
