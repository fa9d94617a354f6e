// SPDX-License-Identifier: AGPL-3.0-or-later
// Our JBIG2 decoder on streams made by our test writer, one per region type, combination
// operator and refinement case: pixel-exact against the page the stream describes, and
// against jbig2dec where jbig2dec decodes that feature. Then truncation, the memory budget
// and the work limits.
#include "converter/jbig_reader/decoder.h"
#include "converter/limits.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig2writer.h"
#include "tests/converter/testfiles.h"

#include <malloc.h>

#include <array>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator, which glibc's statistics do not see (GCC installs no header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Bytes = std::vector<std::uint8_t>;
// These declarations let QTest data columns and QFETCH carry byte vectors, bitmaps and whole limit
// structs by value. Without them, addColumn<Bytes>, addColumn<Bitmap> and
// addColumn<OstrevineLimits> would not compile.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Bitmap)
Q_DECLARE_METATYPE(OstrevineLimits)

using namespace Jbig2Make;

namespace {

// The result of decoding a whole file. status keeps OSTREVINE_READER_OK unless a DecodeError is
// caught. pages holds every page finished before that, so a failing file can still leave earlier
// pages here.
struct Decoded {
    int status = OSTREVINE_READER_OK;
    QString message;
    std::vector<Bitmap> pages;  // 1 = black, as the writer's bitmaps
};

// Opens a decoder with the given limits and walks every page with nextPage. Each page is read one
// row per readRows call and turned from the decoder's grey bytes (0 black) into the writer's
// convention (1 black). When a DecodeError is thrown, its status and text are kept and the loop
// ends. The page being read when it failed is dropped.
Decoded Decode(const Bytes& data,
               const OstrevineLimits& limits = ConverterLimits::DefaultLimits()) {
    Decoded out;
    try {
        auto decoder = JbigReader::Open(data, {}, limits);
        OstrevinePageInfo info{};
        while (decoder->nextPage(info)) {
            Bitmap page(info.width, info.height);
            std::vector<std::uint8_t> row(info.width);
            for (std::uint32_t y = 0; y < info.height; ++y) {
                // One row per call, so the buffer holds exactly width bytes, and its size doubles
                // as the stride.
                decoder->readRows(row.data(), row.size(), 1);
                for (std::uint32_t x = 0; x < info.width; ++x) {
                    // Only a grey value of exactly 0 counts as black. Any other value, such as 255
                    // or a scaled grey, becomes 0 here.
                    page.at(x, y) = row[x] == 0 ? 1 : 0;
                }
            }
            out.pages.push_back(std::move(page));
        }
    } catch (const JbigReader::DecodeError& error) {
        out.status = error.status();
        out.message = QString::fromStdString(error.what());
    }
    return out;
}

// The combination operators as the format defines them, one pixel at a time.
int Combine(int page, int region, std::uint8_t op) {
    // Any op that is not one of the four named here, kReplace among them, takes the region's pixel
    // as it is. Example for XNOR: page 1 and region 1 give 1 - (1 ^ 1) = 1, and page 0 with region
    // 1 gives 0.
    switch (op) {
        case kOr:
            return page | region;
        case kAnd:
            return page & region;
        case kXor:
            return page ^ region;
        case kXnor:
            return 1 - (page ^ region);
        default:
            return region;
    }
}

// Combines every region pixel onto the page at (x, y) with op. Pixels that fall outside the page
// are skipped. Positions are 64-bit, so negative offsets from text corners or turned halftone
// grids never wrap. Example: a region 3 wide at x = -1 touches only page columns 0 and 1.
void Paste(Bitmap& page, const Bitmap& region, std::int64_t x, std::int64_t y, std::uint8_t op) {
    for (std::uint32_t j = 0; j < region.height; ++j) {
        for (std::uint32_t i = 0; i < region.width; ++i) {
            const std::int64_t px = x + i;
            const std::int64_t py = y + j;
            // The signed position is tested against 0 before being compared with the unsigned
            // sizes. Only pixels inside the page reach the cast below.
            if (px >= 0 && py >= 0 && px < page.width && py < page.height) {
                std::uint8_t& p =
                    page.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
                p = static_cast<std::uint8_t>(Combine(p, region.at(i, j), op));
            }
        }
    }
}

// A bitmap in which every pixel has the given value. It serves as a page whose default pixel is 1,
// or a region filled with its default pixel.
Bitmap Filled(std::uint32_t width, std::uint32_t height, int value) {
    Bitmap b(width, height);
    std::fill(b.pixels.begin(), b.pixels.end(), static_cast<std::uint8_t>(value));
    return b;
}

// A small glyph-like bitmap; the seed varies its strokes.
Bitmap Glyph(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Bitmap b(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool edge = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
            // The diagonal strokes: a pixel is in a stroke when (3x + 5y + 7·seed) mod 11 is below
            // 3. With seed 0, pixel (0, 0) gives 0 and is set, and pixel (1, 0) gives 3 and is
            // not.
            const bool stroke = ((x * 3 + y * 5 + seed * 7) % 11) < 3;
            // Border pixels are set except where (x + y + seed) is a multiple of 3, so each
            // glyph's outline is dashed and differs from seed to seed.
            b.at(x, y) = (edge && ((x + y + seed) % 3 != 0)) || stroke ? 1 : 0;
        }
    }
    return b;
}

// The bitmap with a few pixels flipped, for refinements.
Bitmap Touched(Bitmap b, std::uint32_t seed) {
    // Flips every (5 + seed mod 7)-th pixel, starting with pixel 0. Seed 3 gives a step of 8, so
    // pixels 0, 8, 16 and so on flip. The bitmap is taken by value, so the caller's copy stays as
    // it was.
    for (std::uint32_t i = 0; i < b.pixels.size(); i += 5 + seed % 7) {
        b.pixels[i] ^= 1;
    }
    return b;
}

// Ends the page first and then the file, and returns every byte written. Cases with a single page
// use it to close their stream.
Bytes Finish(Stream& stream) {
    stream.endOfPage();
    stream.endOfFile();
    return stream.bytes();
}

// A stream, the page it must decode to (1 black), and whether jbig2dec is expected to give the
// same page. Rows marked false are checked against our decoder alone.
struct Case {
    Bytes data;
    Bitmap page;
    bool jbig2decAgrees = true;
};

Case GenericCase(const GenericOptions& options) {
    // The seed moves with the template, so each template codes a different text-like bitmap of the
    // page's size.
    const Bitmap text = TextLikePage(131, 67, 41 + static_cast<std::uint32_t>(options.gbTemplate));
    Stream s;
    s.pageInformation(text.width, text.height);
    // The region is placed with default placement options and covers the whole page, so the page
    // equals the bitmap.
    s.generic(kImmediateLosslessGeneric, {}, text, options);
    return {Finish(s), text};
}

