// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/jbig_reader/jbig2arith.h"
#include "converter/jbig_reader/jbig2bitmap.h"

#include <array>
#include <cstdint>

// Generic region decoding procedure (6.2).
namespace JbigReader::Jbig2 {

// Table 2: the parameters of the generic region decoding procedure.
struct GenericRegionParams {
    bool MMR = false;
    std::uint32_t GBW = 0;
    std::uint32_t GBH = 0;
    std::uint8_t GBTEMPLATE = 0;
    bool TPGDON = false;
    bool USESKIP = false;
    const Bitmap* SKIP = nullptr;
    // GBAT: the adaptive template pixels as x, y pairs (four with template 0, else one).
    std::array<std::int16_t, 8> GBAT{};
};

// The nominal adaptive pixels of each template (6.2.5.3).
std::array<std::int16_t, 8> NominalGenericAt(std::uint8_t gbTemplate);

// Contexts the arithmetic decoding of a template needs (2^16, 2^13, 2^10, 2^10).
std::size_t GenericContextCount(std::uint8_t gbTemplate);

// Checks that the adaptive pixels lie in the part of the bitmap already decoded.
void CheckGenericAt(const GenericRegionParams& params);

// 6.2.5: arithmetic decoding with the given contexts (GenericContextCount of GBTEMPLATE).
Bitmap DecodeGenericRegion(const GenericRegionParams& params, MqDecoder& decoder,
                           MqContexts& contexts, Budget& budget);

// 6.2.5 a band of rows at a time, into a bitmap of GBW x GBH (all 0) that the caller owns:
// the rows decoded so far can be used while the rest of the region waits. The parameters,
// decoder, contexts, budget and bitmap must outlive it; the decoder is left where the rows
// decoded so far end, as DecodeGenericRegion leaves it at the region's end.
class GenericRegionRows {
public:
    GenericRegionRows(const GenericRegionParams& params, MqDecoder& decoder, MqContexts& contexts,
                      Budget& budget, Bitmap& out);
    // Decodes the rows up to (not including) row `rows`, or to the region's end.
    void decodeTo(std::uint32_t rows);
    std::uint32_t done() const { return m_y; }

private:
    const GenericRegionParams& m_params;
    MqDecoder& m_decoder;
    MqContexts& m_contexts;
    Budget& m_budget;
    Bitmap& m_out;
    std::uint32_t m_y = 0;
    int m_ltp = 0;
    std::uint32_t m_customMask = 0;
    int m_customCount = 0;
    std::array<int, 4> m_customDx{};
    std::array<int, 4> m_customDy{};
    std::array<unsigned, 4> m_customBit{};
};

// 6.2.6: MMR decoding of the region from data; *consumed (when given) is set to the bytes
// used, an end-of-block code included.
Bitmap DecodeGenericRegionMmr(const GenericRegionParams& params, Bytes data, Budget& budget,
                              std::size_t* consumed = nullptr);

// Refuses a region whose arithmetic decoder ran past its coded data where a byte was due, or
// that has been fed far too many bytes past it (counted for the whole file in budget).
void CheckCodedDataLeft(MqDecoder& decoder, Budget& budget, const char* what,
                        std::uint64_t decisions);
// The decisions row y of bitmap counts past the end of the coded data: none for a white row
// or a repeat of the row above, which a valid stream's dropped tail decodes to.
std::uint64_t RowDecisions(const MqDecoder& decoder, const Bitmap& bitmap, std::uint32_t y);

}  // namespace JbigReader::Jbig2
