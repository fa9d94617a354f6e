// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/decoder.h"

#include <memory>

// JBIG2 (ITU T.88), our own decoder: files with the file header in sequential or random-access
// organisation, and streams without it, with their global segments if any. Pages are decoded
// one at a time, as they are asked for.
namespace JbigReader {

std::unique_ptr<PageDecoder> OpenJbig2(Bytes data, Bytes globals, const OstrevineLimits& limits);

}  // namespace JbigReader