// Two overlapping regions on a page whose default pixel is 1: the second combined with op.
Case ComposedCase(std::uint8_t op) {
    const Bitmap first = TextLikePage(90, 40, 51);
    const Bitmap second = TextLikePage(70, 50, 52);
    // The expected page starts all black, matching the default pixel of 1 given to pageInformation
    // below. The first region is XORed at (5, 7). The second overlaps it over x 30..95 and y
    // 20..47, so op meets pixels from both the page and the first region.
    Bitmap page = Filled(120, 80, 1);
    Paste(page, first, 5, 7, kXor);
    Paste(page, second, 30, 20, op);
    Stream s;
    s.pageInformation(page.width, page.height, 1);
    s.generic(kImmediateLosslessGeneric, {5, 7, kXor}, first);
    s.generic(kImmediateLosslessGeneric, {30, 20, op}, second);
    return {Finish(s), page};
}

// Codes the reference as an intermediate region, which is kept but not drawn, and refines it into
// target. The result is ORed at (10, 12) onto an empty 130 × 90 page. When customAt is set, the
// refinement's adaptive pixels move to (-3, -2) and (2, 1).
Case RefinementCase(int grTemplate, bool tpgron, bool customAt) {
    const Bitmap reference = TextLikePage(100, 60, 61);
    const Bitmap target = Touched(reference, 3);
    RefinementOptions options;
    options.grTemplate = grTemplate;
    options.tpgron = tpgron;
    if (customAt) {
        options.at = {-3, -2, 2, 1};
    }
    Stream s;
    Bitmap page(130, 90);
    s.pageInformation(page.width, page.height);
    // generic returns the new segment's number. The refinement then lists that number as the
    // region it refines.
    const std::uint32_t stored = s.generic(kIntermediateGeneric, {}, reference);
    s.refinement(kImmediateRefinement, {10, 12, kOr}, target, reference, options, {stored});
    Paste(page, target, 10, 12, kOr);
    return {Finish(s), page, false};
}

// A refinement that refers to no region refines the page's pixels under it, 0 outside its
// rectangle even where the page around it is black. The page is black dots up to the region's
// edge, or with a white ring around it (whereupon the page around it cannot matter).
Case RefinementOfPageCase(int grTemplate, bool tpgron, bool whiteRing) {
    // The refinement's rectangle: 100 × 60 pixels at (10, 12), lying fully inside the 130 × 90
    // page.
    constexpr std::uint32_t kX = 10, kY = 12, kW = 100, kH = 60;
    Bitmap page(130, 90);
    for (std::uint32_t y = 0; y < page.height; ++y) {
        for (std::uint32_t x = 0; x < page.width; ++x) {
            // The ring is made of pixels within two of the rectangle's edges but outside it. At a
            // row inside the rectangle's span, x = 8 is in the ring (8 + 2 ≥ 10) and x = 7 is not.
            const bool ring = x + 2 >= kX && x < kX + kW + 2 && y + 2 >= kY && y < kY + kH + 2 &&
                              !(x >= kX && x < kX + kW && y >= kY && y < kY + kH);
            // A pixel is black where (7x + 3y) mod 5 is below 2. With whiteRing set, the ring is
            // forced white, so the dots stop two pixels short of the rectangle.
            page.at(x, y) = (whiteRing && ring) || (x * 7 + y * 3) % 5 >= 2 ? 0 : 1;
        }
    }
    // The reference is the page's own pixels under the rectangle, because a refinement that names
    // no region refines what lies on the page there.
    Bitmap reference(kW, kH);
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            reference.at(x, y) = page.at(kX + x, kY + y);
        }
    }
    const Bitmap target = Touched(reference, 3);
    RefinementOptions options;
    options.grTemplate = grTemplate;
    options.tpgron = tpgron;
    Stream s;
    s.pageInformation(page.width, page.height);
    // The dotted page is coded first as one generic region, so the page already holds pixels under
    // the refinement when it is decoded.
    s.generic(kImmediateLosslessGeneric, {}, page);
    // No referred segments, so the page itself is refined. With kReplace, the expected page simply
    // takes the target inside the rectangle.
    s.refinement(kImmediateRefinement, {kX, kY, kReplace}, target, reference, options);
    Paste(page, target, kX, kY, kReplace);
    return {Finish(s), page, false};
}

struct TextSetup {
    std::vector<Bitmap> symbols;
    std::vector<TextInstance> instances;
};

// Five glyphs of widths 5 to 9 and heights 7, 8, 9, 7, 8. Instances cycle through symbols 0, 3, 1,
// 4, 2 in rows of six, spaced 12 pixels apart with rows 13 apart, plus small jitter. Example: for
// i = 7, the symbol is 21 mod 5 = 1, x = 3 + 12 + 1 = 16 and y = 2 + 13 + 3 = 18.
TextSetup Instances(std::uint32_t count) {
    TextSetup setup;
    for (std::uint32_t i = 0; i < 5; ++i) {
        setup.symbols.push_back(Glyph(5 + i, 7 + (i % 3), i));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        TextInstance instance;
        instance.symbol = (i * 3) % 5;
        instance.x = static_cast<std::int32_t>(3 + (i % 6) * 12 + (i / 6) % 3);
        instance.y = static_cast<std::int32_t>(2 + (i / 6) * 13 + (i % 4));
        setup.instances.push_back(instance);
    }
    return setup;
}

// Builds the expected region by pasting every instance onto a region filled with the default
// pixel, using combop. That region is then ORed at (4, 3) onto a 100 × 60 page. With refineSome,
// every third instance starting at index 1 is drawn from its own refined target rather than its
// symbol.
Case TextCase(const TextOptions& options, bool refineSome) {
    TextSetup setup = Instances(17);
    if (refineSome) {
        for (std::size_t i = 1; i < setup.instances.size(); i += 3) {
            TextInstance& instance = setup.instances[i];
            instance.refined = true;
            Bitmap base = setup.symbols[instance.symbol];
            // The target is one pixel wider and one shorter than its symbol, with seed 1's flips
            // (every 6th pixel). The refinement therefore changes both size and content.
            instance.target = Touched(Glyph(base.width + 1, base.height - 1, 9), 1);
            // Odd indices shift the refinement by -1 and even ones by +1. Instance 1 gets -1,
            // instance 4 gets +1 and instance 7 gets -1.
            instance.rdx = i % 2 ? -1 : 1;
            instance.rdy = 0;
        }
    }
    const std::uint32_t width = 80;
    const std::uint32_t height = 50;
    Bitmap region = Filled(width, height, options.defaultPixel);
    for (const TextInstance& instance : setup.instances) {
        Paste(region, instance.refined ? instance.target : setup.symbols[instance.symbol],
              instance.x, instance.y, options.combop);
    }
    Bitmap page(100, 60);
    Paste(page, region, 4, 3, kOr);
    Stream s;
    s.pageInformation(page.width, page.height);
    // The dictionary holds each symbol once, unrefined, in the same order as setup.symbols. That
    // lets an instance's symbol index name the same glyph in both places.
    const std::uint32_t dictionary = s.symbolDictionary([&] {
        std::vector<DictionarySymbol> symbols;
        std::vector<Bitmap> sorted = setup.symbols;
        for (const Bitmap& b : sorted) {
            symbols.push_back({b});
        }
        return symbols;
    }());
    s.text(kImmediateText, {4, 3, kOr}, width, height, setup.symbols, setup.instances, options,
           {dictionary});
    return {Finish(s), page};
}

