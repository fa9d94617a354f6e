// SPDX-License-Identifier: AGPL-3.0-or-later
// The decoders of the reader plug-in, called directly: pixel-exact against the bitmaps that
// went into jbigkit's encoder and our JBIG2 writer, against jbgtopbm and jbig2dec as
// independent decoders, against the third-party files, and the refusals.
#include "converter/jbig_reader/decoder.h"
#include "converter/limits.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig1encoder.h"
#include "tests/converter/support/jbig1writer.h"
#include "tests/converter/support/jbig2writer.h"
#include "tests/converter/support/libjbigreader.h"
#include "tests/converter/testfiles.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <array>
#include <functional>

using Bytes = std::vector<std::uint8_t>;
using Jbig2Pages = std::vector<Jbig2Page>;
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Bitmap)
Q_DECLARE_METATYPE(Jbig1Settings)
Q_DECLARE_METATYPE(Jbig1WriterOptions)
Q_DECLARE_METATYPE(Jbig2Pages)
Q_DECLARE_METATYPE(Jbig2WriterOptions)

namespace {

struct Decoded {
    int status = OSTREVINE_READER_OK;
    QString message;
    std::uint32_t pageCount = 0;
    std::vector<OstrevinePageInfo> infos;
    std::vector<Bitmap> pages;  // grey: 0 black, 255 white
};

// Decodes every page the way the converter asks for them: bands of rows.
Decoded DecodeAll(const Bytes& data, const Bytes& globals = {}) {
    Decoded out;
    try {
        auto decoder = JbigReader::Open(data, globals, ConverterLimits::DefaultLimits());
        out.pageCount = decoder->pageCount();
        OstrevinePageInfo info{};
        while (decoder->nextPage(info)) {
            Bitmap page(info.width, info.height);
            for (std::uint32_t row = 0; row < info.height;) {
                // An odd band height, so that bands end anywhere in stripes.
                const std::uint32_t count = std::min<std::uint32_t>(7, info.height - row);
                decoder->readRows(page.pixels.data() + std::size_t{row} * info.width, info.width,
                                  count);
                row += count;
            }
            out.infos.push_back(info);
            out.pages.push_back(std::move(page));
        }
    } catch (const JbigReader::DecodeError& error) {
        out.status = error.status();
        out.message = QString::fromStdString(error.what());
    }
    return out;
}

// Grey values of `bits` bits scaled to 8 bits as jbgtopbm's maximum value implies.
Bitmap Scaled(const Bitmap& values, int bits) {
    Bitmap grey = values;
    const unsigned max = (1u << bits) - 1;
    for (std::uint8_t& pixel : grey.pixels) {
        pixel = static_cast<std::uint8_t>((pixel * 255u + max / 2) / max);
    }
    return grey;
}

enum class Tool { Missing, Failed, Ran };

// Runs an external decoder on input and reads the image it writes.
Tool RunTool(const QString& tool, const QStringList& arguments, const QString& output,
             Bitmap& image) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        return Tool::Missing;
    }
    QProcess process;
    process.start(program, arguments);
    unsigned max = 0;
    if (!process.waitForFinished(60000) || process.exitCode() != 0 ||
        !LoadPnm(output.toStdString(), image, max)) {
        qWarning() << tool << "failed:" << process.readAllStandardError();
        return Tool::Failed;
    }
    if (max == 1) {
        image = GreyOf(image);
    } else if (max < 255) {
        for (std::uint8_t& pixel : image.pixels) {
            pixel = static_cast<std::uint8_t>((pixel * 255u + max / 2) / max);
        }
    }
    return Tool::Ran;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

Bytes WithByteChanged(Bytes bytes, std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}

// bytes put in just before the last two bytes (the last stripe's end marker).
Bytes BeforeLastMarker(Bytes data, const Bytes& bytes) {
    data.insert(data.end() - 2, bytes.begin(), bytes.end());
    return data;
}

Bytes Jbig1Header(std::uint8_t layers, std::uint8_t planes, std::uint32_t width,
                  std::uint32_t height, std::uint8_t options) {
    Bytes header = {0, layers, planes, 0};
    for (std::uint32_t value : {width, height, std::uint32_t{128}}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    header.insert(header.end(), {8, 0, JBG_ILEAVE | JBG_SMID, options});
    return header;
}

}  // namespace

class tst_JbigDecoders : public QObject {
    Q_OBJECT
private slots:
    void probe_data();
    void probe();
    void jbig1MatchesTheEncodedImage_data();
    void jbig1MatchesTheEncodedImage();
    void jbig1MatchesLibjbig_data();
    void jbig1MatchesLibjbig();
    void jbig1FarTemplateMoveInDifferentialLayers();
    void jbig1TemplatePixelMovesAnywhere_data();
    void jbig1TemplatePixelMovesAnywhere();
    void jbig1LayersBeyondLibjbig_data();
    void jbig1LayersBeyondLibjbig();
    void jbig1WideGreyIsScaledToEightBits();
    void jbig1Refusals_data();
    void jbig1Refusals();
    void jbig2MatchesTheWrittenPages_data();
    void jbig2MatchesTheWrittenPages();
    void jbig2TruncatedFilesFail();
    void jbig2Refusals_data();
    void jbig2Refusals();
    void thirdPartyFilesMatchTheirReferences_data();
    void thirdPartyFilesMatchTheirReferences();
    void thirdPartyEmbeddedStreamWithGlobals();
    void thirdPartyDamagedFilesFailCleanly_data();
    void thirdPartyDamagedFilesFailCleanly();

private:
    QTemporaryDir m_scratch;
};

