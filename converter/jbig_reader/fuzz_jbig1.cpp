// SPDX-License-Identifier: AGPL-3.0-or-later
// libFuzzer target: our JBIG1 decoder against jbigkit's libjbig on the same bytes, with the same
// limits. Both refuse, or both give the same rows; a difference is a finding (the process
// aborts). Ours allowed a second thread must give exactly what it gives on one (the same rows,
// or the same refusal). Where ours and libjbig may differ, and why:
//   - libjbig refuses as not implemented what we decode (HITOLO and SEQ with layers, template
//     moves to earlier lines, more than 64 moves in a stripe, more than 31 layers);
//   - libjbig reads the adaptive template pixel of a differential layer wrongly when it is 63 or
//     more pixels to the left, so it gives other rows or finds the data damaged;
//   - libjbig continues a progressive image only where the size doubles exactly, and takes one
//     whose size does not fit at all when one side fits; we take exactly those that fit.
// Build with -DOSTREVINE_FUZZ=ON and clang; see converter/README.md.
#include "converter/jbig_reader/decoder.h"
#include "converter/jbig_reader/jbig1stream.h"
#include "converter/limits.h"
#include "tests/converter/support/libjbigreader.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kNotContinuing =
    "the JBIG file is damaged: a resolution layer does not continue the previous one";

// Small enough that every input decodes in a moment: the real limits make slow inputs, which
// the reader's own target looks for.
OstrevineLimits Limits() {
    OstrevineLimits limits = ConverterLimits::DefaultLimits();
    limits.max_page_pixels = std::uint64_t{1} << 22;
    limits.max_plane_pixels = std::uint64_t{1} << 24;
    return limits;
}

LibjbigImage DecodeWithOurs(const std::vector<std::uint8_t>& data, const OstrevineLimits& limits) {
    LibjbigImage image;
    try {
        auto decoder = JbigReader::Open(data, {}, limits);
        OstrevinePageInfo info{};
        if (!decoder->nextPage(info)) {
            std::abort();
        }
        image.width = info.width;
        image.height = info.height;
        image.greyLevels = info.grey_levels;
        image.grey.resize(std::size_t{info.width} * info.height);
        // Bands that end anywhere in stripes, as the converter asks for them.
        for (std::uint32_t row = 0; row < info.height;) {
            const std::uint32_t count = std::min<std::uint32_t>(13, info.height - row);
            decoder->readRows(image.grey.data() + std::size_t{row} * info.width, info.width, count);
            row += count;
        }
    } catch (const JbigReader::DecodeError& error) {
        image.status = error.status();
        image.message = error.what();
        image.grey.clear();
    }
    return image;
}

// What in the file makes libjbig differ.
struct Quirks {
    bool farMove = false;   // a differential layer's template pixel 63 or more to the left
    bool oddSplit = false;  // a later entity whose sides are not exactly twice the earlier's
};

Quirks FindQuirks(const std::vector<std::uint8_t>& data, const OstrevineLimits& limits) {
    Quirks quirks;
    try {
        const JbigReader::Jbig1::Stream stream = JbigReader::Jbig1::ReadStream(data, limits);
        for (std::size_t e = 0; e < stream.entities.size(); ++e) {
            const JbigReader::Jbig1::Entity& entity = stream.entities[e];
            const JbigReader::Jbig1Header& h = entity.header;
            if (e > 0) {
                const JbigReader::Jbig1Header& before = stream.entities[e - 1].header;
                const unsigned steps = h.layers - before.layers;
                quirks.oddSplit |= (std::uint64_t{before.width} << steps) != h.width &&
                                   (std::uint64_t{before.height} << steps) != h.height;
            }
            for (std::uint32_t s = 0; s < entity.stripes; ++s) {
                for (unsigned layer = std::max(1u, unsigned{h.lowestLayer}); layer <= h.layers;
                     ++layer) {
                    for (unsigned plane = 0; plane < h.planes; ++plane) {
                        const JbigReader::Jbig1::Stripe& stripe = entity.stripe(s, layer, plane);
                        for (std::uint32_t m = 0; m < stripe.moveCount; ++m) {
                            quirks.farMove |= stream.moves[stripe.firstMove + m].tx >= 63;
                        }
                    }
                }
            }
        }
    } catch (const JbigReader::DecodeError&) {
    }
    return quirks;
}

[[noreturn]] void Finding(const char* what, const LibjbigImage& ours, const LibjbigImage& ref) {
    std::fprintf(stderr, "JBIG1 decoders differ: %s (ours %d, libjbig %d: %s)\n", what, ours.status,
                 ref.status, ref.message.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::vector<std::uint8_t> data(bytes, bytes + size);
    if (!JbigReader::LooksLikeJbig1(data)) {
        return 0;
    }
    const OstrevineLimits limits = Limits();
    const LibjbigImage ours = DecodeWithOurs(data, limits);
    OstrevineLimits twoThreads = limits;
    twoThreads.threads = 2;
    const LibjbigImage pipelined = DecodeWithOurs(data, twoThreads);
    if (pipelined.status != ours.status || pipelined.message != ours.message ||
        pipelined.grey != ours.grey) {
        std::fprintf(stderr, "ours differs on two threads (%d, %s; on one %d, %s)\n",
                     pipelined.status, pipelined.message.c_str(), ours.status,
                     ours.message.c_str());
        std::abort();
    }
    const LibjbigImage ref = DecodeWithLibjbig(data, limits);
    const bool oursOk = ours.status == OSTREVINE_READER_OK;
    const bool refOk = ref.status == OSTREVINE_READER_OK;
    if (!oursOk && !refOk) {
        return 0;
    }
    if (oursOk && refOk && ours.width == ref.width && ours.height == ref.height &&
        ours.greyLevels == ref.greyLevels && ours.grey == ref.grey) {
        return 0;
    }
    const Quirks quirks = FindQuirks(data, limits);
    if (oursOk && !refOk &&
        (ref.status == OSTREVINE_READER_UNSUPPORTED || quirks.farMove || quirks.oddSplit)) {
        return 0;
    }
    if (oursOk && refOk && quirks.farMove) {
        return 0;
    }
    // libjbig takes a continuing entity whose size fits on one side only; its rows then come
    // from memory it never wrote.
    if (!oursOk && refOk && ours.message == kNotContinuing) {
        return 0;
    }
    Finding(oursOk && refOk ? "other rows"
            : oursOk        ? "only ours decodes"
                            : "only libjbig decodes",
            ours, ref);
}