// Pattern g is 4 × 4 with min(3g + 2, 16) pixels set at positions (7i) mod 16. A 13 × 9 grid picks
// a pattern for each cell. Each cell is pasted where the grid origin plus the vectors place it, in
// 1/256 pixels, and the region then goes onto a blank 60 × 40 page at (5, 3) with regionOp.
Case HalftoneCase(const HalftoneOptions& options, std::uint8_t regionOp = kOr,
                  std::uint32_t patternCount = 6) {
    std::vector<Bitmap> patterns;
    for (std::uint32_t g = 0; g < patternCount; ++g) {
        Bitmap p(4, 4);
        // Since 7 and 16 share no factor, the first 16 positions (7i) mod 16 are all distinct.
        // Pattern 0 therefore has 2 pixels set, pattern 1 has 5, and pattern 5 would need 17, so
        // it is capped at 16 and fully black.
        for (std::uint32_t i = 0; i < g * 3 + 2 && i < 16; ++i) {
            p.pixels[(i * 7) % 16] = 1;
        }
        patterns.push_back(p);
    }
    Bitmap grid(13, 9);
    for (std::size_t i = 0; i < grid.pixels.size(); ++i) {
        // Cell i takes pattern (5i + i/13) mod the pattern count. With 6 patterns, cell 14 gives
        // (70 + 1) mod 6 = 5. With a single pattern, every cell is 0.
        grid.pixels[i] = static_cast<std::uint8_t>((i * 5 + i / 13) % patterns.size());
    }
    const std::uint32_t width = 50;
    const std::uint32_t height = 34;
    Bitmap region = Filled(width, height, options.defaultPixel);
    for (std::uint32_t m = 0; m < grid.height; ++m) {
        for (std::uint32_t n = 0; n < grid.width; ++n) {
            // Cell (n, m) lies at x = (gridX + m·vectorY + n·vectorX) >> 8 and y = (gridY +
            // m·vectorX − n·vectorY) >> 8. With vectorX = 1024 and the rest 0, cell (n, m) lands
            // at (4n, 4m). The shift rounds negative sums down, so -380 gives -2.
            const std::int64_t x =
                (std::int64_t{options.gridX} + std::int64_t{m} * options.vectorY +
                 std::int64_t{n} * options.vectorX) >>
                8;
            const std::int64_t y =
                (std::int64_t{options.gridY} + std::int64_t{m} * options.vectorX -
                 std::int64_t{n} * options.vectorY) >>
                8;
            Paste(region, patterns[grid.at(n, m)], x, y, options.combop);
        }
    }
    Bitmap page = Filled(60, 40, 0);
    Paste(page, region, 5, 3, regionOp);
    Stream s;
    s.pageInformation(page.width, page.height);
    const std::uint32_t dictionary = s.patternDictionary(patterns, options.htTemplate);
    s.halftone(kImmediateHalftone, {5, 3, regionOp}, width, height, grid,
               static_cast<std::uint32_t>(patterns.size()), 4, 4, options, dictionary);
    // jbig2dec composes patterns with OR whatever the operator.
    return {Finish(s), page, options.combop == kOr};
}

// The outcome of running jbig2dec: not found on the path, failed to give a readable page, or ran
// and gave one.
enum class Tool { Missing, Failed, Ran };

// Looks up jbig2dec on PATH and asks it for PBM output in output. It waits at most 60 s. A
// timeout, a nonzero exit code or an output that LoadPnm cannot read all count as Failed, and only
// Ran leaves image filled.
Tool RunJbig2dec(const QString& input, const QString& output, Bitmap& image) {
    const QString program = QStandardPaths::findExecutable("jbig2dec");
    if (program.isEmpty()) {
        return Tool::Missing;
    }
    QProcess process;
    process.start(program, {"-t", "pbm", "-o", output, input});
    unsigned max = 0;
    if (!process.waitForFinished(60000) || process.exitCode() != 0 ||
        !LoadPnm(output.toStdString(), image, max)) {
        return Tool::Failed;
    }
    return Tool::Ran;
}

// The default limits with only the memory budget replaced, so a refusal can come from that budget
// alone.
OstrevineLimits WithBudget(std::uint64_t bytes) {
    OstrevineLimits limits = ConverterLimits::DefaultLimits();
    limits.memory_budget = bytes;
    return limits;
}