void tst_JbigDecoders::probe_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<unsigned>("expected");
    const Bitmap page = TextLikePage(40, 20, 1);
    QTest::newRow("JBIG1") << EncodeJbig1(page) << unsigned{OSTREVINE_PROBE_MATCH};
    QTest::newRow("JBIG2 file") << WriteJbig2({{page}}) << unsigned{OSTREVINE_PROBE_MATCH};
    Jbig2WriterOptions embedded;
    embedded.fileHeader = false;
    QTest::newRow("JBIG2 stream without header")
        << WriteJbig2({{page}}, embedded)
        << unsigned{OSTREVINE_PROBE_MATCH | OSTREVINE_PROBE_WANTS_GLOBALS};
    QTest::newRow("PNG") << Bytes{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13,
                                  'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1}
                         << 0u;
    QTest::newRow("text") << Bytes(40, 'a') << 0u;
    QTest::newRow("empty") << Bytes{} << 0u;
    QTest::newRow("JBIG1 header cut short") << Prefix(EncodeJbig1(page), 19) << 0u;
}

void tst_JbigDecoders::probe() {
    QFETCH(Bytes, data);
    QFETCH(unsigned, expected);
    QCOMPARE(JbigReader::Probe(data), expected);
}

void tst_JbigDecoders::jbig1MatchesTheEncodedImage_data() {
    QTest::addColumn<Bitmap>("image");
    QTest::addColumn<int>("bits");
    QTest::addColumn<Jbig1Settings>("settings");
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("entities");
    // False where jbgtopbm refuses the file (libjbig does not implement what it uses).
    QTest::addColumn<bool>("jbgtopbmReadsIt");

    const Bitmap text = TextLikePage(1001, 77, 2);
    auto row = [&](const char* name, const Bitmap& image, Jbig1Settings settings,
                   bool jbgtopbm = true) {
        QTest::newRow(name) << image << settings.planes << settings << EncodeJbig1(image, settings)
                            << 1 << jbgtopbm;
    };
    Jbig1Settings s;
    row("sequential, width not a multiple of 8", text, s);
    row("one pixel wide", TextLikePage(1, 50, 3), s);
    s.layers = 3;
    row("progressive, 4 layers", text, s);
    s.order = 0;
    row("progressive, stripes outermost", text, s);
    // Layers from the highest down, or each stripe through all its layers: the decoder takes
    // the stripes in its own order.
    s.order = JBG_HITOLO | JBG_ILEAVE | JBG_SMID;
    row("progressive, highest layer first (HITOLO)", text, s, false);
    s.order = JBG_SEQ | JBG_ILEAVE;
    row("progressive, stripe by stripe (SEQ)", text, s, false);
    s.order = JBG_HITOLO | JBG_SEQ;
    row("progressive, stripe by stripe, highest layer first", text, s, false);
    s = {};
    s.options |= JBG_DPPRIV;
    s.layers = 2;
    row("prediction table in the file (DPPRIV)", text, s);
    s = {};
    s.options = 0;
    row("no typical or deterministic prediction", text, s);
    {
        // One stripe whose end comes from the zero bytes the encoder leaves out: a white page
        // with a dark edge down its left side, more pixels than the decoder makes out of
        // nothing otherwise.
        Bitmap edge(2048, 9000);
        for (std::uint32_t y = 0; y < edge.height; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) {
                edge.at(x, y) = 1;
            }
        }
        s.stripeLines = edge.height;
        row("one stripe ending in a dark edge made of left-out zeros", edge, s);
        s.stripeLines = 0;
    }
    s.options = JBG_LRLTWO | JBG_TPBON;
    row("two-line template", text, s);
    // Noise: whole lines of decisions the decoder takes without branching on their outcome,
    // between lines of text that it takes the usual way.
    Bitmap noisy = text;
    const Bitmap noise = GreyPattern(text.width, 20, 8, 9);
    std::transform(noise.pixels.begin(), noise.pixels.end(), noisy.pixels.begin() + 30 * text.width,
                   [](std::uint8_t value) { return static_cast<std::uint8_t>(value & 1u); });
    row("noise between text, two-line template", noisy, s);
    s = {};
    s.layers = 2;
    row("noise between text, progressive", noisy, s);
    s = {};
    s.options = JBG_TPBON | 0x200;  // stripes end with SDRST
    s.stripeLines = 3;
    row("stripes reset the coder", text, s);
    s = {};
    // Two lines, not one: jbigkit 2.1 itself does not read back one-line stripes exactly.
    s.stripeLines = 2;
    row("two-line stripes", text, s);
    s = {};
    s.options |= JBG_VLENGTH;
    s.announcedHeight = text.height + 1000;
    row("VLENGTH with NEWLEN", text, s);
    // The NEWLEN marker is found past a COMMENT marker segment holding marker-like bytes.
    s.comment = std::string("\xff\x05\x00\x00\x00\x01 remark", 13);
    row("VLENGTH with NEWLEN after a comment", text, s);
    // Layers 0-1 in one image entity, 2-3 in the next.
    const auto inTwoEntities = [](const Bitmap& page) {
        Jbig1Settings layered;
        layered.layers = 3;
        layered.lowestLayer = 0;
        layered.highestLayer = 1;
        Bytes bytes = EncodeJbig1(page, layered);
        layered.lowestLayer = 2;
        layered.highestLayer = 3;
        const Bytes higher = EncodeJbig1(page, layered);
        bytes.insert(bytes.end(), higher.begin(), higher.end());
        return bytes;
    };
    // libjbig 2.1 continues an entity only when the size divides by 2 to the number of layers,
    // hence 1000 x 80.
    const Bitmap even = TextLikePage(1000, 80, 8);
    QTest::newRow("progressive, split into two image entities")
        << even << 1 << Jbig1Settings{} << inTwoEntities(even) << 2 << true;
    // Sizes that halve with rounding up: the second entity continues the first all the same.
    QTest::newRow("progressive, split into two image entities, odd size")
        << text << 1 << Jbig1Settings{} << inTwoEntities(text) << 2 << false;
    s = {};
    for (int planes : {2, 3, 8}) {
        s.planes = planes;
        const QByteArray name = QByteArray::number(planes) + " grey planes";
        row(name.constData(), GreyPattern(333, 41, planes, 4), s);
    }
    s.layers = 2;
    row("8 grey planes, progressive", GreyPattern(333, 41, 8, 5), s);
    s.order = 0;
    row("3 grey planes, planes outermost", GreyPattern(333, 41, 3, 6), s);

    // Fax streams from jbigkit's T.85 encoder.
    QTest::newRow("T.85") << text << 1 << Jbig1Settings{} << EncodeJbig85(text, JBG_TPBON, 16) << 1
                          << true;
    QTest::newRow("T.85 with LRLTWO")
        << text << 1 << Jbig1Settings{} << EncodeJbig85(text, JBG_LRLTWO, 128) << 1 << true;
    QTest::newRow("T.85 NEWLEN in the middle")
        << text << 1 << Jbig1Settings{}
        << EncodeJbig85(text, JBG_TPBON | JBG_VLENGTH, 16, text.height + 500, text.height / 2) << 1
        << true;
    QTest::newRow("T.85 NEWLEN after the last line, height unknown")
        << text << 1 << Jbig1Settings{}
        << EncodeJbig85(text, JBG_TPBON | JBG_VLENGTH, 16, 0xffffffffUL, text.height) << 1 << true;
}

