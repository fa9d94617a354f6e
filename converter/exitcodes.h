// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Exit codes of ostrevine-convert. Each kind of failure has its own code so that a caller can
// tell them apart without reading the message; the message on stderr says the same in words.
// Append new codes at the end; callers and scripts compare against these values.
namespace ConverterExit {
// The output file was written (every page of a multi-page input).
inline constexpr int Success = 0;
// The command line is not understood: unknown option, missing value, quality outside 1 to
// 100, an output format other than jpeg, no input or more than one.
inline constexpr int Usage = 2;
// The input file does not exist, is a folder, or cannot be read.
inline constexpr int InputUnreadable = 3;
// The data is not a recognised image, is corrupt or truncated, uses an unsupported feature,
// or is larger than the converter's limits.
inline constexpr int DataRejected = 4;
// The output file (or a page file of a multi-page input) already exists; nothing was written.
inline constexpr int OutputExists = 5;
// The output file cannot be written: missing or read-only folder, full disk, write error.
inline constexpr int OutputUnwritable = 6;
// No reader plug-in was found in the PlugIns folder beside the converter, or none that is
// safe to load; for a PDF input, also when the PDF module beside the converter is missing or
// cannot be loaded.
inline constexpr int NoReader = 7;
// Batch mode (-O): at least one input was not converted; each has its line on stderr.
inline constexpr int SomeNotConverted = 8;
}  // namespace ConverterExit