// Writes value as four big-endian bytes at offset; 0x01020304 becomes 01 02 03 04. data.at throws
// std::out_of_range when the four bytes run past the end.
void SetBigEndian32(Bytes& data, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        data.at(offset + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

}  // namespace

class tst_Jbig2Decoder : public QObject {
    Q_OBJECT
private slots:
    void handMadeStreams_data();
    void handMadeStreams();
    void cutAtEverySegmentBoundary();
    void budgetRefusals_data();
    void budgetRefusals();
    void workLimits_data();
    void workLimits();
    void pagesComeOneAtATime();
    void realFilesWithinTheLimits_data();
    void realFilesWithinTheLimits();
    void budgetCountsWhatSymbolsCost();
    void sharedBudgetIsTakenAndGivenBack();

private:
    // Holds the files passed to jbig2dec. QTemporaryDir removes the directory with this object,
    // and each row overwrites the same two names.
    QTemporaryDir m_scratch;
};

void tst_Jbig2Decoder::handMadeStreams_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<Bitmap>("page");
    QTest::addColumn<bool>("jbig2decAgrees");
    // Appends one data row from a case. Each row's name is copied by QTest, so names built with
    // qPrintable temporaries remain valid.
    auto row = [](const char* name, const Case& c) {
        QTest::newRow(name) << c.data << c.page << c.jbig2decAgrees;
    };
    // Each template gets three rows, and the options build on one another. The second row adds
    // typical prediction, and the third keeps it while moving the adaptive pixels. Template 0
    // takes four pairs of adaptive-pixel offsets; the others take one pair.
    for (int t = 0; t < 4; ++t) {
        GenericOptions options;
        options.gbTemplate = t;
        row(qPrintable(QString("generic template %1").arg(t)), GenericCase(options));
        options.tpgdon = true;
        row(qPrintable(QString("generic template %1, typical prediction").arg(t)),
            GenericCase(options));
        options.at =
            t == 0 ? std::vector<int>{-4, -5, 6, -7, -8, -9, 10, -11} : std::vector<int>{-5, -2};
        row(qPrintable(
                QString("generic template %1, typical prediction, moved adaptive pixels").arg(t)),
            GenericCase(options));
    }
    row("page operator OR", ComposedCase(kOr));
    row("page operator AND", ComposedCase(kAnd));
    row("page operator XOR", ComposedCase(kXor));
    row("page operator XNOR", ComposedCase(kXnor));
    row("page operator REPLACE", ComposedCase(kReplace));

    row("refinement template 0 of an intermediate region", RefinementCase(0, false, false));
    row("refinement template 1 of an intermediate region", RefinementCase(1, false, false));
    row("refinement template 0, typical prediction", RefinementCase(0, true, false));
    row("refinement template 1, typical prediction", RefinementCase(1, true, false));
    row("refinement, moved adaptive pixels", RefinementCase(0, false, true));
    for (const int t : {0, 1}) {
        for (const bool tpgron : {false, true}) {
            row(qPrintable(QString("refinement of part of a dark page, template %1%2")
                               .arg(t)
                               .arg(tpgron ? ", typical prediction" : "")),
                RefinementOfPageCase(t, tpgron, false));
        }
    }
    row("refinement of part of a page, white ring around it", RefinementOfPageCase(0, true, true));
    {
        // The coder's tail is 0xFF 0x7F pairs over the white part, which an encoder may leave
        // to the decoder's fill (jbig2dec fills otherwise and reads another page).
        Bitmap page;
        // WhiteTailPage fills page with the bitmap the returned bytes describe.
        const Bytes data = WhiteTailPage(page);
        row("a page whose coded data leaves its white tail to the fill", {data, page, false});
    }
    {
        // An intermediate refinement refined once more.
        const Bitmap first = TextLikePage(60, 30, 71);
        const Bitmap second = Touched(first, 2);
        const Bitmap third = Touched(second, 4);
        Stream s;
        s.pageInformation(70, 40);
        // Segment numbers chain the three steps: b refines the stored a, and the immediate
        // refinement refines b.
        const std::uint32_t a = s.generic(kIntermediateGeneric, {}, first);
        const std::uint32_t b = s.refinement(kIntermediateRefinement, {}, second, first, {}, {a});
        s.refinement(kImmediateRefinement, {3, 4, kOr}, third, second, {}, {b});
        Bitmap page(70, 40);
        Paste(page, third, 3, 4, kOr);
        row("refinement of a refinement", {Finish(s), page, false});
    }

    {
        // Rows go out as soon as no later segment draws on them: regions from top to bottom,
        // then one reaching back over rows of all three, which must wait for it.
        const Bitmap top = TextLikePage(80, 20, 11);
        const Bitmap middle = TextLikePage(80, 20, 12);
        const Bitmap bottom = TextLikePage(80, 20, 13);
        const Bitmap late = TextLikePage(30, 45, 14);
        Stream s;
        s.pageInformation(80, 60);
        // The top, middle and bottom bands are ORed at rows 0, 20 and 40. The late region at rows
        // 10 to 54 then XORs over part of each band.
        s.generic(kImmediateGeneric, {0, 0, kOr}, top);
        s.generic(kImmediateGeneric, {0, 20, kOr}, middle);
        s.generic(kImmediateGeneric, {0, 40, kOr}, bottom);
        s.generic(kImmediateGeneric, {25, 10, kXor}, late);
        Bitmap page(80, 60);
        Paste(page, top, 0, 0, kOr);
        Paste(page, middle, 0, 20, kOr);
        Paste(page, bottom, 0, 40, kOr);
        Paste(page, late, 25, 10, kXor);
        row("regions top to bottom, then one over rows of each", {Finish(s), page, true});
    }
    {
        // The region that is the page goes out a band at a time; a region over its lower
        // part holds back only the rows from its own top.
        const Bitmap whole = TextLikePage(90, 70, 21);
        const Bitmap lower = TextLikePage(50, 20, 22);
        Stream s;
        s.pageInformation(90, 70);
        s.generic(kImmediateGeneric, {0, 0, kOr}, whole);
        s.generic(kImmediateGeneric, {10, 40, kXor}, lower);
        Bitmap page = whole;
        Paste(page, lower, 10, 40, kXor);
        row("the page region, then one over its lower part", {Finish(s), page, true});
    }

    // The four reference corners paired with their row names, by index. Each corner is tried plain
    // and transposed.
    const Corner corners[] = {kTopLeft, kTopRight, kBottomLeft, kBottomRight};
    const char* cornerNames[] = {"top left", "top right", "bottom left", "bottom right"};
    for (int c = 0; c < 4; ++c) {
        for (const bool transposed : {false, true}) {
            TextOptions options;
            options.corner = corners[c];
            options.transposed = transposed;
            row(qPrintable(QString("text region, %1 corner%2")
                               .arg(cornerNames[c], transposed ? ", transposed" : "")),
                TextCase(options, false));
        }
    }
    {
        TextOptions options;
        options.log2Strips = 2;
        options.dsOffset = -3;
        row("text region, strips of 4, negative S offset", TextCase(options, false));
        options.combop = kXor;
        options.defaultPixel = 1;
        row("text region, XOR onto black", TextCase(options, false));
        options = {};
        options.refine = true;
        row("text region, refined instances, template 0", TextCase(options, true));
        options.refinementTemplate = 1;
        options.corner = kBottomRight;
        row("text region, refined instances, template 1", TextCase(options, true));
    }
    {
        // Symbols refined from another dictionary's, and one aggregated from placements.
        const std::vector<Bitmap> base = {Glyph(6, 8, 1), Glyph(7, 8, 2), Glyph(5, 6, 3)};
        std::vector<DictionarySymbol> first;
        // The first dictionary lists base[2], base[0] and base[1] in that order. firstOrder
        // repeats that order so the second dictionary's symbol indices can name the same bitmaps.
        for (const Bitmap& b : {base[2], base[0], base[1]}) {
            first.push_back({b});
        }
        const std::vector<Bitmap> firstOrder = {base[2], base[0], base[1]};
        std::vector<DictionarySymbol> second;
        second.push_back({Touched(Glyph(6, 7, 1), 1), 1, 0, -1});
        second.push_back({Touched(Glyph(8, 9, 2), 2), 2, 1, 0});
        // The aggregate's bitmap is firstOrder[1] (6 × 8) at (0, 0) ORed with firstOrder[2] (7 ×
        // 8) at (6, 1). That fills 6 + 7 = 13 columns and 1 + 8 = 9 rows of the 14 × 9 bitmap. The
        // two placements below describe the same layout.
        DictionarySymbol aggregate;
        aggregate.bitmap = Bitmap(14, 9);
        Paste(aggregate.bitmap, firstOrder[1], 0, 0, kOr);
        Paste(aggregate.bitmap, firstOrder[2], 6, 1, kOr);
        TextInstance left;
        left.symbol = 1;
        TextInstance right;
        right.symbol = 2;
        right.x = 6;
        right.y = 1;
        aggregate.aggregate = {left, right};
        second.push_back(aggregate);
        Stream s;
        s.pageInformation(60, 20);
        const std::uint32_t d1 = s.symbolDictionary(first);
        const std::uint32_t d2 =
            s.symbolDictionary(second, firstOrder, {d1}, {false, false, false, true, true, true});
        std::vector<Bitmap> exported = {second[0].bitmap, second[1].bitmap, second[2].bitmap};
        std::vector<TextInstance> placed(3);
        Bitmap page(60, 20);
        // The three exported symbols sit at x = 2, 20 and 38 on row 5, and the expected page ORs
        // each in the same place.
        for (std::uint32_t i = 0; i < 3; ++i) {
            placed[i].symbol = i;
            placed[i].x = static_cast<std::int32_t>(2 + 18 * i);
            placed[i].y = 5;
            Paste(page, exported[i], placed[i].x, placed[i].y, kOr);
        }
        s.text(kImmediateText, {}, 60, 20, exported, placed, {}, {d2});
        row("symbols refined and aggregated in a dictionary", {Finish(s), page});
    }

    // Names for the five operators, in the order the loop below visits them from kOr to kReplace.
    const char* opNames[] = {"OR", "AND", "XOR", "XNOR", "REPLACE"};
    for (std::uint8_t op = kOr; op <= kReplace; ++op) {
        HalftoneOptions options;
        options.combop = op;
        // AND needs a black default pixel, since ANDing patterns onto a white region would leave
        // it white.
        options.defaultPixel = op == kAnd ? 1 : 0;
        options.vectorX = 1024;  // patterns 4 pixels apart
        row(qPrintable(QString("halftone, patterns combined with %1").arg(opNames[op])),
            HalftoneCase(options));
    }
    for (int t = 1; t < 4; ++t) {
        HalftoneOptions options;
        options.htTemplate = t;
        options.vectorX = 1024;
        row(qPrintable(QString("halftone template %1").arg(t)), HalftoneCase(options));
    }
    {
        // No bit plane at all: every cell takes the only pattern.
        HalftoneOptions options;
        options.vectorX = 1024;
        row("halftone of one pattern", HalftoneCase(options, kOr, 1));
    }
    {
        // A turned grid with the origin at (-1280, 612)/256. Cell (0, 0) lands at (-5, 2), and
        // cell (1, 0) at ((-1280 + 900) >> 8, (612 − 300) >> 8) = (-2, 1). Cells that fall partly
        // off the region are clipped by Paste, and the XOR onto the page shows any pixel that is
        // misplaced.
        HalftoneOptions options;
        options.enableSkip = true;
        options.gridX = -5 * 256;
        options.gridY = 2 * 256 + 100;
        options.vectorX = 900;
        options.vectorY = 300;
        row("halftone on a turned grid, cells outside skipped", HalftoneCase(options, kXor));
    }
}