void tst_JbigDecoders::jbig1MatchesTheEncodedImage() {
    QFETCH(Bitmap, image);
    QFETCH(int, bits);
    QFETCH(Bytes, data);
    QFETCH(int, entities);
    QFETCH(bool, jbgtopbmReadsIt);

    const Decoded decoded = DecodeAll(data);
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QCOMPARE(decoded.pageCount, 1u);
    QCOMPARE(decoded.pages.size(), std::size_t{1});
    QCOMPARE(decoded.infos[0].grey_levels, 1u << bits);
    const Bitmap expected = bits == 1 ? GreyOf(image) : Scaled(image, bits);
    const QString difference = FirstDifference(decoded.pages[0], expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // jbgtopbm, the reference decoder, reads the same file the same way.
    if (!jbgtopbmReadsIt) {
        return;
    }
    const QString input = m_scratch.filePath("oracle.jbg");
    const QString output = m_scratch.filePath("oracle.pnm");
    QVERIFY(WriteFileBytes(input.toStdString(), data));
    Bitmap oracle;
    QStringList arguments = {input, output};
    if (entities > 1) {
        arguments.prepend("-m");
    }
    const Tool ran = RunTool("jbgtopbm", arguments, output, oracle);
    if (ran == Tool::Missing) {
        QSKIP("jbgtopbm is not installed");
    }
    QVERIFY(ran == Tool::Ran);
    const QString oracleDifference = FirstDifference(decoded.pages[0], oracle);
    QVERIFY2(oracleDifference.isEmpty(), qPrintable("jbgtopbm: " + oracleDifference));
}

void tst_JbigDecoders::jbig1MatchesLibjbig_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<Bitmap>("image");
    // Every order, prediction and template option, with and without layers and planes,
    // stripes of one, two, three lines and the encoder's choice, template moves allowed up
    // to 0, 8 and 127 pixels. Stripes of one line only where libjbig reads them: its own
    // encoder writes them wrongly, so only libjbig's reading of them is a reference.
    const std::array<int, 9> orders = {0,
                                       JBG_ILEAVE,
                                       JBG_ILEAVE | JBG_SMID,
                                       JBG_SEQ,
                                       JBG_SEQ | JBG_SMID,
                                       JBG_SEQ | JBG_ILEAVE,
                                       JBG_HITOLO | JBG_ILEAVE | JBG_SMID,
                                       JBG_HITOLO | JBG_SEQ,
                                       JBG_HITOLO};
    const std::array<int, 6> options = {0,
                                        JBG_TPBON,
                                        JBG_TPBON | JBG_TPDON | JBG_DPON,
                                        JBG_TPDON | JBG_DPON | JBG_DPPRIV,
                                        JBG_LRLTWO | JBG_TPBON | JBG_DPON,
                                        JBG_TPBON | JBG_TPDON | 0x200};  // SDRST
    std::uint32_t seed = 100;
    for (const int layers : {0, 2}) {
        for (const int order : orders) {
            for (const int option : options) {
                for (const unsigned long stripeLines : {1ul, 2ul, 3ul, 0ul}) {
                    const int maxShift = std::array<int, 3>{0, 8, 127}[seed % 3];
                    ++seed;
                    const bool layerOrder = order & (JBG_HITOLO | JBG_SEQ);
                    if (stripeLines == 1 && layers > 0 && layerOrder) {
                        continue;
                    }
                    Jbig1Settings s;
                    s.layers = layers;
                    s.order = order;
                    s.options = option;
                    s.stripeLines = stripeLines;
                    s.maxShiftX = maxShift;
                    s.planes = seed % 5 == 0 ? 3 : 1;
                    const Bitmap image = s.planes == 1
                                             ? TextLikePage(150 + seed % 29, 61 + seed % 11, seed)
                                             : GreyPattern(97 + seed % 13, 43, s.planes, seed);
                    QTest::addRow(
                        "%d layers, order %d, options %#x, stripes of %lu, mx %d, "
                        "%d planes",
                        layers, order, option, stripeLines, maxShift, s.planes)
                        << EncodeJbig1(image, s)
                        << (s.planes == 1 ? GreyOf(image) : Scaled(image, s.planes));
                }
            }
        }
    }
    // Height announced first and given later, after a comment, in several layers.
    for (int layers = 0; layers < 3; ++layers) {
        const Bitmap image = TextLikePage(211, 93, 40u + static_cast<std::uint32_t>(layers));
        Jbig1Settings s;
        s.layers = layers;
        s.options |= JBG_VLENGTH;
        s.announcedHeight = image.height + 77;
        s.stripeLines = 5;
        s.comment = "\xff\x02 remark";
        QTest::addRow("NEWLEN and COMMENT, %d layers", layers)
            << EncodeJbig1(image, s) << GreyOf(image);
    }
}

