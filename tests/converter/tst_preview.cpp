// SPDX-License-Identifier: AGPL-3.0-or-later
// ostrevine-convert --preview as the window runs it: the picture of one page scaled to fit, what
// the file is, and a refusal's reason with nothing on standard output.
#include "converter/conversion.h"
#include "converter/exitcodes.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig1encoder.h"
#include "tests/converter/support/jbig2writer.h"
#include "tests/converter/support/pdfwriter.h"
#include "tests/converter/testfiles.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Bytes = std::vector<std::uint8_t>;
using Fields = QMap<QString, QString>;
// Writes the input a row needs into the folder and gives its path.
using InputSetup = std::function<QString(const QString& folder)>;
// Declaring these types as metatypes lets QTest data columns hold them and QFETCH take them back
// out, so each row can carry its own expected picture and its own way of writing its input.
Q_DECLARE_METATYPE(Bitmap)
Q_DECLARE_METATYPE(InputSetup)

namespace {

// The outcome of one converter run. exitCode stays -1 when the process timed out or did not exit
// normally, so a comparison with any real exit code then fails.
struct Preview {
    int exitCode = -1;
    QByteArray output;
    QString error;
    Fields fields;  // the "# key: value" lines of the picture's header
    // Decoded from the whole of standard output; null when Qt cannot read that output as a PGM.
    QImage image;
};

// Starts the converter from OSTREVINE_BIN_DIR and waits up to 120000 ms. On a timeout or crash it
// kills the process and returns the default Preview, so no output or fields are read from a broken
// run.
Preview RunPreview(const QStringList& arguments) {
    QProcess process;
    process.start(qEnvironmentVariable("OSTREVINE_BIN_DIR") + "/ostrevine-convert", arguments);
    Preview preview;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        // Waits for the killed process to end before the QProcess goes out of scope.
        process.waitForFinished();
        return preview;
    }
    preview.exitCode = process.exitCode();
    preview.output = process.readAllStandardOutput();
    preview.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // Only the header is scanned. The "P5" magic line is skipped, each "# " line becomes a field,
    // and the first other line, normally the size line, stops the loop before the binary pixels.
    // Example: "P5", "# format: JBIG1", "16 12" yields one field and stops at "16 12".
    for (const QByteArray& line : preview.output.split('\n')) {
        if (line.startsWith("# ")) {
            const qsizetype colon = line.indexOf(": ");
            // The key lies between "# " and the first ": ", and the value is the rest of the line.
            // QMap::insert replaces, so a repeated key keeps its last value.
            preview.fields.insert(QString::fromUtf8(line.mid(2, colon - 2)),
                                  QString::fromUtf8(line.mid(colon + 2)));
        } else if (!line.startsWith("P5")) {
            break;
        }
    }
    preview.image = QImage::fromData(preview.output, "PGM");
    return preview;
}

// Gives an empty string when the write fails, which the callers' QVERIFY(!input.isEmpty()) turns
// into a test failure.
QString WriteInput(const QString& folder, const QString& name, const Bytes& bytes) {
    const QString path = folder + "/" + name;
    return WriteFileBytes(path.toStdString(), bytes) ? path : QString();
}

// What a preview of grey must show: each pixel the rounded mean of its block, the blocks
// splitting the page at x * width / outWidth and y * height / outHeight.
Bitmap BlockMeans(const Bitmap& grey, std::uint32_t outWidth, std::uint32_t outHeight) {
    Bitmap out(outWidth, outHeight);
    for (std::uint32_t oy = 0; oy < outHeight; ++oy) {
        // The 64-bit product keeps oy * height from overflowing. With height 3508 and outHeight
        // 471, rows split at 0, 7, 14, …, so blocks are 7 or 8 rows high.
        const std::uint64_t y0 = std::uint64_t{oy} * grey.height / outHeight;
        const std::uint64_t y1 = std::uint64_t{oy + 1} * grey.height / outHeight;
        for (std::uint32_t ox = 0; ox < outWidth; ++ox) {
            const std::uint64_t x0 = std::uint64_t{ox} * grey.width / outWidth;
            const std::uint64_t x1 = std::uint64_t{ox + 1} * grey.width / outWidth;
            std::uint64_t sum = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                for (std::uint64_t x = x0; x < x1; ++x) {
                    sum += grey.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                }
            }
            // The count cannot be zero while outWidth <= width and outHeight <= height, because
            // every block then spans at least one pixel each way.
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            // Adding count / 2 rounds halves up. A sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
            out.at(ox, oy) = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return out;
}

// 600 dots per inch expressed per metre, 600 / 0.0254 ≈ 23622. The JBIG2 rows expect this to be
// reported as "600 x 600 dpi".
constexpr std::uint32_t k600DpiPerMetre = 23622;

}  // namespace