// The decoded file must be exactly one page that equals the expected one. Only then, and only for
// rows where jbig2dec agrees, the stream is written to the scratch directory and jbig2dec's PBM is
// compared too. A missing jbig2dec skips that check after our decoder has already passed.
void tst_Jbig2Decoder::handMadeStreams() {
    QFETCH(Bytes, data);
    QFETCH(Bitmap, page);
    QFETCH(bool, jbig2decAgrees);
    const Decoded decoded = Decode(data);
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QCOMPARE(decoded.pages.size(), std::size_t{1});
    const QString difference = FirstDifference(decoded.pages[0], page);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    if (!jbig2decAgrees) {
        return;
    }
    const QString input = m_scratch.filePath("made.jb2");
    const QString output = m_scratch.filePath("made.pbm");
    QVERIFY(WriteFileBytes(input.toStdString(), data));
    Bitmap oracle;
    const Tool ran = RunJbig2dec(input, output, oracle);
    if (ran == Tool::Missing) {
        QSKIP("jbig2dec is not installed");
    }
    QVERIFY(ran == Tool::Ran);
    QVERIFY2(FirstDifference(oracle, page).isEmpty(),
             qPrintable("jbig2dec: " + FirstDifference(oracle, page)));
}

// Each segment is cut twice: halfway through and right at its end. Every cut must report
// OSTREVINE_READER_TRUNCATED rather than success or another error.
void tst_Jbig2Decoder::cutAtEverySegmentBoundary() {
    // A page of every region type; cut after each segment and in the middle of each, the
    // stream must never pass for a whole one.
    Stream s;
    s.pageInformation(100, 80);
    const std::uint32_t dictionary = s.symbolDictionary({{Glyph(6, 8, 1)}, {Glyph(7, 8, 2)}});
    TextInstance a;
    TextInstance b;
    b.symbol = 1;
    b.x = 10;
    s.text(kImmediateText, {}, 30, 10, {Glyph(6, 8, 1), Glyph(7, 8, 2)}, {a, b}, {}, {dictionary});
    const std::uint32_t patterns = s.patternDictionary({Bitmap(2, 2), Filled(2, 2, 1)});
    HalftoneOptions options;
    options.vectorX = 512;
    s.halftone(kImmediateHalftone, {0, 20, kOr}, 20, 10, Filled(10, 5, 1), 2, 2, 2, options,
               patterns);
    const std::uint32_t stored = s.generic(kIntermediateGeneric, {}, TextLikePage(40, 20, 5));
    s.refinement(kImmediateRefinement, {50, 40, kOr}, Touched(TextLikePage(40, 20, 5), 1),
                 TextLikePage(40, 20, 5), {}, {stored});
    // The page ends but the file has no end-of-file segment, so the last segment's end is the
    // stream's size, and the loop skips cutting there.
    s.endOfPage();
    const Bytes whole = s.bytes();
    QVERIFY(Decode(whole).status == OSTREVINE_READER_OK);
    // Cuts start at offset 9. After each segment start moves to that segment's end, so each
    // midpoint falls inside the next segment.
    std::size_t start = 9;
    for (const std::size_t end : s.segmentEnds()) {
        for (const std::size_t cut : {start + (end - start) / 2, end}) {
            if (cut >= whole.size()) {
                continue;
            }
            const Decoded decoded =
                Decode(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
            QVERIFY2(decoded.status == OSTREVINE_READER_TRUNCATED,
                     qPrintable(QString("cut at %1 of %2: status %3 (%4)")
                                    .arg(cut)
                                    .arg(whole.size())
                                    .arg(decoded.status)
                                    .arg(decoded.message)));
        }
        start = end;
    }
}

void tst_Jbig2Decoder::budgetRefusals_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<OstrevineLimits>("limits");
    QTest::addColumn<QString>("what");
    {
        Stream s;
        s.pageInformation(4000, 4000);
        // A 4000 × 4000 page against a budget of 1 MiB.
        QTest::newRow("page") << Finish(s) << WithBudget(1 << 20) << "a page";
    }
    {
        Stream s;
        s.pageInformation(400, 400);
        // A 1500 × 1500 region on a 400 × 400 page, so it is the region, not the page, that
        // exceeds the 200000-byte budget.
        s.generic(kImmediateLosslessGeneric, {}, Bitmap(1500, 1500));
        QTest::newRow("region") << Finish(s) << WithBudget(200000) << "a generic region";
    }
    {
        Stream s;
        s.pageInformation(10, 10);
        // 20000 symbols of 1 × 1 pixel. Their count, not their pixels, has to exhaust the 1 MiB
        // budget.
        std::vector<DictionarySymbol> symbols(20000, DictionarySymbol{Bitmap(1, 1)});
        s.symbolDictionary(symbols);
        QTest::newRow("symbols of a dictionary")
            << Finish(s) << WithBudget(1 << 20) << "the symbols of a dictionary";
    }
    {
        Stream s;
        s.pageInformation(10, 10);
        std::vector<Bitmap> patterns(2000, Bitmap(64, 64));
        s.patternDictionary(patterns);
        // 2000 patterns of 64 × 64. The expected message names a generic region, not the pattern
        // dictionary.
        QTest::newRow("patterns") << Finish(s) << WithBudget(1 << 20) << "a generic region";
    }
    {
        Stream s;
        // Eight bit planes of a million cells: 1 MB.
        s.pageInformation(1000, 1000);
        const std::uint32_t patterns = s.patternDictionary(std::vector<Bitmap>(256, Bitmap(1, 1)));
        s.halftone(kImmediateHalftone, {}, 1000, 1000, Bitmap(1000, 1000), 256, 1, 1, {}, patterns);
        // Per the comment above, the grid's planes need 1 MB, so a budget of 800000 bytes falls
        // short, and the message again names a generic region.
        QTest::newRow("halftone grid") << Finish(s) << WithBudget(800000) << "a generic region";
    }
    {
        Stream s;
        s.pageInformation(400, 400);
        const std::uint32_t dictionary = s.symbolDictionary({{Glyph(3, 3, 1)}});
        s.text(kImmediateText, {}, 1500, 1500, {Glyph(3, 3, 1)}, {TextInstance{}}, {},
               {dictionary});
        QTest::newRow("text region") << Finish(s) << WithBudget(200000) << "a text region";
    }
    {
        // Arithmetic contexts of the largest template: 64 KiB.
        Stream s;
        s.pageInformation(8, 8);
        s.generic(kImmediateLosslessGeneric, {}, Bitmap(8, 8));
        // The page and region are a tiny 8 × 8, so only the contexts (64 KiB per the comment
        // above) can exceed the 40000-byte budget.
        QTest::newRow("arithmetic contexts")
            << Finish(s) << WithBudget(40000) << "arithmetic contexts";
    }
}