void tst_JbigDecoders::jbig1MatchesLibjbig() {
    QFETCH(Bytes, data);
    QFETCH(Bitmap, image);
    const Decoded decoded = DecodeAll(data);
    const LibjbigImage reference = DecodeWithLibjbig(data, ConverterLimits::DefaultLimits());
    if (reference.status == OSTREVINE_READER_UNSUPPORTED) {
        // Beyond libjbig: the image that went in is the reference.
        QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
        QVERIFY2(FirstDifference(decoded.pages[0], image).isEmpty(),
                 qPrintable(FirstDifference(decoded.pages[0], image)));
        return;
    }
    // What libjbig refuses (its encoder writes one-line stripes it cannot read back), ours
    // refuses too.
    if (reference.status != OSTREVINE_READER_OK) {
        QVERIFY2(decoded.status != OSTREVINE_READER_OK, reference.message.c_str());
        return;
    }
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    Bitmap expected(reference.width, reference.height);
    expected.pixels = reference.grey;
    QCOMPARE(decoded.infos[0].grey_levels, reference.greyLevels);
    QVERIFY2(FirstDifference(decoded.pages[0], expected).isEmpty(),
             qPrintable(FirstDifference(decoded.pages[0], expected)));
}

void tst_JbigDecoders::jbig1FarTemplateMoveInDifferentialLayers() {
    // Allowed to move the template pixel up to 64 pixels, jbigkit's encoder moves it 64 to the
    // left in the differential layer of this page. libjbig reads another pixel there (it keeps
    // only the last 64 of a line), so its image is wrong or it finds the data damaged.
    const Bitmap page = TextLikePage(1200, 400, 33);
    Jbig1Settings s;
    s.layers = 1;
    s.maxShiftX = 64;
    s.stripeLines = 20;
    const Bytes data = EncodeJbig1(page, s);
    const Bytes move = {0xff, 0x06};
    bool movedFar = false;
    for (auto at = std::search(data.begin(), data.end(), move.begin(), move.end());
         at != data.end(); at = std::search(at + 1, data.end(), move.begin(), move.end())) {
        movedFar |= data.end() - at >= 8 && at[6] == 64 && at[7] == 0;
    }
    QVERIFY2(movedFar, "the encoder no longer moves the template pixel 64 to the left");

    const Decoded decoded = DecodeAll(data);
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QVERIFY2(FirstDifference(decoded.pages[0], GreyOf(page)).isEmpty(),
             qPrintable(FirstDifference(decoded.pages[0], GreyOf(page))));
    const LibjbigImage reference = DecodeWithLibjbig(data, ConverterLimits::DefaultLimits());
    QVERIFY(reference.status != OSTREVINE_READER_OK || reference.grey != GreyOf(page).pixels);
}

void tst_JbigDecoders::jbig1TemplatePixelMovesAnywhere_data() {
    QTest::addColumn<Jbig1WriterOptions>("options");
    auto row = [](const char* name, std::vector<Jbig1Move> moves, std::uint8_t maxShiftY = 0) {
        Jbig1WriterOptions options;
        options.moves = std::move(moves);
        options.maxShiftY = maxShiftY;
        QTest::newRow(name) << options;
    };
    // On the same line: among the last eight pixels, further left, off the left edge.
    row("3 to the left from the first line", {{0, 3, 0}});
    row("8 to the left from line 5", {{5, 8, 0}});
    row("9 to the left", {{2, 9, 0}});
    row("127 to the left, and back", {{1, 127, 0}, {6, 0, 0}});
    // Lines above (libjbig does not implement these): into the stripe before, to the right.
    row("1 line up, 5 to the left", {{0, 5, 1}}, 1);
    row("3 lines up, 20 to the right", {{0, -20, 3}}, 3);
    row("7 lines up, 40 to the left, from line 4", {{4, 40, 7}}, 7);
    row("12 lines up, into the stripe before last", {{3, -2, 12}}, 255);
    std::vector<Jbig1Move> many;
    for (std::uint32_t line = 0; line < 8; ++line) {
        for (int i = 0; i < 9; ++i) {
            many.push_back({line, 3 + i, 0});
        }
    }
    row("72 moves in one stripe, the last of each line counts", many);
}

void tst_JbigDecoders::jbig1TemplatePixelMovesAnywhere() {
    QFETCH(Jbig1WriterOptions, options);
    const Bitmap page = TextLikePage(300, 120, 44);
    const Bytes data = WriteJbig1(page, options);
    const Decoded decoded = DecodeAll(data);
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QVERIFY2(FirstDifference(decoded.pages[0], GreyOf(page)).isEmpty(),
             qPrintable(FirstDifference(decoded.pages[0], GreyOf(page))));
    // Where libjbig reads the file at all, it reads it the same (so the writer is right).
    const LibjbigImage reference = DecodeWithLibjbig(data, ConverterLimits::DefaultLimits());
    if (reference.status != OSTREVINE_READER_UNSUPPORTED) {
        QVERIFY2(reference.status == OSTREVINE_READER_OK, reference.message.c_str());
        QVERIFY(reference.grey == GreyOf(page).pixels);
    }
}

