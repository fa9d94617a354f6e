// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/decoder.h"

#include <string>

namespace JbigReader {

// What the data is, read from its headers without decoding a pixel: lines of "key: value"
// as the describe function of the plug-in interface gives them (format, organisation for
// JBIG2, coding, planes). Throws DecodeError when the data is neither JBIG1 nor JBIG2.
std::string Describe(Bytes data);

}  // namespace JbigReader