// Runs the converter as a separate process for every row, so each check covers argument parsing,
// decoding and the PGM written to standard output together.
class tst_Preview : public QObject {
    Q_OBJECT

private slots:
    void content_data();
    void content();
    void refusals_data();
    void refusals();
    void boundedOutput();

private:
    // A single folder shared by every row and slot, removed when the test object is destroyed.
    // Each row writes its own file name, and the globals refusal relies on no scan.sym, scan.glob
    // or scan.jb2g being present in it.
    QTemporaryDir m_folder;
};

void tst_Preview::content_data() {
    QTest::addColumn<InputSetup>("setup");
    QTest::addColumn<QStringList>("options");  // before the input
    QTest::addColumn<Bitmap>("expected");      // the picture; empty: not compared
    QTest::addColumn<Fields>("fields");

    // A 64 x 48 page in a 16 x 16 box keeps its proportions: the width limits the scale to a
    // quarter, so the output is 16 x 12 and every pixel is the mean of a 4 x 4 block.
    const Bitmap page = TextLikePage(64, 48, 1);
    QTest::newRow("JBIG1 scaled down four times")
        << InputSetup([page](const QString& folder) {
               return WriteInput(folder, "a.jbg", EncodeJbig1(page));
           })
        << QStringList{"--preview", "16", "16"} << BlockMeans(GreyOf(page), 16, 12)
        << Fields{{"format", "JBIG1"},
                  {"planes", "1"},
                  {"pages", "1"},
                  {"page", "1"},
                  {"width", "64"},
                  {"height", "48"},
                  {"resolution", "not stated"},
                  {"coding",
                   "arithmetic, three-line template, typical prediction, 1 layer, adaptive "
                   "template pixel, stripes of 2 lines"}};

    // An A4 page at 300 dpi, blocks of unequal size: the rows arrive in bands that end
    // anywhere inside a block.
    const Bitmap a4 = TextLikePage(2480, 3508, 7);
    Jbig1Settings progressive;
    progressive.layers = 3;
    // In a 333 x 777 box the width limits the scale. 3508 * 333 / 2480 ≈ 471.03 gives 471 rows,
    // and blocks are 7 or 8 pixels each way because 2480 / 333 ≈ 7.45.
    QTest::newRow("JBIG1 A4 with layers, uneven blocks")
        << InputSetup([a4, progressive](const QString& folder) {
               return WriteInput(folder, "a4.jbg", EncodeJbig1(a4, progressive));
           })
        << QStringList{"--preview", "333", "777"} << BlockMeans(GreyOf(a4), 333, 471)
        << Fields{{"format", "JBIG1"}, {"width", "2480"}, {"height", "3508"}};

    const Bitmap values = GreyPattern(40, 30, 8, 3);
    Jbig1Settings grey;
    grey.planes = 8;
    // The expected picture is the input itself, since a 40 x 30 page already fits an 800 x 600 box
    // and is left at its own size.
    QTest::newRow("JBIG1 eight planes, smaller than asked: not enlarged")
        << InputSetup([values, grey](const QString& folder) {
               return WriteInput(folder, "grey.jbg", EncodeJbig1(values, grey));
           })
        << QStringList{"--preview", "800", "600"} << values
        << Fields{{"format", "JBIG1"}, {"planes", "8"}, {"width", "40"}, {"height", "30"}};

    // The pages are 90, 91 and 92 pixels wide, so the "width" field shows which page was decoded.
    // All of them fit the 200 x 200 boxes used below, so they are expected unscaled.
    std::vector<Jbig2Page> pages(3);
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
        pages[i].bitmap = TextLikePage(90 + i, 70, 10 + i);
        pages[i].xPerMetre = pages[i].yPerMetre = k600DpiPerMetre;
    }
    QTest::newRow("JBIG2 page 2 of 3")
        << InputSetup([pages](const QString& folder) {
               return WriteInput(folder, "three.jb2", WriteJbig2(pages));
           })
        << QStringList{"--preview", "200", "200", "--page", "2"} << GreyOf(pages[1].bitmap)
        << Fields{{"format", "JBIG2"},
                  {"organisation", "sequential"},
                  {"coding", "generic region (arithmetic, template 0)"},
                  {"planes", "1"},
                  {"pages", "3"},
                  {"page", "2"},
                  {"width", "91"},
                  {"resolution", "600 x 600 dpi"}};

    Jbig2WriterOptions randomAccess;
    randomAccess.randomAccess = true;
    // --page comes before --preview here, checking that the order of the two options does not
    // change the result.
    QTest::newRow("JBIG2 random access, last page")
        << InputSetup([pages, randomAccess](const QString& folder) {
               return WriteInput(folder, "ra.jb2", WriteJbig2(pages, randomAccess));
           })
        << QStringList{"--page", "3", "--preview", "200", "200"} << GreyOf(pages[2].bitmap)
        << Fields{{"organisation", "random-access"}, {"page", "3"}, {"width", "92"}};

    Jbig2WriterOptions headerless;
    headerless.fileHeader = false;
    QTest::newRow("JBIG2 stream without file header")
        << InputSetup([pages, headerless](const QString& folder) {
               return WriteInput(folder, "s.0000", WriteJbig2({pages[0]}, headerless));
           })
        << QStringList{"--preview", "200", "200"} << GreyOf(pages[0].bitmap)
        << Fields{{"format", "JBIG2"},
                  {"organisation", "stream without file header (global segments beside it)"}};

    // A symbol dictionary and a text region, so that the coding names both.
    Bitmap glyph(5, 6);
    // Sets one pixel per row at x = y % 5, which gives columns 0, 1, 2, 3, 4 and then 0 again on
    // the sixth row.
    for (std::uint32_t y = 0; y < 6; ++y) {
        glyph.at(y % 5, y) = 1;
    }
    // The expected Bitmap is empty (width 0), so only the coding field is compared. Three copies
    // of the glyph go onto a 30 x 20 page: one at its default place, one at x 12 and one at (20,
    // 10).
    QTest::newRow("JBIG2 symbols and a text region")
        << InputSetup([glyph](const QString& folder) {
               Jbig2Make::Stream stream;
               stream.pageInformation(30, 20);
               const std::uint32_t dictionary = stream.symbolDictionary({glyph});
               std::vector<Jbig2Make::TextInstance> placed(3);
               placed[1].x = 12;
               placed[2].x = 20;
               placed[2].y = 10;
               stream.text(Jbig2Make::kImmediateText, {}, 30, 20, {glyph}, placed, {},
                           {dictionary});
               stream.endOfPage();
               stream.endOfFile();
               return WriteInput(folder, "text.jb2", stream.bytes());
           })
        << QStringList{"--preview", "30", "20"} << Bitmap()
        << Fields{{"coding", "symbol dictionary (arithmetic); text region (arithmetic)"}};

    // A PDF is read as a conversion reads it: its JBIG2 images are the pages.
    const EmbeddedPage generic = GenericEmbeddedPage(90, 40, 81);
    const EmbeddedPage text = TextEmbeddedPage(3, 4);
    // --page 2 selects the text image. The fields give its page as 120 x 48, which fits the 500 x
    // 500 box, so it is expected unscaled.
    QTest::newRow("PDF, the second image with its globals")
        << InputSetup([generic, text](const QString& folder) {
               return WriteInput(
                   folder, "scan.pdf",
                   WritePdf(
                       {{text.globals}, {ImageOf(generic), ImageOf(text, 0)}, {{{0}}, {{1}}}}));
           })
        << QStringList{"--preview", "500", "500", "--page", "2"} << GreyOf(text.bitmap)
        << Fields{{"format", "PDF"},
                  {"organisation", "JBIG2 images, one a page"},
                  {"coding", "text region (arithmetic)"},
                  {"pages", "2"},
                  {"page", "2"},
                  {"width", "120"},
                  {"height", "48"}};

    // A page far wider than high keeps at least one row.
    const Bitmap strip = TextLikePage(1000, 3, 4);
    // Fitting 1000 x 3 into 100 x 100 divides by 10, and 3 / 10 would leave no rows. The expected
    // picture keeps one row, each pixel the mean of a 10 x 3 block.
    QTest::newRow("a thin strip keeps one row") << InputSetup([strip](const QString& folder) {
        return WriteInput(folder, "strip.jbg", EncodeJbig1(strip));
    }) << QStringList{"--preview", "100", "100"} << BlockMeans(GreyOf(strip), 100, 1)
                                                << Fields{{"width", "1000"}, {"height", "3"}};
}