void tst_JbigDecoders::jbig1LayersBeyondLibjbig_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<Bitmap>("expected");
    // 36 layers of one pixel, the stripes without coded data: each pixel is the first decision
    // of its layer's fresh contexts, white.
    Bytes layers = {0, 35, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 3, 0};
    for (int layer = 0; layer <= 35; ++layer) {
        layers.insert(layers.end(), {0xff, 0x02});
    }
    Bitmap white(1, 1);
    white.pixels[0] = 255;
    QTest::newRow("36 layers") << layers << white;
    // A page in one stripe per layer, its lowest stripes 2^31 lines tall instead of 2^29: the
    // same stripes, but more than 2^32 lines at the top layer, which libjbig does not take.
    const Bitmap page = TextLikePage(64, 40, 45);
    Jbig1Settings s;
    s.layers = 2;
    s.stripeLines = 1ul << 29;
    Bytes tall = EncodeJbig1(page, s);
    tall[12] = 0x80;
    QTest::newRow("stripes of 2^31 lines at the lowest of 3 layers") << tall << GreyOf(page);
}

void tst_JbigDecoders::jbig1LayersBeyondLibjbig() {
    QFETCH(Bytes, data);
    QFETCH(Bitmap, expected);
    const Decoded decoded = DecodeAll(data);
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QVERIFY2(FirstDifference(decoded.pages[0], expected).isEmpty(),
             qPrintable(FirstDifference(decoded.pages[0], expected)));
    QCOMPARE(DecodeWithLibjbig(data, ConverterLimits::DefaultLimits()).status,
             int{OSTREVINE_READER_UNSUPPORTED});
}

void tst_JbigDecoders::jbig1WideGreyIsScaledToEightBits() {
    // Ten planes: values up to 1023 become 0..255 with rounding, as jbgtopbm's 16-bit output
    // scaled by netpbm would.
    const std::uint32_t width = 300, height = 20;
    std::vector<std::uint16_t> values;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            values.push_back(static_cast<std::uint16_t>((x * 1023 / (width - 1) + y * 37) % 1024));
        }
    }
    Jbig1Settings settings;
    settings.planes = 10;
    const Bytes data = EncodeJbig1Wide(width, height, values, settings);
    const Decoded decoded = DecodeAll(data);
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    Bitmap expected(width, height);
    for (std::size_t i = 0; i < values.size(); ++i) {
        expected.pixels[i] = static_cast<std::uint8_t>((values[i] * 255u + 511) / 1023);
    }
    const QString difference = FirstDifference(decoded.pages[0], expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    const QString input = m_scratch.filePath("wide.jbg");
    const QString output = m_scratch.filePath("wide.pgm");
    QVERIFY(WriteFileBytes(input.toStdString(), data));
    Bitmap oracle;
    const Tool ran = RunTool("jbgtopbm", {input, output}, output, oracle);
    if (ran == Tool::Missing) {
        QSKIP("jbgtopbm is not installed");
    }
    QVERIFY(ran == Tool::Ran);
    QVERIFY2(FirstDifference(decoded.pages[0], oracle).isEmpty(),
             qPrintable(FirstDifference(decoded.pages[0], oracle)));
}

