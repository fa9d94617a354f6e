// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2bitmap.h"

#include <cstddef>

// MMR decoding (the two-dimensional coding of ITU-T T.6, as generic regions use it in 6.2.6):
// no end-of-line codes, an optional end-of-block code after the last row.
namespace JbigReader::Jbig2 {

// Decodes bitmap.height() rows of bitmap.width() pixels from data into bitmap (which starts
// all 0). Returns the bytes used, an end-of-block code included; rows after an early
// end-of-block stay 0.
std::size_t DecodeMmr(Bytes data, Bitmap& bitmap, Budget& budget);

}  // namespace JbigReader::Jbig2