void tst_Preview::content() {
    QFETCH(InputSetup, setup);
    QFETCH(QStringList, options);
    QFETCH(Bitmap, expected);
    QFETCH(Fields, fields);
    // The setup writes its input into the shared folder and returns the path that is handed to the
    // converter.
    const QString input = setup(m_folder.path());
    QVERIFY(!input.isEmpty());

    // The "--" ends the options, so the input path is never read as an option.
    const Preview preview = RunPreview(options + QStringList{"--", input});
    QVERIFY2(preview.exitCode == ConverterExit::Success, qPrintable(preview.error));
    QVERIFY(preview.error.isEmpty());
    QVERIFY2(!preview.image.isNull(), "the output is not a PGM that Qt reads");
    // Only the listed fields are checked, and extra header fields are ignored. An absent key
    // compares as "(missing)", which makes the failure message readable.
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        QCOMPARE(preview.fields.value(field.key(), "(missing)"), field.value());
    }
    // A width of 0 marks a row whose picture is not compared.
    if (expected.width != 0) {
        // FirstDifference provides the failure message when the pictures differ.
        const Bitmap actual = BitmapOfImage(preview.image);
        QVERIFY2(actual == expected, qPrintable(FirstDifference(actual, expected)));
    }
}

void tst_Preview::refusals_data() {
    QTest::addColumn<InputSetup>("setup");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");  // the text after "INPUT: ", or the whole usage line

    // The name and bytes are copied into each setup, so every row writes its own data when it
    // runs.
    const auto file = [](const QString& name, const Bytes& bytes) {
        return InputSetup(
            [name, bytes](const QString& folder) { return WriteInput(folder, name, bytes); });
    };
    const QStringList fit = {"--preview", "100", "100"};
    // A valid one-page file, reused by the usage rows so that only their arguments are at fault.
    const Bytes one = EncodeJbig1(TextLikePage(40, 30, 2));

    QTest::newRow("not a JBIG image")
        << file("notes.jbg", {'h', 'e', 'l', 'l', 'o', '\n'}) << fit
        << int(ConverterExit::DataRejected) << QString(kNotJbigReason);
    // Returns a path in the folder without writing anything there, so the returned path is never
    // empty and the file is absent.
    QTest::newRow("missing file") << InputSetup([](const QString& folder) {
        return folder + "/absent.jbg";
    }) << fit << int(ConverterExit::InputUnreadable)
                                  << "the file does not exist";
    // Hands the converter the shared folder itself as its input.
    QTest::newRow("a folder") << InputSetup([](const QString& folder) { return folder; }) << fit
                              << int(ConverterExit::InputUnreadable)
                              << "this is a folder, not a file";
    QTest::newRow("page beyond the last")
        << file("one.jbg", one) << QStringList{"--preview", "100", "100", "--page", "2"}
        << int(ConverterExit::DataRejected) << "page 2 was asked for; the file holds 1 page";

    Jbig2Page cut;
    cut.bitmap = TextLikePage(64, 64, 5);
    cut.codedBytesDropped = 40;
    QTest::newRow("JBIG2 region cut short")
        << file("cut.jb2", WriteJbig2({cut})) << fit << int(ConverterExit::DataRejected)
        << "the JBIG2 file is incomplete: the coded data of a generic region ends before the "
           "data does";
    // A few hundred bytes that ask for a 65500 x 65500 page: refused by the limits at once.
    QTest::newRow("hostile page size")
        << file("huge.jb2", Jbig2Make::HostileGenericRegion()) << fit
        << int(ConverterExit::DataRejected)
        << "page 1 of 65500 x 65500 pixels exceeds the converter's limit of 536870912 pixels "
           "(segment 0)";
    // Its symbols are in a stream of their own, which is not beside it.
    const EmbeddedPage textPage = TextEmbeddedPage(3, 4);
    QTest::newRow("stream without its globals file")
        << file("scan.0000", textPage.page) << fit << int(ConverterExit::DataRejected)
        << "the JBIG2 stream's global segments are missing: segment 2 refers to segment 0, "
           "which is not in the stream; no globals file beside it (looked for scan.sym, "
           "scan.glob, scan.jb2g)";
    QTest::newRow("PDF without JBIG2 images")
        << file("empty.pdf", WritePdf({{}, {}, {{}}})) << fit << int(ConverterExit::DataRejected)
        << "no JBIG2 images in this PDF";

    // A usage refusal is the whole stderr line: the program name, the reason and a pointer to
    // --help.
    const auto usage = [](const QString& text) {
        return "ostrevine-convert: " + text + " (see ostrevine-convert --help)";
    };
    const QString sizes = "--preview needs a width and a height, whole numbers from 1 to 4096";
    QTest::newRow("zero width") << file("z.jbg", one) << QStringList{"--preview", "0", "10"}
                                << int(ConverterExit::Usage) << usage(sizes);
    QTest::newRow("side beyond 4096")
        << file("b.jbg", one) << QStringList{"--preview", "4097", "10"} << int(ConverterExit::Usage)
        << usage(sizes);
    QTest::newRow("height missing") << file("h.jbg", one) << QStringList{"--preview", "10"}
                                    << int(ConverterExit::Usage) << usage(sizes);
    QTest::newRow("page 0") << file("p.jbg", one)
                            << QStringList{"--preview", "9", "9", "--page", "0"}
                            << int(ConverterExit::Usage)
                            << usage("--page needs a page number from 1 to 10000");
    QTest::newRow("an option of the conversion")
        << file("q.jbg", one) << QStringList{"--preview", "9", "9", "-q", "80"}
        << int(ConverterExit::Usage)
        << usage("unknown option -q (a preview takes --page and the input)");
}