// Each stream first decodes with the default limits, which shows that only the smaller budget
// refuses it. The refusal must be TOO_LARGE, name what needed the memory, and point to
// --allow-huge.
void tst_Jbig2Decoder::budgetRefusals() {
    QFETCH(Bytes, data);
    QFETCH(OstrevineLimits, limits);
    QFETCH(QString, what);
    QVERIFY(Decode(data).status == OSTREVINE_READER_OK);
    const Decoded decoded = Decode(data, limits);
    QCOMPARE(decoded.status, int{OSTREVINE_READER_TOO_LARGE});
    QVERIFY2(decoded.message.contains("memory needed for " + what) &&
                 decoded.message.contains("--allow-huge"),
             qPrintable(decoded.message));
}

void tst_Jbig2Decoder::workLimits_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<OstrevineLimits>("limits");
    QTest::addColumn<QString>("reason");
    const OstrevineLimits defaults = ConverterLimits::DefaultLimits();

    // The hostile files: a few hundred bytes each that once kept a decoder busy for minutes.
    {
        QTest::newRow("generic region of 65500 x 65500")
            << HostileGenericRegion() << defaults
            << "page 1 of 65500 x 65500 pixels exceeds the converter's limit of 536870912 pixels";
    }
    {
        QTest::newRow("halftone region with a 4096 x 4096 grid")
            << HostileHalftoneRegion(100) << defaults
            << "the area painted by a halftone region exceeds the converter's limit of 64 times "
               "its page's area";
    }
    {
        QTest::newRow("text region placing a 4096 x 4096 symbol 2^20 times")
            << HostileTextRegion() << defaults
            << "the area painted by a text region exceeds the converter's limit of 64 times its "
               "page's area";
    }
    {
        // Refined instances are counted before they are decoded.
        Stream s;
        // 70 refined instances, each 50 × 50, on a 50 × 50 page paint 70 × 2500 = 175000 pixels.
        // That is 70 page areas, over the limit of 64.
        s.pageInformation(50, 50);
        const std::uint32_t dictionary = s.symbolDictionary({{Glyph(3, 3, 1)}});
        std::vector<TextInstance> instances(70);
        for (TextInstance& instance : instances) {
            instance.refined = true;
            instance.target = Bitmap(50, 50);
        }
        TextOptions options;
        options.refine = true;
        s.text(kImmediateText, {}, 50, 50, {Glyph(3, 3, 1)}, instances, options, {dictionary});
        QTest::newRow("text region of refined page-sized symbols")
            << Finish(s) << defaults << "the area painted by a text region";
    }
    {
        Stream s;
        // Three one-region pages of 8 × 8 against a limit of two pages, so the refusal comes when
        // the third page appears.
        for (int page = 0; page < 3; ++page) {
            s.pageInformation(8, 8);
            s.generic(kImmediateLosslessGeneric, {}, Bitmap(8, 8));
            s.endOfPage();
        }
        OstrevineLimits limits = defaults;
        limits.max_pages = 2;
        QTest::newRow("pages") << s.bytes() << limits
                               << "a file of more than 2 pages exceeds the converter's limit of 2 "
                                  "pages";
    }
    {
        Stream s;
        // 2000 × 1000 = 2000000 pixels against a limit of 1000000. The page carries no region at
        // all, so its size alone is refused.
        s.pageInformation(2000, 1000);
        OstrevineLimits limits = defaults;
        limits.max_page_pixels = 1000000;
        QTest::newRow("page pixels")
            << Finish(s) << limits
            << "page 1 of 2000 x 1000 pixels exceeds the converter's limit of 1000000 pixels";
    }
    {
        // A striped page of open height grows with its stripes.
        Stream grown;
        grown.pageInformation(100, 100, 0, kOr, 0x8000 | 100);
        // A stripe ending at row 20000 makes the page 20001 rows tall. At 100 × 20001 = 2000100
        // pixels, that is over the 1000000 limit.
        grown.endOfStripe(20000);
        Bytes tall = Finish(grown);
        SetBigEndian32(tall, 9 + 11 + 4, 0xffffffffu);
        OstrevineLimits limits = defaults;
        limits.max_page_pixels = 1000000;
        QTest::newRow("pixels of a striped page as it grows")
            << tall << limits << "page 1 of 100 x 20001 pixels exceeds the converter's limit";
    }
    {
        // A fuzz finding: a region that makes a striped page taller than a JPEG holds was
        // decoded (1.3 s in Release) before the page was refused. Here the region's coded data
        // would not even last: the refusal must come before the decoding.
        Stream s;
        s.pageInformation(100, 100, 0, kOr, 0x8000 | 100);
        s.generic(kImmediateLosslessGeneric, {}, Bitmap(100, 10));
        Bytes tall = Finish(s);
        SetBigEndian32(tall, 9 + 11 + 4, 0xffffffffu);
        SetBigEndian32(tall, s.segmentEnds()[0] + 11 + 4, 70000);
        QTest::newRow("region beyond the rows a JPEG holds on a striped page")
            << tall << defaults << "page 1 is more than 65500 pixels tall";
    }
    {
        // A fuzz finding: a 42 x 16777216 region on a 42 x 24 page, 14 s of decoding.
        Stream s;
        s.pageInformation(42, 24);
        // 24 × 64 + 1 = 1537 rows. 42 × 1537 = 64554 pixels is one row more than 64 page areas, 64
        // × 42 × 24 = 64512.
        s.generic(kImmediateLosslessGeneric, {}, Bitmap(42, 24 * 64 + 1));
        QTest::newRow("region larger than its page may paint")
            << Finish(s) << defaults
            << "a region of 42 x 1537 pixels exceeds the converter's limit of 64 times its page's "
               "area";
    }
    {
        // Correctly coded white regions of the page's size, one over the other (the hostile
        // file: four of 32768 x 32768, 12 s).
        OstrevineLimits limits = defaults;
        limits.max_painted_pixels = 2500000;
        QTest::newRow("regions that decode more than a page may paint")
            << HostileWhiteRegions(4, 1000) << limits
            << "the area a generic region decodes and paints on its page exceeds the converter's "
               "limit of 2500000 pixels a page; use --allow-huge if the file is real (segment 3)";
    }
    {
        OstrevineLimits limits = defaults;
        limits.max_painted_pixels = 2500000;
        Stream s;
        s.pageInformation(1000, 1000);
        s.generic(kImmediateLosslessGeneric, {}, Bitmap(1000, 1000));
        const std::uint32_t dictionary = s.symbolDictionary({{Glyph(100, 100, 1)}});
        // The full-page region paints 1000 × 1000 = 1000000 pixels, and 200 default instances of
        // the 100 × 100 glyph paint 2000000 more. The 3000000 total passes the 2500000 limit only
        // once the text region is counted.
        s.text(kImmediateText, {}, 1000, 1000, {Glyph(100, 100, 1)}, std::vector<TextInstance>(200),
               {}, {dictionary});
        QTest::newRow("text that paints more than a page may")
            << Finish(s) << limits
            << "the area a text region decodes and paints on its page exceeds the converter's "
               "limit of 2500000 pixels a page";
    }
    {
        // Pages of known height are counted before any is decoded (the hostile file: 20 blank
        // pages of 32768 x 32767, 31 s and 335 MB written).
        OstrevineLimits limits = defaults;
        // Three pages of 100 × 100 come to 30000 pixels, and the limit of 25000 is passed when the
        // third page is counted.
        limits.max_file_pixels = 25000;
        QTest::newRow("pages of a file together") << HostileBlankPages(3, 100, 100) << limits
                                                  << "the pixel count of the file's pages (30000 "
                                                     "so far) exceeds the converter's limit of "
                                                     "25000 pixels a file";
    }
    {
        Stream s;
        s.pageInformation(1000, 1000);
        // The page is exactly at the 1000000-pixel limit, but its 2000 × 600 = 1200000-pixel
        // region is not.
        s.generic(kImmediateLosslessGeneric, {}, Bitmap(2000, 600));
        OstrevineLimits limits = defaults;
        limits.max_page_pixels = 1000000;
        QTest::newRow("pixels of a region")
            << Finish(s) << limits
            << "a region of 2000 x 600 pixels exceeds the converter's limit of 1000000 pixels";
    }
}

