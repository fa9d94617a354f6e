// SPDX-License-Identifier: AGPL-3.0-or-later
// A description of a JBIG file for people: the format and how its pixels are coded, from the
// headers alone, so that it is cheap and also describes a file that then fails to decode.
#include "converter/jbig_reader/describe.h"

#include "converter/jbig_reader/jbig1decoder.h"
#include "converter/jbig_reader/jbig1stream.h"
#include "converter/jbig_reader/jbig2segments.h"

#include <algorithm>
#include <vector>

namespace JbigReader {
namespace {

// The segments looked at for the coding: far more kinds of region than a file mixes show up
// long before this, and a file of millions of segments is not walked to the end.
constexpr unsigned kSegmentsLooked = 4096;
// The region segment information field (7.4.1) that precedes a region's own flags.
constexpr std::size_t kRegionInfoSize = 17;

std::string Line(const char* key, const std::string& value) {
    return std::string(key) + ": " + value + "\n";
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

std::string DescribeJbig1(const Jbig1Header& header) {
    using namespace Jbig1;
    std::vector<std::string> coding = {"arithmetic", (header.options & kLrlTwo) != 0
                                                         ? "two-line template"
                                                         : "three-line template"};
    if ((header.options & kTpbOn) != 0) {
        coding.emplace_back("typical prediction");
    }
    const unsigned layers = header.layers - header.lowestLayer + 1u;
    if (layers > 1) {
        coding.push_back(std::to_string(layers) + " resolution layers");
        if ((header.options & kDpOn) != 0) {
            coding.emplace_back("deterministic prediction");
        }
    } else {
        coding.emplace_back("1 layer");
    }
    if (header.maxShiftX != 0) {
        coding.emplace_back("adaptive template pixel");
    }
    coding.push_back("stripes of " + std::to_string(header.stripeLines) + " lines");
    if ((header.options & kVLength) != 0) {
        coding.emplace_back("height may change at the end");
    }
    return Line("format", "JBIG1") + Line("coding", Join(coding, ", ")) +
           Line("planes", std::to_string(header.planes));
}

// How one segment codes its pixels, or "" for a segment that holds none.
std::string SegmentCoding(const Jbig2::SegmentHeader& segment, Bytes data) {
    namespace Type = Jbig2::SegmentType;
    if (segment.dataOffset > data.size() || segment.dataLength > data.size() - segment.dataOffset) {
        return {};
    }
    const Bytes body = data.subspan(segment.dataOffset, segment.dataLength);
    const auto arithmeticOr = [](bool huffman, const char* other) {
        return std::string(huffman ? other : "arithmetic");
    };
    switch (segment.type) {
        case Type::kSymbolDictionary:
            if (body.size() < 2) {
                return {};
            }
            return "symbol dictionary (" + arithmeticOr((body[1] & 1u) != 0, "Huffman") +
                   ((body[1] & 2u) != 0 ? ", refinement" : "") + ")";
        case Type::kIntermediateTextRegion:
        case Type::kImmediateTextRegion:
        case Type::kImmediateLosslessTextRegion:
            if (body.size() < kRegionInfoSize + 2) {
                return {};
            }
            return "text region (" +
                   arithmeticOr((body[kRegionInfoSize + 1] & 1u) != 0, "Huffman") +
                   ((body[kRegionInfoSize + 1] & 2u) != 0 ? ", refinement" : "") + ")";
        case Type::kIntermediateGenericRegion:
        case Type::kImmediateGenericRegion:
        case Type::kImmediateLosslessGenericRegion: {
            if (body.size() < kRegionInfoSize + 1) {
                return {};
            }
            const std::uint8_t flags = body[kRegionInfoSize];
            if ((flags & 1u) != 0) {
                return "generic region (MMR)";
            }
            return "generic region (arithmetic, template " + std::to_string((flags >> 1) & 3u) +
                   ")";
        }
        case Type::kIntermediateHalftoneRegion:
        case Type::kImmediateHalftoneRegion:
        case Type::kImmediateLosslessHalftoneRegion:
            if (body.size() < kRegionInfoSize + 1) {
                return {};
            }
            return "halftone region (" + arithmeticOr((body[kRegionInfoSize] & 1u) != 0, "MMR") +
                   ")";
        case Type::kIntermediateRefinementRegion:
        case Type::kImmediateRefinementRegion:
        case Type::kImmediateLosslessRefinementRegion:
            return "refinement region";
        default:
            return {};
    }
}

std::string DescribeJbig2(Bytes data) {
    std::string organisation = "stream without file header (global segments beside it)";
    std::vector<std::string> coding;
    try {
        const Jbig2::FileHeader header = Jbig2::ReadFileHeader(data);
        if (header.present) {
            organisation = header.sequential ? "sequential" : "random-access";
        }
        // Headers only: the budget covers the referred-to lists the cursor keeps.
        Jbig2::Budget budget(std::uint64_t{1} << 24);
        Jbig2::SegmentCursor cursor(data, header, budget);
        Jbig2::SegmentHeader segment;
        for (unsigned looked = 0; looked < kSegmentsLooked && cursor.next(segment); ++looked) {
            std::string kind = SegmentCoding(segment, data);
            if (!kind.empty() && std::find(coding.begin(), coding.end(), kind) == coding.end()) {
                coding.push_back(std::move(kind));
            }
        }
    } catch (const DecodeError&) {
        // A damaged segment ends the walk: what came before still describes the file.
    }
    return Line("format", "JBIG2") + Line("organisation", organisation) +
           Line("coding", coding.empty() ? std::string("no region found") : Join(coding, "; ")) +
           Line("planes", "1");
}

}  // namespace

std::string Describe(Bytes data) {
    if (Jbig2::HasJbig2FileHeader(data)) {
        return DescribeJbig2(data);
    }
    if (const std::optional<Jbig1Header> header = ParseJbig1Header(data)) {
        return DescribeJbig1(*header);
    }
    if (Jbig2::LooksLikeJbig2Segments(data)) {
        return DescribeJbig2(data);
    }
    Fail(OSTREVINE_READER_CORRUPT, "the data is not a JBIG1 or JBIG2 image");
}

}  // namespace JbigReader
