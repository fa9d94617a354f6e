// SPDX-License-Identifier: AGPL-3.0-or-later
// ostrevine-jbig2-write [--random-access] [--no-header] [--dpi N] OUT PAGE.pbm...
// ostrevine-jbig2-write --hostile KIND OUT   (KIND: generic, generic-page-limit, halftone,
//   halftone-page, text, blank-pages, noise-tiling, white-regions, tiny-symbols[-8m|-4m|-2m],
//   and the real files large-drawing, long-document, white-tail)
// ostrevine-jbig2-write --features FOLDER   (small files of each region type, for fuzzing)
// ostrevine-jbig2-write --pdf OUT.pdf [--dpi N] [--globals FILE] (PAGE.pbm |
// STREAM:WIDTH:HEIGHT)...
//   (a PDF with one JBIG2 image a page: a PBM page coded by the test encoder, or a stream
//   without file header as it is, all with the globals of FILE when given; pages of the
//   image's size at N dpi, US Letter without --dpi)
// Writes the PBM pages into one JBIG2 file with the test encoder, or one of the files made to
// hurt a decoder (see Jbig2Make in tests/converter/support/jbig2writer.h).
#include "tests/converter/support/jbig2writer.h"
#include "tests/converter/support/pdfwriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// One small file per region type and refinement, as seeds for the fuzzer.
bool WriteFeatures(const std::string& folder) {
    using namespace Jbig2Make;
    // In the glyph every third pixel is black: 16 of its 48.
    const Bitmap text = TextLikePage(40, 24, 5);
    Bitmap glyph(6, 8);
    for (std::uint32_t i = 0; i < glyph.pixels.size(); i += 3) {
        glyph.pixels[i] = 1;
    }
    bool ok = true;
    // Ends the page and the file before saving. Writing before && ok makes every file get written
    // even after one has failed, while ok stays false once any write fails.
    auto save = [&](const char* name, Stream& s) {
        s.endOfPage();
        s.endOfFile();
        ok = WriteFileBytes(folder + "/" + name, s.bytes()) && ok;
    };
    {
        Stream s;
        s.pageInformation(40, 24, 1);
        GenericOptions options;
        options.gbTemplate = 1;
        options.tpgdon = true;
        s.generic(kImmediateLosslessGeneric, {0, 0, kXor}, text, options);
        save("generic-tpgdon.jb2", s);
    }
    {
        Stream s;
        s.pageInformation(40, 24);
        // The intermediate region is not drawn; its segment number lets the refinement below use
        // it as its reference.
        const std::uint32_t stored = s.generic(kIntermediateGeneric, {}, text);
        RefinementOptions options;
        options.tpgron = true;
        Bitmap changed = text;
        // Flipping one pixel leaves the refinement a difference to code.
        changed.pixels[7] ^= 1;
        s.refinement(kImmediateRefinement, {}, changed, text, options, {stored});
        save("refinement.jb2", s);
    }
    {
        Stream s;
        s.pageInformation(40, 24);
        const std::uint32_t dictionary = s.symbolDictionary({DictionarySymbol(glyph)});
        // Three instances at x = 0, 10 and 20; only the third is refined, towards text.
        std::vector<TextInstance> instances(3);
        instances[1].x = 10;
        instances[2].x = 20;
        instances[2].refined = true;
        instances[2].target = text;
        TextOptions options;
        options.refine = true;
        options.corner = kBottomRight;
        s.text(kImmediateText, {}, 40, 24, {glyph}, instances, options, {dictionary});
        save("text.jb2", s);
    }
    {
        Stream s;
        s.pageInformation(40, 24);
        const std::uint32_t dictionary = s.patternDictionary({Bitmap(4, 4), TextLikePage(4, 4, 9)});
        HalftoneOptions options;
        options.vectorX = 1024;
        options.enableSkip = true;
        options.combop = kXnor;
        s.halftone(kImmediateHalftone, {}, 40, 24, Bitmap(10, 6), 2, 4, 4, options, dictionary);
        save("halftone.jb2", s);
    }
    {
        // A refinement of the page's part under it, the page dark around it.
        Stream s;
        s.pageInformation(40, 24);
        s.generic(kImmediateLosslessGeneric, {}, text);
        // under copies the 20 x 10 part of text at (10, 7), which lies within the 40 x 24 page.
        // part flips the pixels where x + y is a multiple of 7, such as (0,0) and (3,4).
        Bitmap under(20, 10);
        Bitmap part(20, 10);
        for (std::uint32_t y = 0; y < part.height; ++y) {
            for (std::uint32_t x = 0; x < part.width; ++x) {
                under.at(x, y) = text.at(x + 10, y + 7);
                part.at(x, y) = under.at(x, y) ^ ((x + y) % 7 == 0 ? 1 : 0);
            }
        }
        RefinementOptions options;
        options.grTemplate = 1;
        s.refinement(kImmediateRefinement, {10, 7, kReplace}, part, under, options);
        save("refinement-of-page.jb2", s);
    }
    {
        // Coded data that leaves its white tail to the decoder's fill.
        Bitmap page(200, 150);
        // Only the first 30 of 150 rows are tiled from text, so the rows below are white.
        for (std::uint32_t y = 0; y < 30; ++y) {
            for (std::uint32_t x = 0; x < page.width; ++x) {
                page.at(x, y) = text.at(x % text.width, y % text.height);
            }
        }
        GenericOptions options;
        options.dropTail = true;
        Stream s;
        s.pageInformation(page.width, page.height);
        s.generic(kImmediateLosslessGeneric, {}, page, options);
        save("white-tail.jb2", s);
    }
    // These helpers make whole files, so save is not used for them.
    ok = WriteFileBytes(folder + "/tiny-symbols.jb2", TinySymbolDictionary(300)) && ok;
    ok = WriteFileBytes(folder + "/white-regions.jb2", HostileWhiteRegions(3, 64)) && ok;
    ok = WriteFileBytes(folder + "/blank-pages.jb2", HostileBlankPages(3, 30, 20)) && ok;
    return ok;
}