void tst_JbigDecoders::jbig1Refusals_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("status");
    const Bitmap text = TextLikePage(300, 200, 7);
    const Bytes sequential = EncodeJbig1(text);
    QTest::newRow("cut in the middle")
        << Prefix(sequential, sequential.size() / 2) << int{OSTREVINE_READER_TRUNCATED};
    QTest::newRow("header only") << Prefix(sequential, 20) << int{OSTREVINE_READER_TRUNCATED};
    QTest::newRow("wider than a JPEG")
        << Jbig1Header(0, 1, 70000, 10, 0) << int{OSTREVINE_READER_TOO_LARGE};
    QTest::newRow("taller than a JPEG")
        << Jbig1Header(0, 1, 10, 65501, 0) << int{OSTREVINE_READER_TOO_LARGE};
    QTest::newRow("255 planes beyond the memory budget")
        << Jbig1Header(0, 255, 60000, 60000, 0) << int{OSTREVINE_READER_TOO_LARGE};
    QTest::newRow("height never stated")
        << Jbig1Header(0, 1, 100, 0xffffffffu, JBG_VLENGTH) << int{OSTREVINE_READER_CORRUPT};
    Bytes aborted = Jbig1Header(0, 1, 100, 100, 0);
    aborted.insert(aborted.end(), {0x12, 0x34, 0xff, 0x04});
    QTest::newRow("ABORT marker") << aborted << int{OSTREVINE_READER_CORRUPT};
    Bytes unknownMarker = Jbig1Header(0, 1, 100, 100, 0);
    unknownMarker.insert(unknownMarker.end(), {0x12, 0x34, 0xff, 0x09});
    QTest::newRow("unknown marker") << unknownMarker << int{OSTREVINE_READER_CORRUPT};
    // Coded data that goes on after the pixels of its stripe are complete, or after a marker
    // inside the stripe: damaged, as libjbig finds it.
    QTest::newRow("coded data after the last pixel")
        << BeforeLastMarker(sequential, Bytes(8, 0x12)) << int{OSTREVINE_READER_CORRUPT};
    QTest::newRow("coded data after a comment inside a stripe")
        << BeforeLastMarker(sequential, {0xff, 0x07, 0, 0, 0, 1, 'x', 0x12})
        << int{OSTREVINE_READER_CORRUPT};
    Bytes farMove = Jbig1Header(0, 1, 100, 100, 0);
    farMove.insert(farMove.end(), {0xff, 0x06, 0, 0, 0, 0, 9, 0, 0xff, 0x02});
    QTest::newRow("template moved beyond the header's limit")
        << farMove << int{OSTREVINE_READER_CORRUPT};
    Jbig1Settings withTable;
    withTable.options |= JBG_DPPRIV;
    withTable.layers = 1;
    QTest::newRow("prediction table cut short")
        << Prefix(EncodeJbig1(text, withTable), 20 + 1000) << int{OSTREVINE_READER_TRUNCATED};
    QTest::newRow("more stripes than the file can hold")
        << Prefix(EncodeJbig85(text, JBG_TPBON, 1), 60) << int{OSTREVINE_READER_TRUNCATED};
    Jbig1Settings lower;
    lower.layers = 2;
    lower.highestLayer = 1;
    Jbig1Settings higher = lower;
    higher.lowestLayer = 2;
    higher.highestLayer = 2;
    Bytes notContinuing = EncodeJbig1(text, lower);
    const Bytes otherPage = EncodeJbig1(TextLikePage(400, 300, 9), higher);
    notContinuing.insert(notContinuing.end(), otherPage.begin(), otherPage.end());
    QTest::newRow("an image entity that does not continue the first")
        << notContinuing << int{OSTREVINE_READER_CORRUPT};
    // A header and stripe ends only: the zeros past each stripe's (missing) data decode to a
    // pattern, a page of it from 148 bytes.
    Bytes nothing = Jbig1Header(0, 1, 4096, 8192, 0);
    for (int stripe = 0; stripe < 64; ++stripe) {
        nothing.insert(nothing.end(), {0xff, 0x02});
    }
    QTest::newRow("a pattern made of nothing but stripe ends")
        << nothing << int{OSTREVINE_READER_TRUNCATED};
    // The same in eight planes, each within what one image may take from stripe ends, all of
    // them together far beyond it (the hostile file: 255 planes of 65500 x 256, 15 s).
    Bytes planes = Jbig1Header(0, 8, 4096, 1024, 0);
    for (int stripe = 0; stripe < 8 * 8; ++stripe) {
        planes.insert(planes.end(), {0, 0xff, 0x02});
    }
    QTest::newRow("planes made of nothing but stripe ends")
        << planes << int{OSTREVINE_READER_TRUNCATED};
    const Bytes newLength = EncodeJbig85(text, JBG_TPBON | JBG_VLENGTH, 16, text.height + 10, 50);
    QTest::newRow("NEWLEN without VLENGTH")
        << WithByteChanged(newLength, 19, static_cast<std::uint8_t>(newLength[19] & ~JBG_VLENGTH))
        << int{OSTREVINE_READER_CORRUPT};
    // The first NEWLEN gives the height; a second one may not change it again.
    QTest::newRow("NEWLEN twice") << BeforeLastMarker(newLength, {0xff, 0x05, 0, 0, 0, 20})
                                  << int{OSTREVINE_READER_CORRUPT};
}

void tst_JbigDecoders::jbig1Refusals() {
    QFETCH(Bytes, data);
    QFETCH(int, status);
    const Decoded decoded = DecodeAll(data);
    QCOMPARE(decoded.status, status);
    QVERIFY(!decoded.message.isEmpty());
    QVERIFY(decoded.pages.empty());
}

void tst_JbigDecoders::jbig2MatchesTheWrittenPages_data() {
    QTest::addColumn<Jbig2Pages>("pages");
    QTest::addColumn<Jbig2WriterOptions>("options");

    Jbig2Page one{TextLikePage(203, 97, 11)};
    Jbig2Page two{TextLikePage(64, 300, 12)};
    Jbig2Page three{TextLikePage(1, 1, 13)};
    three.bitmap.at(0, 0) = 1;
    QTest::newRow("one page") << Jbig2Pages{one} << Jbig2WriterOptions{};
    // Its last rows come from the last few bytes of its data and the 1-bits after them.
    QTest::newRow("a large white page")
        << Jbig2Pages{Jbig2Page{Bitmap(4096, 2048)}} << Jbig2WriterOptions{};
    QTest::newRow("three pages of different sizes")
        << Jbig2Pages{one, two, three} << Jbig2WriterOptions{};
    Jbig2WriterOptions randomAccess;
    randomAccess.randomAccess = true;
    QTest::newRow("random-access organisation") << Jbig2Pages{one, two} << randomAccess;
    Jbig2WriterOptions embedded;
    embedded.fileHeader = false;
    QTest::newRow("stream without file header") << Jbig2Pages{one} << embedded;
    embedded.endOfPage = false;
    QTest::newRow("stream without end-of-page segment") << Jbig2Pages{one} << embedded;
    Jbig2Page striped = two;
    striped.striped = true;
    QTest::newRow("page height given by its stripe")
        << Jbig2Pages{striped, one} << Jbig2WriterOptions{};
    Jbig2Page resolved = one;
    resolved.xPerMetre = 11811;  // 300 dpi
    resolved.yPerMetre = 7874;   // 200 dpi
    QTest::newRow("stated resolution") << Jbig2Pages{resolved} << Jbig2WriterOptions{};
}

