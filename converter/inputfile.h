// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/conversion.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// Reading what a conversion reads: the input, and the files beside it that change how it is
// read (the global segments of a JBIG2 stream without file header).

// Why path cannot be read, for users, from the errno of open or read.
std::string ReadReason(int error);

// Reads the whole regular file at path, of at most limit bytes, into data; info gets its
// status (its owner says whose files beside it may be trusted).
ConversionResult ReadInputFile(const std::string& path, std::uint64_t limit,
                               std::vector<std::uint8_t>& data, struct stat& info);

// Reads a file that sits beside an input and changes how the input is read. Another user who
// could write such a file would change the victim's image (or make the conversion take
// gigabytes), so it counts only when it is a regular file (not a link, not a device or FIFO),
// belongs to the input's owner or root, and neither its group nor others may write it;
// otherwise the conversion is refused naming the file. found is false, and the result ok,
// when nothing is at path.
ConversionResult ReadBesideFile(const std::string& path, const struct stat& input,
                                std::uint64_t limit, std::vector<std::uint8_t>& data, bool& found);

// The global segments of the stream at input from the first of its candidate files that is
// there (ReadBesideFile's rule for each); globals stay empty when none is.
ConversionResult ReadGlobalsBeside(const std::string& input, const struct stat& info,
                                   std::uint64_t limit, std::vector<std::uint8_t>& globals);