// Each row must be refused with TOO_LARGE and a message containing the reason. No page may be
// complete by then, so every refusal happens before a page is handed out.
void tst_Jbig2Decoder::workLimits() {
    QFETCH(Bytes, data);
    QFETCH(OstrevineLimits, limits);
    QFETCH(QString, reason);
    const Decoded decoded = Decode(data, limits);
    QCOMPARE(decoded.status, int{OSTREVINE_READER_TOO_LARGE});
    QVERIFY2(decoded.message.contains(reason), qPrintable(decoded.message));
    QVERIFY(decoded.pages.empty());
}

void tst_Jbig2Decoder::pagesComeOneAtATime() {
    // Twenty pages of 1000 x 1000 need 2.5 MB together; a budget for two of them at a time
    // is enough when each page leaves memory before the next is decoded.
    Stream s;
    std::vector<Bitmap> pages;
    for (std::uint32_t i = 0; i < 20; ++i) {
        pages.push_back(TextLikePage(1000, 1000, 80 + i));
        s.pageInformation(1000, 1000);
        s.generic(kImmediateLosslessGeneric, {}, pages.back());
        s.endOfPage();
    }
    s.endOfFile();
    const Bytes data = s.bytes();
    // The file size plus two pages' worth of packed bits (1000 × 1000 / 8 = 125000 bytes each)
    // plus 200000 bytes of room. That is far below the 2.5 MB that all twenty pages would need at
    // once.
    const Decoded decoded = Decode(data, WithBudget(data.size() + 2 * 125000 + 200000));
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QCOMPARE(decoded.pages.size(), pages.size());
    // Every page must match its source, so freeing one page before the next cannot have corrupted
    // anything.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QVERIFY2(FirstDifference(decoded.pages[i], pages[i]).isEmpty(),
                 qPrintable(QString("page %1: ").arg(i + 1) +
                            FirstDifference(decoded.pages[i], pages[i])));
    }
}