void tst_JbigDecoders::jbig2MatchesTheWrittenPages() {
    QFETCH(Jbig2Pages, pages);
    QFETCH(Jbig2WriterOptions, options);

    const Bytes data = WriteJbig2(pages, options);
    const Decoded decoded = DecodeAll(data);
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QCOMPARE(decoded.pageCount, std::uint32_t(pages.size()));
    QCOMPARE(decoded.pages.size(), pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const QString difference = FirstDifference(decoded.pages[i], GreyOf(pages[i].bitmap));
        QVERIFY2(difference.isEmpty(), qPrintable(QString("page %1: ").arg(i + 1) + difference));
        const auto dpi = [](std::uint32_t perMetre) {
            return static_cast<std::uint32_t>(perMetre * 0.0254 + 0.5);
        };
        QCOMPARE(decoded.infos[i].x_dpi, dpi(pages[i].xPerMetre));
        QCOMPARE(decoded.infos[i].y_dpi, dpi(pages[i].yPerMetre));
        QCOMPARE(decoded.infos[i].grey_levels, 2u);
    }

    // jbig2dec, an independent decoder, reads our writer's first page the same way.
    const QString input = m_scratch.filePath("oracle.jb2");
    const QString output = m_scratch.filePath("oracle.pbm");
    QVERIFY(WriteFileBytes(input.toStdString(), data));
    QStringList arguments = {"-t", "pbm", "-o", output};
    if (!options.fileHeader) {
        arguments << "-e";
    }
    Bitmap oracle;
    const Tool ran = RunTool("jbig2dec", arguments << input, output, oracle);
    if (ran == Tool::Missing) {
        QSKIP("jbig2dec is not installed");
    }
    QVERIFY(ran == Tool::Ran);
    QVERIFY2(FirstDifference(oracle, GreyOf(pages[0].bitmap)).isEmpty(),
             qPrintable("jbig2dec: " + FirstDifference(oracle, GreyOf(pages[0].bitmap))));
}

void tst_JbigDecoders::jbig2TruncatedFilesFail() {
    // A cut anywhere before the last page is complete must not pass for a whole file.
    const Jbig2Pages pages = {{TextLikePage(120, 80, 21)}, {TextLikePage(90, 70, 22)}};
    for (const bool randomAccess : {false, true}) {
        Jbig2WriterOptions options;
        options.randomAccess = randomAccess;
        // An end-of-file segment after the last end-of-page may be lost without harm; the
        // random-access organisation needs it to end its headers.
        options.endOfFile = randomAccess;
        const Bytes whole = WriteJbig2(pages, options);
        QVERIFY(DecodeAll(whole).status == OSTREVINE_READER_OK);
        for (std::size_t length = 0; length < whole.size(); ++length) {
            const Decoded decoded = DecodeAll(Prefix(whole, length));
            QVERIFY2(decoded.status != OSTREVINE_READER_OK,
                     qPrintable(QString("cut at %1 of %2 bytes (%3) decoded as complete")
                                    .arg(length)
                                    .arg(whole.size())
                                    .arg(randomAccess ? "random access" : "sequential")));
            QVERIFY(!decoded.message.isEmpty());
        }
    }
}

void tst_JbigDecoders::jbig2Refusals_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<int>("status");
    const Bytes page = WriteJbig2({{TextLikePage(50, 40, 31)}});
    // Offsets in the writer's sequential file: file header 13 bytes, page information
    // segment header 11 bytes, then its width and height.
    QTest::newRow("page wider than a JPEG")
        << WriteJbig2({{Bitmap(70000, 1)}}) << int{OSTREVINE_READER_TOO_LARGE};
    Bytes tall = page;
    const std::uint32_t height = 70000;
    for (int i = 0; i < 4; ++i) {
        tall[13 + 11 + 4 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    QTest::newRow("page taller than a JPEG") << tall << int{OSTREVINE_READER_TOO_LARGE};
    QTest::newRow("12 adaptive pixels")
        << WithByteChanged(page, 71, 0x10) << int{OSTREVINE_READER_UNSUPPORTED};
    QTest::newRow("coloured regions")
        << WithByteChanged(page, 8, 0x09) << int{OSTREVINE_READER_UNSUPPORTED};
    Bytes noPage = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a, 0x03};
    noPage.insert(noPage.end(), {0, 0, 0, 0, 51, 0, 0, 0, 0, 0, 0});  // end of file only
    QTest::newRow("no page") << noPage << int{OSTREVINE_READER_CORRUPT};
    // A text region asking libjbig2dec to place 4294967295 symbols, which it would try.
    Bytes manySymbols = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a, 0x01, 0, 0, 0, 1};
    const Bytes pageInfo = {0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes textRegion(17, 0);
    textRegion[3] = textRegion[7] = 100;
    textRegion.insert(textRegion.end(), {0, 0, 0xff, 0xff, 0xff, 0xff, 0x12, 0x34, 0xff, 0xac});
    AppendJbig2Segment(manySymbols, 0, 48, 1, pageInfo);
    AppendJbig2Segment(manySymbols, 1, 6, 1, textRegion);
    AppendJbig2Segment(manySymbols, 2, 49, 1, {});
    QTest::newRow("text region with four thousand million symbols")
        << manySymbols << int{OSTREVINE_READER_TOO_LARGE};
    Jbig2Page shortData{TextLikePage(50, 40, 31)};
    shortData.codedBytesDropped = 20;
    QTest::newRow("coded data of a region ends early")
        << WriteJbig2({shortData}) << int{OSTREVINE_READER_TRUNCATED};
    QTest::newRow("more pages announced than present")
        << WithByteChanged(page, 12, 2) << int{OSTREVINE_READER_TRUNCATED};
    // A 4096 x 2048 generic region whose coded data is its end marker alone: the 1-bits fed
    // after it would decode to a pattern.
    Bytes fromNothing = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a, 0x01, 0, 0, 0, 1};
    const Bytes largePage = {0, 0, 0x10, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes generic(17, 0);
    generic[2] = 0x10;
    generic[6] = 0x08;
    generic.insert(generic.end(), {0, 3, 0xff, 0xfd, 0xff, 2, 0xfe, 0xfe, 0xfe, 0xff, 0xac});
    AppendJbig2Segment(fromNothing, 0, 48, 1, largePage);
    AppendJbig2Segment(fromNothing, 1, 38, 1, generic);
    AppendJbig2Segment(fromNothing, 2, 49, 1, {});
    QTest::newRow("a region made of nothing but its end marker")
        << fromNothing << int{OSTREVINE_READER_TRUNCATED};
}