void tst_Preview::refusals() {
    QFETCH(InputSetup, setup);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    const QString input = setup(m_folder.path());
    QVERIFY(!input.isEmpty());

    const Preview preview = RunPreview(options + QStringList{"--", input});
    QCOMPARE(preview.exitCode, exitCode);
    // Both kinds of refusal must leave standard output empty, so nothing is taken for a picture.
    QVERIFY2(preview.output.isEmpty(), "a refused preview writes nothing on standard output");
    // Usage errors are compared as the whole line. Refusals of the input are prefixed with the
    // program name and the input path exactly as it was passed.
    if (exitCode == ConverterExit::Usage) {
        QCOMPARE(preview.error, reason);
    } else {
        QCOMPARE(preview.error, "ostrevine-convert: " + input + ": " + reason);
    }
}

// However large the page and whatever is asked, the picture stays within the largest side.
void tst_Preview::boundedOutput() {
    // A 5000 x 60 page in a 4096 x 4096 box is limited by its width. 60 * 4096 / 5000 ≈ 49.15
    // gives the 49 rows checked below.
    const Bitmap page = TextLikePage(5000, 60, 9);
    const QString input = WriteInput(m_folder.path(), "wide.jbg", EncodeJbig1(page));
    // Without "--" the path is taken as the positional input.
    const Preview preview = RunPreview({"--preview", "4096", "4096", input});
    QCOMPARE(preview.exitCode, int(ConverterExit::Success));
    QCOMPARE(preview.image.size(), QSize(4096, 49));
    // Bounds the output at one byte per pixel of the largest picture plus 4096 bytes for the
    // header.
    QVERIFY(preview.output.size() < 4096 * 4096 + 4096);
}

// Runs the slots under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(tst_Preview)
#include "tst_preview.moc"