// argv[1] is --pdf and argv[2] the output, so options start at argv[3]. --dpi is only recognised
// before --globals.
int WritePdfPages(int argc, char** argv) {
    PdfFile file;
    int i = 3;
    // i + 1 < argc makes sure the option has its value.
    if (i + 1 < argc && std::string(argv[i]) == "--dpi") {
        file.dpi = std::atof(argv[i + 1]);
        i += 2;
    }
    if (i + 1 < argc && std::string(argv[i]) == "--globals") {
        file.globals.push_back(ReadFileBytes(argv[i + 1]));
        i += 2;
    }
    for (; i < argc; ++i) {
        const std::string item = argv[i];
        PdfImage image;
        // Every image names the one globals stream when --globals was given.
        image.globals = file.globals.empty() ? -1 : 0;
        // For STREAM:WIDTH:HEIGHT, a missing second colon leaves the height 0, and a number that
        // does not parse gives 0. Both are refused below.
        const std::size_t colon = item.find(':');
        if (colon != std::string::npos) {
            image.data = ReadFileBytes(item.substr(0, colon));
            image.width = static_cast<std::uint32_t>(std::atol(item.c_str() + colon + 1));
            const std::size_t second = item.find(':', colon + 1);
            image.height = second == std::string::npos
                               ? 0
                               : static_cast<std::uint32_t>(std::atol(item.c_str() + second + 1));
        } else {
            Jbig2Page page;
            unsigned max = 0;
            // LoadPnm reports the file's maximum value; only a maximum of 1, a bilevel file, is
            // accepted.
            if (!LoadPnm(item, page.bitmap, max) || max != 1) {
                std::fprintf(stderr, "%s: not a PBM file\n", item.c_str());
                return 1;
            }
            image.width = page.bitmap.width;
            image.height = page.bitmap.height;
            Jbig2WriterOptions options;
            options.fileHeader = false;
            image.data = WriteJbig2({page}, options);
        }
        if (image.data.empty() || image.width == 0 || image.height == 0) {
            std::fprintf(stderr, "%s: not STREAM:WIDTH:HEIGHT\n", item.c_str());
            return 2;
        }
        // Each item becomes its own page, drawing only the image just added.
        file.pages.push_back({{static_cast<int>(file.images.size())}});
        file.images.push_back(std::move(image));
    }
    return WriteFileBytes(argv[2], WritePdf(file)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // At least --pdf, the output and one page are needed.
    if (argc >= 4 && std::string(argv[1]) == "--pdf") {
        return WritePdfPages(argc, argv);
    }
    if (argc == 3 && std::string(argv[1]) == "--features") {
        return WriteFeatures(argv[2]) ? 0 : 1;
    }
    // The hostile kinds take exactly a kind and an output file.
    if (argc == 4 && std::string(argv[1]) == "--hostile") {
        const std::string kind = argv[2];
        std::vector<std::uint8_t> data;
        if (kind == "generic") {
            data = Jbig2Make::HostileGenericRegion();
        } else if (kind == "generic-page-limit") {
            data = Jbig2Make::HostileGenericRegion(32768);
        } else if (kind == "halftone") {
            data = Jbig2Make::HostileHalftoneRegion(100);
        } else if (kind == "halftone-page") {
            data = Jbig2Make::HostileHalftoneRegion(4096);
        } else if (kind == "text") {
            data = Jbig2Make::HostileTextRegion();
        } else if (kind == "blank-pages") {
            data = Jbig2Make::HostileBlankPages(20, 32768, 32767);
        } else if (kind == "noise-tiling") {
            data = Jbig2Make::HostileNoiseTiling();
        } else if (kind == "white-regions") {
            data = Jbig2Make::HostileWhiteRegions(4, 32768);
        } else if (kind == "large-drawing") {
            data = Jbig2Make::LargeDrawing();
        } else if (kind == "long-document") {
            data = Jbig2Make::LongDocument(250);
        } else if (kind == "white-tail") {
            Bitmap page;
            data = Jbig2Make::WhiteTailPage(page);
        } else if (kind == "tiny-symbols-2m") {
            // 1 << 21 is 2097152 symbols; 1 << 22 below is 4194304.
            data = Jbig2Make::TinySymbolDictionary(std::uint32_t{1} << 21);
        } else if (kind == "tiny-symbols") {
            data = Jbig2Make::TinySymbolDictionary(16000000);
        } else if (kind == "tiny-symbols-8m") {
            data = Jbig2Make::TinySymbolDictionary(8000000);
        } else if (kind == "tiny-symbols-4m") {
            data = Jbig2Make::TinySymbolDictionary(std::uint32_t{1} << 22);
        } else {
            std::fprintf(stderr, "unknown hostile file %s\n", argv[2]);
            return 2;
        }
        return WriteFileBytes(argv[3], data) ? 0 : 1;
    }
    Jbig2WriterOptions options;
    // Stays 0 when --dpi is not given. For 300 dpi: 300 / 0.0254 = 11811.02, and adding 0.5 before
    // truncation rounds it to 11811.
    std::uint32_t perMetre = 0;
    int i = 1;
    // Options run until the first argument not starting with '-'; that argument is the output.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--random-access") {
            options.randomAccess = true;
        } else if (option == "--no-header") {
            options.fileHeader = false;
        } else if (option == "--dpi" && i + 1 < argc) {
            perMetre = static_cast<std::uint32_t>(std::atof(argv[++i]) / 0.0254 + 0.5);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Needs the output and at least one page after the options.
    if (argc - i < 2) {
        std::fprintf(stderr,
                     "usage: %s [--random-access] [--no-header] [--dpi N] OUT PAGE.pbm...\n",
                     argv[0]);
        return 2;
    }
    const std::string out = argv[i++];
    std::vector<Jbig2Page> pages;
    for (; i < argc; ++i) {
        Jbig2Page page;
        unsigned max = 0;
        if (!LoadPnm(argv[i], page.bitmap, max) || max != 1) {
            std::fprintf(stderr, "%s: not a PBM file\n", argv[i]);
            return 1;
        }
        // Every page gets the same resolution.
        page.xPerMetre = page.yPerMetre = perMetre;
        pages.push_back(std::move(page));
    }
    return WriteFileBytes(out, WriteJbig2(pages, options)) ? 0 : 1;
}