void tst_JbigDecoders::jbig2Refusals() {
    QFETCH(Bytes, data);
    QFETCH(int, status);
    const Decoded decoded = DecodeAll(data);
    QVERIFY2(decoded.status == status,
             qPrintable(QString("status %1: %2").arg(decoded.status).arg(decoded.message)));
    QVERIFY(!decoded.message.isEmpty());
}

void tst_JbigDecoders::thirdPartyFilesMatchTheirReferences_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("references");
    QTest::addColumn<bool>("refused");
    REQUIRE_THIRD_PARTY_DATA(folder);
    for (const QString sub : {"jbig1", "jbig2", "jbig2/hard"}) {
        const QDir dir(folder + "/" + sub);
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            if (name.contains(".ref.")) {
                continue;
            }
            const QString stem = QFileInfo(name).completeBaseName();
            QStringList references;
            if (dir.exists(stem + ".ref.pbm")) {
                references << dir.filePath(stem + ".ref.pbm");
                for (int page = 2; dir.exists(QString("%1.ref.p%2.pbm").arg(stem).arg(page));
                     ++page) {
                    references << dir.filePath(QString("%1.ref.p%2.pbm").arg(stem).arg(page));
                }
            }
            // The ITU conformance streams TT1 to TT7 contradict the format where their text
            // regions and dictionaries meet (TT3 to TT7: a text region that refers to no
            // dictionary, export flags that do not decode; TT1 and TT2: coded data that ends
            // early): refused, never a wrong image.
            const bool refused = sub.endsWith("hard") && name.startsWith("t88-codeStream");
            if (!references.isEmpty()) {
                QTest::newRow(qPrintable(sub + "/" + name))
                    << dir.filePath(name) << references << refused;
            }
        }
    }
}

void tst_JbigDecoders::thirdPartyFilesMatchTheirReferences() {
    QFETCH(QString, input);
    QFETCH(QStringList, references);
    QFETCH(bool, refused);
    const Decoded decoded = DecodeAll(ReadFileBytes(input.toStdString()));
    if (refused) {
        QVERIFY2(decoded.status < 0 && decoded.status != OSTREVINE_READER_BAD_CALL,
                 qPrintable(QString("status %1").arg(decoded.status)));
        QVERIFY(!decoded.message.isEmpty());
        return;
    }
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    QCOMPARE(decoded.pages.size(), std::size_t(references.size()));
    for (qsizetype i = 0; i < references.size(); ++i) {
        Bitmap reference;
        unsigned max = 0;
        QVERIFY(LoadPnm(references[i].toStdString(), reference, max));
        const QString difference =
            FirstDifference(decoded.pages[static_cast<std::size_t>(i)], GreyOf(reference));
        if (!difference.isEmpty()) {
            // Left for a human to look at.
            SavePgm(decoded.pages[static_cast<std::size_t>(i)], 255,
                    m_scratch.filePath(QFileInfo(references[i]).fileName() + ".actual.pgm")
                        .toStdString());
        }
        QVERIFY2(difference.isEmpty(), qPrintable(QString("page %1: ").arg(i + 1) + difference));
    }
}

void tst_JbigDecoders::thirdPartyEmbeddedStreamWithGlobals() {
    REQUIRE_THIRD_PARTY_DATA(folder);
    const std::string embedded = (folder + "/jbig2/embedded/").toStdString();
    const Bytes stream = ReadFileBytes(embedded + "21.jb2");
    QCOMPARE(JbigReader::Probe(stream),
             unsigned{OSTREVINE_PROBE_MATCH | OSTREVINE_PROBE_WANTS_GLOBALS});
    const Decoded decoded = DecodeAll(stream, ReadFileBytes(embedded + "21.glob"));
    QVERIFY2(decoded.status == OSTREVINE_READER_OK, qPrintable(decoded.message));
    Bitmap reference;
    unsigned max = 0;
    QVERIFY(LoadPnm(embedded + "21.ref.pbm", reference, max));
    QCOMPARE(decoded.pages.size(), std::size_t{1});
    QVERIFY2(FirstDifference(decoded.pages[0], GreyOf(reference)).isEmpty(),
             qPrintable(FirstDifference(decoded.pages[0], GreyOf(reference))));

    // Without its globals the text has no symbols: refused, not a blank page.
    QVERIFY(DecodeAll(stream).status != OSTREVINE_READER_OK);
}

void tst_JbigDecoders::thirdPartyDamagedFilesFailCleanly_data() {
    QTest::addColumn<QString>("input");
    REQUIRE_THIRD_PARTY_DATA(folder);
    // Inputs without reference are damaged or hostile; those under hard/ are valid (or refused
    // above). Each must decode or be refused with a message: no crash, hang or runaway
    // allocation (the sanitizers watch).
    for (const QString sub : {"jbig2", "jbig2/hard"}) {
        const QDir dir(folder + "/" + sub);
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            const QString stem = QFileInfo(name).completeBaseName();
            if (!name.contains(".ref.") &&
                (sub.endsWith("hard") || !dir.exists(stem + ".ref.pbm"))) {
                QTest::newRow(qPrintable(sub + "/" + name)) << dir.filePath(name);
            }
        }
    }
}

void tst_JbigDecoders::thirdPartyDamagedFilesFailCleanly() {
    QFETCH(QString, input);
    const Decoded decoded = DecodeAll(ReadFileBytes(input.toStdString()));
    if (decoded.status != OSTREVINE_READER_OK) {
        QVERIFY(decoded.status < 0 && decoded.status != OSTREVINE_READER_BAD_CALL);
        QVERIFY(!decoded.message.isEmpty());
    } else {
        QVERIFY(!decoded.pages.empty());
    }
}

QTEST_GUILESS_MAIN(tst_JbigDecoders)
#include "tst_jbigdecoders.moc"