void tst_Jbig2Decoder::realFilesWithinTheLimits_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("pages");
    // 8.7 thousand million pixels in all.
    QTest::newRow("250 A4 pages at 600 dpi") << LongDocument(250) << 250;
    QTest::newRow("A0 drawing at 600 dpi") << LargeDrawing() << 1;
}

void tst_Jbig2Decoder::realFilesWithinTheLimits() {
    QFETCH(Bytes, data);
    QFETCH(int, pages);
    // The pages are decoded, not read out: the limits are what is tried.
    auto decoder = JbigReader::Open(data, {}, ConverterLimits::DefaultLimits());
    OstrevinePageInfo info{};
    int decoded = 0;
    try {
        while (decoder->nextPage(info)) {
            ++decoded;
        }
    } catch (const JbigReader::DecodeError& error) {
        // The failure names the page it stopped on, counted from 1.
        QFAIL(qPrintable(QString("page %1: %2").arg(decoded + 1).arg(error.what())));
    }
    QCOMPARE(decoded, pages);
}

namespace {

// Bytes the allocator hands out now, as the sanitizers or glibc count them.
std::uint64_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
    // With AddressSanitizer the sanitizer's own allocator count is used, since it takes the place
    // of glibc's heap.
    return __sanitizer_get_current_allocated_bytes();
#else
    // glibc's uordblks: the bytes currently handed out by malloc.
    return mallinfo2().uordblks;
#endif
}

// A shared budget that counts what is taken and refuses beyond its limit.
struct CountingBudget {
    // used is what is held now, peak is the most ever held, and limit is the ceiling. With the
    // default UINT64_MAX, nothing is ever refused.
    std::uint64_t used = 0;
    std::uint64_t peak = 0;
    std::uint64_t limit = UINT64_MAX;
    // The C struct the decoder calls back through. this is its context, so Take and Give reach
    // this object's counters.
    OstrevineSharedBudget shared{this, Take, Give};

    static int Take(void* context, std::uint64_t bytes) {
        auto* self = static_cast<CountingBudget*>(context);
        // Written as bytes > limit − used so the test cannot overflow. It relies on used never
        // exceeding limit; the tests only lower limit while used is 0. A refusal returns 0 and
        // leaves used unchanged.
        if (bytes > self->limit - self->used) {
            return 0;
        }
        self->used += bytes;
        self->peak = std::max(self->peak, self->used);
        return 1;
    }
    static void Give(void* context, std::uint64_t bytes) {
        // Give takes back exactly what it is passed. After a whole decode, used returns to 0 only
        // if every Take was matched by a Give of the same size.
        static_cast<CountingBudget*>(context)->used -= bytes;
    }
};

}  // namespace

void tst_Jbig2Decoder::budgetCountsWhatSymbolsCost() {
    // Many tiny symbols cost their bookkeeping more than their pixels (the hostile file: 16
    // million 1 x 1 symbols took 2.27 GB where 1 GiB was counted). What the budget counts
    // must never be less than what the allocator gives out for them.
    constexpr std::uint32_t kSymbols = 200000;
    const Bytes data = TinySymbolDictionary(kSymbols);
    CountingBudget budget;
    OstrevineLimits limits = ConverterLimits::DefaultLimits();
    limits.shared_budget = &budget.shared;
    std::array<std::uint8_t, 1> row{};  // the page is 1 x 1
    // Taken before the decoder exists, so the difference below covers everything the open, the
    // page and its dictionary allocate.
    const std::uint64_t before = AllocatedBytes();
    auto decoder = JbigReader::Open(data, {}, limits);
    OstrevinePageInfo info{};
    QVERIFY(decoder->nextPage(info));
    // The page is decoded as its rows are read; its dictionary's symbols are held until the
    // next page.
    decoder->readRows(row.data(), row.size(), 1);
    const std::uint64_t allocated = AllocatedBytes() - before;
    // The file's size is left out of the budget's count before it is compared with what the
    // allocator gave out.
    const std::uint64_t counted = budget.used - data.size();
    QVERIFY2(counted >= allocated, qPrintable(QString("%1 symbols: %2 bytes allocated, %3 counted")
                                                  .arg(kSymbols)
                                                  .arg(allocated)
                                                  .arg(counted)));
    // And not wildly more, which would refuse real files.
    QVERIFY2(counted < 2 * allocated + 4096,
             qPrintable(QString("%1 bytes allocated, %2 counted").arg(allocated).arg(counted)));
}

// Runs the same 20000-symbol file twice. The first run has no ceiling and must give back
// everything it took. The second is capped at half the first run's peak, so some Take must fail
// partway. That has to surface as NO_MEMORY with its message, and still leave nothing held.
void tst_Jbig2Decoder::sharedBudgetIsTakenAndGivenBack() {
    const Bytes data = TinySymbolDictionary(20000);
    CountingBudget budget;
    OstrevineLimits limits = ConverterLimits::DefaultLimits();
    limits.shared_budget = &budget.shared;
    QCOMPARE(Decode(data, limits).status, int{OSTREVINE_READER_OK});
    QCOMPARE(budget.used, std::uint64_t{0});
    // Held by other conversions: refused as memory that is not free now, and given back.
    budget.limit = budget.peak / 2;
    const Decoded decoded = Decode(data, limits);
    QCOMPARE(decoded.status, int{OSTREVINE_READER_NO_MEMORY});
    QVERIFY2(decoded.message.contains("in use by the other files converted at once"),
             qPrintable(decoded.message));
    QCOMPARE(budget.used, std::uint64_t{0});
}

// Runs the slots under a QCoreApplication; the test needs no GUI.
QTEST_GUILESS_MAIN(tst_Jbig2Decoder)
#include "tst_jbig2decoder.moc"
