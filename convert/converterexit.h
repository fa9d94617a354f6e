// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The converter's exit codes as the run reads them: what each file's result is, without
// parsing the converter's words. The converter's own list (ostrevine-convert's exitcodes.h)
// is the original; a test reads both and fails when they differ, so add a code there first.
namespace ConverterExit {
inline constexpr int Success = 0;
inline constexpr int Usage = 2;
inline constexpr int InputUnreadable = 3;
inline constexpr int DataRejected = 4;
// The output (or one of its page files) exists and was kept: the file is skipped.
inline constexpr int OutputExists = 5;
inline constexpr int OutputUnwritable = 6;
inline constexpr int NoReader = 7;
inline constexpr int SomeNotConverted = 8;
}  // namespace ConverterExit
