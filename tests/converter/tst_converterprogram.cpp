// SPDX-License-Identifier: AGPL-3.0-or-later
// ostrevine-convert as its callers see it: the command line, the JPEG files it writes, the
// files it refuses to touch, its exit codes and its one line on stderr. The program runs as a
// separate process from the build tree, its plug-in beside it.
#include "converter/conversion.h"
#include "converter/exitcodes.h"
#include "converter/jpegwriter.h"
#include "converter/options.h"
#include "converter/outputfile.h"
#include "converter/paths.h"
#include "converter/shownname.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig1encoder.h"
#include "tests/converter/support/jbig2writer.h"
#include "tests/converter/support/jpegreader.h"
#include "tests/converter/support/pdfwriter.h"
#include "tests/converter/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using Bytes = std::vector<std::uint8_t>;
// Lets QTest data columns and QFETCH carry byte vectors, bitmaps, setup functions, PDF
// descriptions and page lists. Each type passed to addColumn in the data functions below needs
// such a declaration, or the columns will not compile.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Bitmap)
// Makes what a row needs at the input's path; false when that failed.
using InputSetup = std::function<bool(const QString& input)>;
// The setup is stored in the row and run later by the test, because the input's path lies in the
// temporary folder that init makes anew for each row. Such a folder does not exist yet while the
// data function runs.
Q_DECLARE_METATYPE(InputSetup)
Q_DECLARE_METATYPE(PdfFile)
using Pages = std::vector<Bitmap>;
Q_DECLARE_METATYPE(Pages)

namespace {

// What a finished converter run left behind. The exit code stays -1 when the process timed out or
// crashed, so any comparison with a real exit code fails. Standard error is split at newlines with
// empty parts dropped, so one message that ends in a newline counts as one line.
struct Run {
    int exitCode = -1;
    QString standardOutput;
    QStringList errorLines;
};

// The converter in the build tree, in the folder named by the environment variable. The plug-in
// and the PDF module are looked up in that same folder by the tests that copy them.
QString ConverterPath() {
    return qEnvironmentVariable("OSTREVINE_BIN_DIR") + "/ostrevine-convert";
}

// Runs a program to its end and collects its exit code, standard output and standard error lines.
// inChild runs in the forked child before the program starts, so the resource limits and signal
// settings it makes bind that program alone and not the test. The default bound is 120 seconds.
Run RunProgram(const QString& program, const QStringList& arguments,
               const std::function<void()>& inChild = {}, int timeoutMs = 120000) {
    QProcess process;
    if (inChild) {
        process.setChildProcessModifier(inChild);
    }
    process.start(program, arguments);
    Run run;
    // waitForFinished returns false on timeout, and a process killed by a signal ends with
    // CrashExit. Both leave the Run at exit code -1 instead of reading a code that means nothing.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        // Kill, then wait, so that the QProcess is not destroyed while its process still runs. The
        // stderr text is logged to help tell a hang from a crash.
        process.kill();
        process.waitForFinished();
        qWarning() << "did not end normally:" << process.readAllStandardError();
        return run;
    }
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.errorLines =
        QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// The converter itself, with the same child hook and timeout as RunProgram.
Run Convert(const QStringList& arguments, const std::function<void()>& inChild = {},
            int timeoutMs = 120000) {
    return RunProgram(ConverterPath(), arguments, inChild, timeoutMs);
}

// The converter with its list of inputs on standard input.
Run ConvertWithInput(const QStringList& arguments, const QByteArray& input) {
    // Unlike Convert, this takes no child hook and logs nothing when the run does not end
    // normally. The Run still comes back with exit code -1 in that case.
    QProcess process;
    process.start(ConverterPath(), arguments);
    // The whole list is written at once. Closing the write channel after it gives the converter
    // end of file. Without that, a reader of "-" or of jobs would wait for more input until the
    // timeout.
    process.write(input);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    run.errorLines =
        QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// A JBIG1 header (and a stripe end) declaring an image of that size: a file of 26 bytes.
Bytes Jbig1Claim(std::uint32_t width, std::uint32_t height, std::uint8_t planes) {
    Bytes data = {0, 0, planes, 0};
    for (const std::uint32_t value : {width, height, height}) {
        // Each value goes out high byte first. Width 12000 is 0x00002EE0, so it becomes the bytes
        // 00 00 2E E0.
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    const Bytes rest = {0, 0, 3, 0, 0, 0, 0, 0, 0xff, 0x02};
    data.insert(data.end(), rest.begin(), rest.end());
    return data;
}

// The converter and its plug-in in tools as the window program puts them there, without the
// PDF module.
bool PlaceToolsAsTheWindowDoes(const QString& tools) {
    // The converter is copied as nconvert.exe and the plug-in as PlugIns/Xjbig.dll. No
    // ostrevine-pdf.so is placed, so a PDF finds no module unless the caller puts one there. The
    // && chain stops at the first copy that fails. QFile::copy also fails when the destination
    // already exists.
    return QDir().mkpath(tools + "/PlugIns") &&
           QFile::copy(ConverterPath(), tools + "/nconvert.exe") &&
           QFile::copy(qEnvironmentVariable("OSTREVINE_BIN_DIR") + "/PlugIns/ostrevine-jbig.so",
                       tools + "/PlugIns/Xjbig.dll");
}

// The command line the window program builds.
QStringList ContractArguments(const QString& output, const QString& input, int quality = 85) {
    // The order that program uses: quality, output format, true colour, output, input. True colour
    // is always on here, and the quality defaults to 85.
    return {"-q", QString::number(quality), "-out", "jpeg", "-truecolors", "-o", output, input};
}

bool Write(const QString& path, const Bytes& bytes) {
    // Writes the bytes to the path through the test support's file writer and reports whether that
    // worked.
    return WriteFileBytes(path.toStdString(), bytes);
}

QStringList Listing(const QString& folder) {
    // Hidden entries are listed so that a leftover dot-file from an output being written shows up
    // in comparisons. Names are sorted, so the expected lists are written in that order, with
    // "doc-2.jpg" before "doc.jpg". The entries . and .. are left out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The largest difference between the decoded JPEG and the grey the source stands for.
int LargestDifference(const Bitmap& jpegGrey, const Bitmap& expected) {
    // A size mismatch gives 256, one more than any two bytes can differ by (255). Every bound the
    // tests use therefore fails on it. Equal sizes also mean the two pixel vectors have the same
    // length for the loop.
    if (jpegGrey.width != expected.width || jpegGrey.height != expected.height) {
        return 256;
    }
    int largest = 0;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        // Both sides are widened to int before subtracting, so 10 - 250 gives -240 and an absolute
        // value of 240 instead of wrapping around as an unsigned byte.
        largest = std::max(largest, std::abs(int{jpegGrey.pixels[i]} - int{expected.pixels[i]}));
    }
    return largest;
}

// An 8-bit grey image without JBIG2, as a page of photographs has.
PdfImage GreyImage() {
    // 16 x 8 pixels, all 0x80, with the filter cleared, so the PDF carries an image with no JBIG2
    // in it. Tests use it for a page that must be skipped, or for a PDF that must be reported as
    // holding no JBIG2 images. The data holds 16 * 8 = 128 samples.
    PdfImage image;
    image.width = 16;
    image.height = 8;
    image.filter.clear();
    image.data.assign(16 * 8, 0x80);
    return image;
}

Bitmap Inverted(Bitmap bitmap) {
    for (std::uint8_t& pixel : bitmap.pixels) {
        // 0 becomes 1 and every other value becomes 0, in the bilevel convention where 1 is black.
        // It gives the page a viewer shows for /Decode [1 0].
        pixel = pixel != 0 ? 0 : 1;
    }
    return bitmap;
}

// The decoded JPEG's pixels as black (1, darker than mid-grey) and white.
Bitmap Bilevel(const Bitmap& grey) {
    Bitmap bilevel(grey.width, grey.height);
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
        // Threshold at mid-grey: a decoded 6 becomes 1 (black), a decoded 250 becomes 0. A JPEG's
        // small errors around pure black or white stay on the right side of 128, so exact
        // comparison with a bilevel reference works.
        bilevel.pixels[i] = grey.pixels[i] < 128 ? 1 : 0;
    }
    return bilevel;
}

QString Qpdf() {
    // Empty when qpdf is not on the PATH; the encrypted-PDF test then skips.
    return QStandardPaths::findExecutable("qpdf");
}

// A JPEG of grey rows made the plain way: three-byte RGB rows through libjpeg's own colour
// conversion and subsampling, or grey rows.
Bytes ReferenceJpeg(const Bitmap& grey, int quality, bool rgb) {
    // jpeg_mem_dest allocates the output buffer itself and sets size. The bytes are copied out and
    // the buffer released with std::free once compression is finished.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = grey.width;
    cinfo.image_height = grey.height;
    cinfo.input_components = rgb ? 3 : 1;
    cinfo.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    // jpeg_set_defaults picks the JPEG colour space and its components from in_color_space. It
    // must therefore follow the two assignments above. jpeg_set_quality comes after it, with
    // force_baseline TRUE.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Sized for three bytes per pixel in both modes. Grey rows use only the first width bytes of
    // it.
    std::vector<JSAMPLE> row(std::size_t{grey.width} * 3);
    for (std::uint32_t y = 0; y < grey.height; ++y) {
        for (std::uint32_t x = 0; x < grey.width; ++x) {
            if (rgb) {
                // The same grey goes into R, G and B. libjpeg's own RGB to YCbCr conversion and
                // default chroma subsampling then make the reference that the writer's true colour
                // must match byte for byte.
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey.at(x, y);
            } else {
                row[x] = grey.at(x, y);
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Text with its NUL bytes.
template <std::size_t N>
QByteArray Raw(const char (&text)[N]) {
    // N counts the literal's closing NUL, so N - 1 keeps every byte up to it, the embedded NULs
    // too. A QByteArray built from a plain char pointer would stop at the first NUL. Raw("a\0b")
    // has N = 4 and gives 3 bytes.
    return QByteArray(text, static_cast<qsizetype>(N - 1));
}

const Bitmap& SmallPage() {
    // Built on first use and then shared by every row that needs it. 301 and 203 are multiples of
    // neither 8 nor 16, so this page has partial blocks on both edges.
    static const Bitmap page = TextLikePage(301, 203, 41);
    return page;
}

// Rows of a black and white bitmap packed as the JBIG reader gives them: 1 black, the first
// pixel in the high bit. The bits past the width are a mix of 0 and 1: the writer pads the
// edge from the last pixel and must not read them.
Bytes PackedRows(const Bitmap& grey) {
    // Grey 0 (black) becomes bit 1, as the reader hands black to the writer.
    Bitmap bilevel = grey;
    for (std::uint8_t& pixel : bilevel.pixels) {
        pixel = pixel == 0 ? 1 : 0;
    }
    Bytes packed = PackBits(bilevel);
    // Only when the width leaves a partial last byte. For width 301: rest = 5, rowBytes = 38, the
    // mask is 0xff >> 5 = 0x07, and past = 0x5a & 0x07 = 0x02. Of the three unused low bits only
    // the middle one is set, and OR-ing it in leaves the five pixel bits alone.
    if (const std::uint32_t rest = grey.width % 8) {
        const std::size_t rowBytes = (std::size_t{grey.width} + 7) / 8;
        const auto past = static_cast<std::uint8_t>(0x5au & (0xffu >> rest));
        for (std::uint32_t y = 0; y < grey.height; ++y) {
            packed[y * rowBytes + rowBytes - 1] |= past;
        }
    }
    return packed;
}

bool IsBlackAndWhite(const Bitmap& grey) {
    // Only exact 0 and 255 count. This decides whether an image can also be fed to the writer as
    // packed rows.
    return std::all_of(grey.pixels.begin(), grey.pixels.end(),
                       [](std::uint8_t v) { return v == 0 || v == 255; });
}

// The writer's file for grey, in memory, from grey rows or packed ones; empty when it failed.
Bytes WriterJpeg(const Bitmap& grey, int quality, bool trueColour, bool libraryCoder,
                 bool packed = false) {
    // open_memstream gives a FILE that writes into a growing heap buffer. buffer and size become
    // final only at fflush or fclose.
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    if (file == nullptr) {
        return {};
    }
    JpegWriter writer;
    writer.useLibraryCoder(libraryCoder);
    JpegWriter::Settings settings;
    settings.width = grey.width;
    settings.height = grey.height;
    settings.trueColour = trueColour;
    settings.quality = quality;
    settings.packedRows = packed;
    // The writer pulls rows through the callback below. source is either the grey bytes (width
    // bytes a row) or the packed bits ((width + 7) / 8 bytes a row). For width 301 that is 301 or
    // 38 bytes.
    const Bytes source = packed ? PackedRows(grey) : grey.pixels;
    const std::size_t rowBytes = packed ? (std::size_t{grey.width} + 7) / 8 : grey.width;
    std::uint32_t row = 0;
    const bool written = writer.write(
        file, settings, [&](std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
            // row is shared across calls, so each call continues where the last one stopped. Every
            // row is copied to stride steps inside the writer's buffer, whatever count it asks
            // for.
            for (std::uint32_t i = 0; i < count; ++i, ++row) {
                std::memcpy(rows + i * stride, source.data() + row * rowBytes, rowBytes);
            }
            return true;
        });
    // Closed before the bytes are read, because the buffer and size are final only then. A failed
    // write still frees the buffer and returns nothing.
    std::fclose(file);
    Bytes out;
    if (written) {
        out.assign(buffer, buffer + size);
    }
    std::free(buffer);
    return out;
}

Bitmap Stripes(std::uint32_t width, std::uint32_t height, std::uint32_t across,
               std::uint32_t down) {
    Bitmap grey(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Columns alternate every across pixels and rows every down pixels; 0 turns a
            // direction off. The XOR makes checks when both are set. With across = down = 3, pixel
            // (3, 0) is dark (0), and pixel (3, 3) is dark twice and so white (255).
            const bool dark =
                (across != 0 && x / across % 2 == 1) ^ (down != 0 && y / down % 2 == 1);
            grey.at(x, y) = dark ? 0 : 255;
        }
    }
    return grey;
}

}  // namespace

// Each test function and each data row starts in a temporary folder of its own, made by init. path
// names files inside it. Most tests run the converter as a separate process. commandLine,
// derivedNames, the writer tests and the quoting check also call its code directly.
class tst_ConverterProgram : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before every test function and every data row.
    void init();
    // Each slot ending in _data fills the rows that QtTest runs the slot of the same name without
    // the suffix with. The rows are read there through QFETCH.
    void commandLine_data();
    void commandLine();
    void helpAndVersion();
    void derivedNames_data();
    void derivedNames();
    void convertsEveryVariant_data();
    void convertsEveryVariant();
    void trueColourIsLibjpegsOwnConversion_data();
    void trueColourIsLibjpegsOwnConversion();
    void huffmanCodingIsLibjpegs_data();
    void huffmanCodingIsLibjpegs();
    void qualityChangesTheFile();
    void everyPageGetsItsFile();
    void embeddedStreamFindsItsGlobals_data();
    void embeddedStreamFindsItsGlobals();
    void pdfImagesBecomePages_data();
    void pdfImagesBecomePages();
    void pdfimagesPairAndThePdfGiveTheReference();
    void encryptedPdfs_data();
    void encryptedPdfs();
    void existingOutputsAreNeverReplaced_data();
    void existingOutputsAreNeverReplaced();
    void failuresLeaveNothingBehind_data();
    void failuresLeaveNothingBehind();
    void failuresSayWhatWentWrong_data();
    void failuresSayWhatWentWrong();
    void awkwardPathsWork_data();
    void awkwardPathsWork();
    void pluginsAreFoundBesideTheProgram();
    void pdfInputNeedsItsModule_data();
    void pdfInputNeedsItsModule();
    void thePdfLibraryIsLoadedForPdfsAlone_data();
    void thePdfLibraryIsLoadedForPdfsAlone();
    void fuzzFindingsAreRefusedPromptly_data();
    void fuzzFindingsAreRefusedPromptly();
    void workLimitsRefuseHostileFiles_data();
    void workLimitsRefuseHostileFiles();
    void outputIsCheckedBeforeTheInputIsRead();
    void replaceSwapsOutputsAtomically_data();
    void replaceSwapsOutputsAtomically();
    void manyPagesUnderALowOpenFileLimit();
    void batchConvertsAndResumes();
    void batchReportsEachFailureInListOrder();
    void overlappedAndDirectDecodingWriteTheSameBytes();
    void olderPluginsGiveTheSameFiles();
    void unsafePluginFoldersAreRefused_data();
    void unsafePluginFoldersAreRefused();
    void replaceTakesOnlyRegularFiles_data();
    void replaceTakesOnlyRegularFiles();
    void listsAreReadExactly_data();
    void listsAreReadExactly();
    void longListsAreStreamed();
    void filesBesideTheInputMustBeTrusted_data();
    void filesBesideTheInputMustBeTrusted();
    void missingGlobalsAreNamed_data();
    void missingGlobalsAreNamed();
    void namesWithControlCharactersAreQuoted_data();
    void namesWithControlCharactersAreQuoted();
    void outputsMustFitOnTheirDisk_data();
    void outputsMustFitOnTheirDisk();
    void leftoversOfKilledConversionsAreSwept();
    void jobsFromStdinConvertAsOneFileCommands();
    void unreadableJobsEndTheJobsMode_data();
    void unreadableJobsEndTheJobsMode();

private:
    // Joins a name, slashes allowed, onto the current temporary folder: "out/page.jpg" names a
    // file in its out folder.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Replaced in each init. Destroying the previous QTemporaryDir removes its folder and what the
    // run left in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_ConverterProgram::init() {
    // The previous row's folder goes away here, so no row sees another row's files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_ConverterProgram::commandLine_data() {
    // Rows that must be refused give quality 0 and empty paths; those columns are not read for
    // them.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("trueColours");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");

    QTest::newRow("the window program's line")
        << QStringList{"-q",          "80", "-out",          "jpeg",
                       "-truecolors", "-o", "/o/scan 1.jpg", "/i/scan 1.jbg"}
        << true << 80 << true << "/o/scan 1.jpg"
        << "/i/scan 1.jbg";
    QTest::newRow("options after the input")
        << QStringList{"in.jbg", "-o", "out.jpg", "-q", "1"} << true << 1 << false << "out.jpg"
        << "in.jbg";
    QTest::newRow("-- before an input starting with -")
        << QStringList{"-q", "100", "-o", "-out.jpg", "--", "-in.jbg"} << true << 100 << false
        << "-out.jpg"
        << "-in.jbg";
    // Only the last part of the path loses its extension: the dot in "dir.v2" stays, and scan.jbg
    // becomes scan.jpg.
    QTest::newRow("no -o: the input's name with .jpg")
        << QStringList{"dir.v2/scan.jbg"} << true << 85 << false << "dir.v2/scan.jpg"
        << "dir.v2/scan.jbg";
    // The format name is matched in any case. A name without an extension gets .jpg appended, so
    // "a" becomes "a.jpg".
    QTest::newRow("format in capitals")
        << QStringList{"-out", "JPEG", "a"} << true << 85 << false << "a.jpg"
        << "a";
    // A null QString fills the unused columns of the rows that fail.
    const QString none;
    QTest::newRow("missing quality value")
        << QStringList{"in.jbg", "-q"} << false << 0 << false << none << none;
    QTest::newRow("quality 0") << QStringList{"-q", "0", "in.jbg"} << false << 0 << false << none
                               << none;
    QTest::newRow("quality 101") << QStringList{"-q", "101", "in.jbg"} << false << 0 << false
                                 << none << none;
    QTest::newRow("quality with trailing text")
        << QStringList{"-q", "85x", "in.jbg"} << false << 0 << false << none << none;
    QTest::newRow("quality negative")
        << QStringList{"-q", "-5", "in.jbg"} << false << 0 << false << none << none;
    QTest::newRow("png") << QStringList{"-out", "png", "in.jbg"} << false << 0 << false << none
                         << none;
    QTest::newRow("no input") << QStringList{"-q", "85", "-o", "out.jpg"} << false << 0 << false
                              << none << none;
    QTest::newRow("two inputs") << QStringList{"a.jbg", "b.jbg"} << false << 0 << false << none
                                << none;
    QTest::newRow("unknown option")
        << QStringList{"-x", "a.jbg"} << false << 0 << false << none << none;
    QTest::newRow("-o without value")
        << QStringList{"a.jbg", "-o"} << false << 0 << false << none << none;
    // Accepted, though it has neither a single output nor a single input. Both compare as empty
    // strings in the test.
    QTest::newRow("a batch into a folder")
        << QStringList{"-O", "out", "-j", "2", "a.jbg", "b.jbg", "--replace", "--allow-huge"}
        << true << 85 << false << none << none;
    QTest::newRow("-o and -O together")
        << QStringList{"-O", "out", "-o", "x.jpg", "a.jbg"} << false << 0 << false << none << none;
    QTest::newRow("-j 0") << QStringList{"-O", "out", "-j", "0", "a.jbg"} << false << 0 << false
                          << none << none;
    QTest::newRow("-j without a folder")
        << QStringList{"-j", "2", "a.jbg"} << false << 0 << false << none << none;
    QTest::newRow("a list without a folder")
        << QStringList{"--from-list", "list.txt"} << false << 0 << false << none << none;
    QTest::newRow("-0 without a folder")
        << QStringList{"-0", "a.jbg"} << false << 0 << false << none << none;
    // The list "-" is read from standard input. Here it is only parsed, never run, so nothing
    // waits on standard input.
    QTest::newRow("a NUL-separated list") << QStringList{"--null", "-O", "out", "--from-list", "-"}
                                          << true << 85 << false << none << none;
    QTest::newRow("a folder without inputs")
        << QStringList{"-O", "out"} << false << 0 << false << none << none;
    // Jobs mode takes its quality and colour from the command line and its files from standard
    // input. It therefore accepts no input path and no folder, as the next two rows show.
    QTest::newRow("jobs from standard input with the window's options")
        << QStringList{"-q", "70", "-out", "jpeg", "-truecolors", "--jobs-from-stdin"} << true << 70
        << true << none << none;
    QTest::newRow("jobs from standard input and an input")
        << QStringList{"--jobs-from-stdin", "a.jbg"} << false << 0 << false << none << none;
    QTest::newRow("jobs from standard input into a folder")
        << QStringList{"--jobs-from-stdin", "-O", "out"} << false << 0 << false << none << none;
}

// The parser is called in this process. For the rows it refuses, the program is started as well,
// to check the usage exit code and its single prefixed line. Accepted rows are not run, because
// their input files do not exist.
void tst_ConverterProgram::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, ok);
    std::vector<std::string> list;
    for (const QString& argument : arguments) {
        list.push_back(argument.toStdString());
    }
    // The test converts the arguments to std::string, the form the parser takes.
    const ParsedCommandLine parsed = ParseCommandLine(list);
    QCOMPARE(parsed.ok, ok);
    if (!ok) {
        QVERIFY(!parsed.error.empty());
        // The program says so on one line and exits with the usage code.
        const Run run = Convert(arguments);
        QCOMPARE(run.exitCode, ConverterExit::Usage);
        QCOMPARE(run.errorLines.size(), 1);
        QVERIFY(run.errorLines[0].startsWith("ostrevine-convert: "));
        return;
    }
    QFETCH(int, quality);
    QFETCH(bool, trueColours);
    QFETCH(QString, output);
    QFETCH(QString, input);
    QCOMPARE(parsed.options.quality, quality);
    QCOMPARE(parsed.options.trueColours, trueColours);
    QCOMPARE(QString::fromStdString(parsed.options.output), output);
    QCOMPARE(QString::fromStdString(parsed.options.input), input);
}

void tst_ConverterProgram::helpAndVersion() {
    // Help wins over every other argument: "-q 5" and the input "anything" are ignored. The text
    // goes to standard output, stderr stays empty, and the exit code is 0.
    for (const QString option : {"-h", "--help"}) {
        const Run run = Convert({"-q", "5", option, "anything"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.standardOutput.startsWith("Usage: ostrevine-convert"));
        QVERIFY(run.errorLines.isEmpty());
    }
    const Run run = Convert({"--version"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.standardOutput.startsWith("ostrevine-convert "));
    // --version names the plug-in file it loaded, here from the PlugIns folder beside the build
    // tree's converter.
    QVERIFY2(run.standardOutput.contains("PlugIns/ostrevine-jbig.so"),
             qPrintable(run.standardOutput));
}

void tst_ConverterProgram::derivedNames_data() {
    // Page 2 and later put "-N" before the last extension of the last path part. With no extension
    // they append it. ".jpg" counts as a name without an extension, so "/o/.jpg" gives
    // "/o/.jpg-2".
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("page2");
    QTest::addColumn<QStringList>("globals");
    QTest::newRow("plain") << "/o/scan.jpg"
                           << "/o/scan-2.jpg"
                           << QStringList{"/o/scan.sym", "/o/scan.glob", "/o/scan.jb2g"};
    QTest::newRow("several dots") << "a.b.jpg"
                                  << "a.b-2.jpg" << QStringList{"a.b.sym", "a.b.glob", "a.b.jb2g"};
    QTest::newRow("numbered stream")
        << "x/scan.0000"
        << "x/scan-2.0000" << QStringList{"x/scan.sym", "x/scan.glob", "x/scan.jb2g"};
    QTest::newRow("no extension, dotted folder")
        << "dir.v1/scan"
        << "dir.v1/scan-2"
        << QStringList{"dir.v1/scan.sym", "dir.v1/scan.glob", "dir.v1/scan.jb2g"};
    QTest::newRow("dot file") << "/o/.jpg"
                              << "/o/.jpg-2"
                              << QStringList{"/o/.jpg.sym", "/o/.jpg.glob", "/o/.jpg.jb2g"};
    // The candidates come from the stem with .sym, .glob and .jb2g, but the path itself is never
    // among them. scan.sym therefore lists only two.
    QTest::newRow("the globals file itself")
        << "scan.sym"
        << "scan-2.sym" << QStringList{"scan.glob", "scan.jb2g"};
}

void tst_ConverterProgram::derivedNames() {
    QFETCH(QString, path);
    QFETCH(QString, page2);
    QFETCH(QStringList, globals);
    const std::string p = path.toStdString();
    // Page 1 keeps the requested name unchanged; only later pages are numbered.
    QCOMPARE(QString::fromStdString(ConverterPaths::PageOutputPath(p, 1)), path);
    QCOMPARE(QString::fromStdString(ConverterPaths::PageOutputPath(p, 2)), page2);
    QStringList candidates;
    for (const std::string& candidate : ConverterPaths::GlobalsCandidates(p)) {
        candidates << QString::fromStdString(candidate);
    }
    QCOMPARE(candidates, globals);
}

void tst_ConverterProgram::convertsEveryVariant_data() {
    // dpi is 0 where the file states no resolution and the JPEG must not claim one.
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<Bitmap>("expected");  // grey, 0 black
    QTest::addColumn<unsigned>("dpi");

    const Bitmap& page = SmallPage();
    QTest::newRow("JBIG1") << EncodeJbig1(page) << GreyOf(page) << 0u;
    Jbig1Settings progressive;
    progressive.layers = 3;
    QTest::newRow("JBIG1 progressive") << EncodeJbig1(page, progressive) << GreyOf(page) << 0u;
    Jbig1Settings grey;
    grey.planes = 8;
    const Bitmap values = GreyPattern(257, 64, 8, 42);
    // Eight planes make 8-bit grey, so the expected bitmap is the pattern's own values, not GreyOf
    // a bilevel page.
    QTest::newRow("JBIG1 8 grey planes") << EncodeJbig1(values, grey) << values << 0u;
    QTest::newRow("T.85 with NEWLEN")
        << EncodeJbig85(page, 0x28 /* TPBON | VLENGTH */, 32, 0xffffffffUL, page.height)
        << GreyOf(page) << 0u;
    Jbig2Page resolved{page};
    // 11811 dots per metre is 300 dots per inch: 11811 / 39.37 = 300.0.
    resolved.xPerMetre = resolved.yPerMetre = 11811;
    QTest::newRow("JBIG2 at 300 dpi") << WriteJbig2({resolved}) << GreyOf(page) << 300u;
    Jbig2Page inchesStated{page};
    // 300 per metre would be 300 / 39.37 = 7.6, about 8 dpi. A file that states 300 is taken as
    // 300 per inch, and the JPEG must say 300.
    inchesStated.xPerMetre = inchesStated.yPerMetre = 300;
    QTest::newRow("JBIG2 stating 300 per inch, not 8")
        << WriteJbig2({inchesStated}) << GreyOf(page) << 300u;
    Jbig2WriterOptions randomAccess;
    randomAccess.randomAccess = true;
    QTest::newRow("JBIG2 random access")
        << WriteJbig2({{page}}, randomAccess) << GreyOf(page) << 0u;
}

// Each variant is converted twice at quality 100: three-component true colour and one-component
// grey. Both are checked for baseline coding and the same size, and every pixel must be within 8
// levels of the expected grey. True colour must also keep its channels within 2 levels of each
// other.
void tst_ConverterProgram::convertsEveryVariant() {
    QFETCH(Bytes, data);
    QFETCH(Bitmap, expected);
    QFETCH(unsigned, dpi);
    const QString input = path("in.jbg");
    QVERIFY(Write(input, data));
    for (const bool trueColours : {true, false}) {
        const QString output = path(trueColours ? "colour.jpg" : "grey.jpg");
        QStringList arguments = {"-q", "100", "-o", output, input};
        if (trueColours) {
            // -truecolors may come first; the options are read wherever they stand.
            arguments.prepend("-truecolors");
        }
        const Run run = Convert(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
        QVERIFY(run.errorLines.isEmpty());
        const DecodedJpeg jpeg = DecodeJpeg(output.toStdString());
        QVERIFY2(jpeg.ok, jpeg.error.c_str());
        QCOMPARE(jpeg.components, trueColours ? 3 : 1);
        QVERIFY(jpeg.baseline);
        QCOMPARE(jpeg.grey.width, expected.width);
        QCOMPARE(jpeg.grey.height, expected.height);
        // Quality 100 keeps every pixel within a few levels: black stays black, white white.
        const int difference = LargestDifference(jpeg.grey, expected);
        QVERIFY2(difference <= 8, qPrintable(QString("differs by %1").arg(difference)));
        if (trueColours) {
            QVERIFY2(jpeg.colourSpread <= 2, qPrintable(QString::number(jpeg.colourSpread)));
        }
        // JFIF density unit 1 means dots per inch. A file without a resolution must not end up
        // with that unit and some default value.
        if (dpi != 0) {
            QCOMPARE(jpeg.densityUnit, 1);
            QCOMPARE(jpeg.xDensity, dpi);
            QCOMPARE(jpeg.yDensity, dpi);
        } else {
            QVERIFY(jpeg.densityUnit != 1);
        }
    }
}

void tst_ConverterProgram::trueColourIsLibjpegsOwnConversion_data() {
    QTest::addColumn<Bitmap>("grey");
    QTest::addColumn<int>("quality");
    // A single pixel, where the one block is almost all padding.
    QTest::newRow("1 x 1") << GreyPattern(1, 1, 8, 70) << 85;
    QTest::newRow("17 x 33, partial blocks on both edges") << GreyPattern(17, 33, 8, 71) << 50;
    QTest::newRow("text page, height not a multiple of 16") << GreyOf(SmallPage()) << 100;
    // Blocks of one value come from the cache, the others from the DCT: both kinds, every
    // grey level and the coarsest and finest quantizers.
    QTest::newRow("bilevel text, quality 1") << GreyOf(TextLikePage(203, 77, 72)) << 1;
    QTest::newRow("bilevel text, quality 37") << GreyOf(TextLikePage(120, 95, 73)) << 37;
    Bitmap flats(64, 64);
    for (std::uint32_t y = 0; y < flats.height; ++y) {
        for (std::uint32_t x = 0; x < flats.width; ++x) {
            // Each 8 x 8 block gets its own base value (y / 8 * 8 + x / 8) * 4, and its last
            // column is one higher. The block in block row 2, block column 3 is index 19, so it
            // holds 76, with 77 in its column 7. The bases run from 0 to 63 * 4 = 252.
            flats.at(x, y) = static_cast<std::uint8_t>((y / 8 * 8 + x / 8) * 4 + (x % 8 == 7));
        }
    }
    QTest::newRow("flat blocks of every level beside uneven ones") << flats << 90;
    QTest::newRow("noise, quality 100") << GreyPattern(40, 40, 8, 74) << 100;
    Bitmap white(517, 333);
    std::fill(white.pixels.begin(), white.pixels.end(), 255);
    QTest::newRow("white, quality 1") << white << 1;
    QTest::newRow("black, quality 100") << Bitmap(64, 4096) << 100;
}

// Unlike WriterJpeg, this writes to a real file through stdio. Each call of the callback copies
// count rows of width bytes. The result must equal ReferenceJpeg's bytes for the same grey and
// quality, in both colour modes.
void tst_ConverterProgram::trueColourIsLibjpegsOwnConversion() {
    // The writer makes the blocks itself and hands them over as coefficients (grey as Y with
    // neutral chroma in true colour); the files must be the ones libjpeg writes from the same
    // grey through its own path, as RGB rows and as grey rows.
    QFETCH(Bitmap, grey);
    QFETCH(int, quality);
    for (const bool trueColour : {true, false}) {
        const QString output = path("raw.jpg");
        FILE* file = std::fopen(output.toLocal8Bit().constData(), "wb");
        QVERIFY(file != nullptr);
        JpegWriter writer;
        JpegWriter::Settings settings;
        settings.width = grey.width;
        settings.height = grey.height;
        settings.trueColour = trueColour;
        settings.quality = quality;
        std::uint32_t row = 0;
        const bool written = writer.write(
            file, settings, [&](std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
                for (std::uint32_t i = 0; i < count; ++i, ++row) {
                    std::memcpy(rows + i * stride,
                                grey.pixels.data() + std::size_t{row} * grey.width, grey.width);
                }
                return true;
            });
        std::fclose(file);
        QVERIFY2(written, writer.error().c_str());
        // The writer must have asked for every row: the shared counter stops at the height only if
        // the callback was given each row once.
        QCOMPARE(row, grey.height);
        // Compared byte for byte, so any difference in headers, tables or coded data fails.
        QVERIFY(ReadFileBytes(output.toStdString()) == ReferenceJpeg(grey, quality, trueColour));
        // The free-space check refuses a page whose smallest possible JPEG does not fit: a
        // bound above a real file's size would refuse files that fit.
        const auto size = static_cast<std::uint64_t>(QFileInfo(output).size());
        const std::uint64_t smallest =
            JpegWriter::SmallestSize(grey.width, grey.height, trueColour);
        // SmallestSize is the bound the free-space check uses. It must not exceed the size of a
        // file actually written, for any of these images.
        QVERIFY2(smallest <= size, qPrintable(QString("%1 > %2").arg(smallest).arg(size)));
    }
}

void tst_ConverterProgram::huffmanCodingIsLibjpegs_data() {
    QTest::addColumn<Bitmap>("grey");
    QTest::addColumn<QList<int>>("qualities");
    QList<int> every;
    // Every quality from 1 to 100 goes to the small images; the larger ones get the six in some.
    for (int quality = 1; quality <= 100; ++quality) {
        every.append(quality);
    }
    const QList<int> some = {1, 12, 50, 85, 99, 100};
    Bitmap white(517, 333);
    std::fill(white.pixels.begin(), white.pixels.end(), 255);
    // Repeating blocks come from the cache with their coded bits; noise at fine quantizers
    // makes blocks too long to keep and bytes of 0xFF to stuff.
    QTest::newRow("bilevel noise, 37 x 23") << GreyOf(GreyPattern(37, 23, 1, 80)) << every;
    QTest::newRow("text, 203 x 77") << GreyOf(TextLikePage(203, 77, 81)) << every;
    QTest::newRow("grey levels, 61 x 45") << GreyPattern(61, 45, 8, 82) << every;
    QTest::newRow("stripes 1 wide, 33 x 17") << Stripes(33, 17, 1, 0) << every;
    QTest::newRow("checks of 3, 40 x 40") << Stripes(40, 40, 3, 3) << every;
    QTest::newRow("rows of 5, 19 x 70") << Stripes(19, 70, 0, 5) << some;
    QTest::newRow("1 x 1 black") << Bitmap(1, 1) << some;
    QTest::newRow("white, 517 x 333") << white << some;
    QTest::newRow("black, 64 x 4096") << Bitmap(64, 4096) << some;
    // More blocks than the cache holds, and a file of several output pieces.
    QTest::newRow("text page, 2480 x 700") << GreyOf(TextLikePage(2480, 700, 83)) << some;
    QTest::newRow("bilevel noise, 1203 x 611")
        << GreyOf(GreyPattern(1203, 611, 1, 84)) << QList<int>{100};
}

// libraryCoder true with grey rows is the reference. Against it the test compares three files: its
// own coder from grey rows, its own coder from packed rows, and the library coder from packed
// rows. The packed variants run only for black and white images, the only ones that can be packed.
void tst_ConverterProgram::huffmanCodingIsLibjpegs() {
    // Our Huffman coder against libjpeg's, the same blocks coded by each; black and white
    // images also from packed rows (their blocks found from bits, the edges padded in bits).
    QFETCH(Bitmap, grey);
    QFETCH(QList<int>, qualities);
    const bool bilevel = IsBlackAndWhite(grey);
    for (const int quality : qualities) {
        for (const bool trueColour : {false, true}) {
            // An empty result means the writer failed; the comparisons below would otherwise
            // compare nothing with nothing.
            const Bytes library = WriterJpeg(grey, quality, trueColour, true);
            QVERIFY(!library.empty());
            for (const auto& [libraryCoder, packed] :
                 {std::pair{false, false}, std::pair{false, true}, std::pair{true, true}}) {
                if (packed && !bilevel) {
                    continue;
                }
                // The failure message names the quality, the colour mode, the row form, the coder
                // and both sizes.
                const Bytes ours = WriterJpeg(grey, quality, trueColour, libraryCoder, packed);
                QVERIFY2(ours == library,
                         qPrintable(QString("quality %1%2%3%4, %5 and %6 bytes")
                                        .arg(quality)
                                        .arg(trueColour ? ", true colour" : "")
                                        .arg(packed ? ", packed" : "")
                                        .arg(libraryCoder ? " for libjpeg's coder" : "")
                                        .arg(ours.size())
                                        .arg(library.size())));
            }
        }
    }
}

// The same 800 x 600 page at quality 1, 50 and 95 must give strictly larger files each time.
// previous starts at 0, so the first file only has to be non-empty.
void tst_ConverterProgram::qualityChangesTheFile() {
    const QString input = path("in.jbg");
    QVERIFY(Write(input, EncodeJbig1(TextLikePage(800, 600, 43))));
    qint64 previous = 0;
    for (const int quality : {1, 50, 95}) {
        const QString output = path(QString("q%1.jpg").arg(quality));
        QCOMPARE(Convert(ContractArguments(output, input, quality)).exitCode, 0);
        const qint64 size = QFileInfo(output).size();
        QVERIFY2(size > previous,
                 qPrintable(QString("quality %1: %2 bytes").arg(quality).arg(size)));
        previous = size;
    }
}

void tst_ConverterProgram::everyPageGetsItsFile() {
    const std::vector<Jbig2Page> pages = {
        {TextLikePage(120, 90, 44)}, {TextLikePage(97, 131, 45)}, {TextLikePage(64, 64, 46)}};
    const QString input = path("doc.jb2");
    QVERIFY(Write(input, WriteJbig2(pages)));
    // One output name, three pages: the converter adds -2 and -3 itself.
    const Run run = Convert(ContractArguments(path("doc.jpg"), input));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    // Sorted by name, "doc-2.jpg" comes before "doc.jpg". The list also shows that no hidden file
    // was left.
    QCOMPARE(Listing(m_dir->path()), QStringList({"doc-2.jpg", "doc-3.jpg", "doc.jb2", "doc.jpg"}));
    const QStringList outputs = {"doc.jpg", "doc-2.jpg", "doc-3.jpg"};
    for (int i = 0; i < 3; ++i) {
        const DecodedJpeg jpeg = DecodeJpeg(path(outputs[i]).toStdString());
        QVERIFY(jpeg.ok);
        QCOMPARE(jpeg.grey.width, pages[static_cast<std::size_t>(i)].bitmap.width);
        QCOMPARE(jpeg.grey.height, pages[static_cast<std::size_t>(i)].bitmap.height);
    }
}

void tst_ConverterProgram::embeddedStreamFindsItsGlobals_data() {
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("globalsName");
    QTest::newRow(".sym beside scan.0000") << "scan.0000"
                                           << "scan.sym";
    QTest::newRow(".glob beside scan.0000") << "scan.0000"
                                            << "scan.glob";
    QTest::newRow("pdfimages's names") << "img-000.jb2e"
                                       << "img-000.jb2g";
}

void tst_ConverterProgram::embeddedStreamFindsItsGlobals() {
    // The same third-party stream is placed under each row's name beside globals of a matching
    // name. Without the file beside it the stream cannot be decoded.
    QFETCH(QString, inputName);
    QFETCH(QString, globalsName);
    REQUIRE_THIRD_PARTY_DATA(folder);
    const QString embedded = folder + "/jbig2/embedded/";
    QVERIFY(QFile::copy(embedded + "21.jb2", path(inputName)));
    QVERIFY(QFile::copy(embedded + "21.glob", path(globalsName)));
    const Run run = Convert(ContractArguments(path("scan.jpg"), path(inputName), 100));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    Bitmap reference;
    unsigned max = 0;
    QVERIFY(LoadPnm((embedded + "21.ref.pbm").toStdString(), reference, max));
    const DecodedJpeg jpeg = DecodeJpeg(path("scan.jpg").toStdString());
    QVERIFY(jpeg.ok);
    // Thresholded to black and white, the decoded JPEG must match the PBM reference pixel for
    // pixel.
    const QString difference = FirstDifference(Bilevel(jpeg.grey), reference);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_ConverterProgram::pdfImagesBecomePages_data() {
    QTest::addColumn<PdfFile>("pdf");
    // In PdfFile the braces are the globals streams, then the images, then the pages. Each page
    // lists the image numbers it draws, in drawing order. Outputs follow page order and then
    // drawing order.
    QTest::addColumn<Pages>("pages");  // 1 where the JPEG is black

    const EmbeddedPage a = GenericEmbeddedPage(90, 40, 81);
    const EmbeddedPage b = GenericEmbeddedPage(70, 50, 82);
    const EmbeddedPage c = GenericEmbeddedPage(33, 17, 83);
    // A single page that draws image 0.
    QTest::newRow("one page, no globals") << PdfFile{{}, {ImageOf(a)}, {{{0}}}} << Pages{a.bitmap};
    // The image objects in another order than the pages draw them.
    QTest::newRow("several pages, in page order")
        << PdfFile{{}, {ImageOf(c), ImageOf(a), ImageOf(b)}, {{{1}}, {{2}}, {{0}}}}
        << Pages{a.bitmap, b.bitmap, c.bitmap};
    QTest::newRow("two images on a page, in drawing order")
        << PdfFile{{}, {ImageOf(a), ImageOf(b)}, {{{1, 0}}}} << Pages{b.bitmap, a.bitmap};
    // Image 0 is drawn on both pages. It gives one JPEG at its first use, and page 2 adds only
    // image 1.
    QTest::newRow("an image drawn on two pages is one JPEG")
        << PdfFile{{}, {ImageOf(a), ImageOf(b)}, {{{0}}, {{0, 1}}}} << Pages{a.bitmap, b.bitmap};
    PdfPage throughForm{{0, 1}};
    throughForm.throughForm = true;
    QTest::newRow("images drawn by a form XObject")
        << PdfFile{{}, {ImageOf(a), ImageOf(b)}, {throughForm}} << Pages{a.bitmap, b.bitmap};
    // The grey image's page yields nothing, so b is the only output and the PDF gives one file,
    // not two.
    QTest::newRow("a page without JBIG2 beside one with it")
        << PdfFile{{}, {GreyImage(), ImageOf(b)}, {{{0}}, {{1}}}} << Pages{b.bitmap};

    const EmbeddedPage first = TextEmbeddedPage(90, 1);
    const EmbeddedPage second = TextEmbeddedPage(90, 2);
    const EmbeddedPage other = TextEmbeddedPage(95, 3);
    // Both text pages must share their globals, or the shared-globals row below would test
    // nothing.
    QVERIFY(first.globals == second.globals);
    QTest::newRow("globals shared by two images")
        << PdfFile{{first.globals}, {ImageOf(first, 0), ImageOf(second, 0)}, {{{0}}, {{1}}}}
        << Pages{first.bitmap, second.bitmap};
    // The second number in ImageOf chooses the globals stream: first uses stream 1 and other
    // stream 0, the reverse of the order they are listed in.
    QTest::newRow("globals of each image") << PdfFile{{other.globals, first.globals},
                                                      {ImageOf(first, 1), ImageOf(other, 0)},
                                                      {{{0}}, {{1}}}}
                                           << Pages{first.bitmap, other.bitmap};

    // What a viewer paints black: the samples' 0 (JBIG2's black) unless /Decode swaps them;
    // a mask paints its 0 samples in the fill colour (black) and leaves the page white.
    PdfImage swapped = ImageOf(a);
    swapped.decode = "[1 0]";
    PdfImage mask = ImageOf(b);
    mask.imageMask = true;
    PdfImage swappedMask = ImageOf(c);
    swappedMask.imageMask = true;
    swappedMask.decode = "[1 0]";
    PdfImage plain = ImageOf(first, 0);
    plain.decode = "[0 1]";
    // One page draws all four images. Expected: a inverted, b as it is, c inverted, and first as
    // it is, because /Decode [0 1] changes nothing.
    QTest::newRow("/Decode [1 0], an image mask, both, /Decode [0 1]")
        << PdfFile{{first.globals}, {swapped, mask, swappedMask, plain}, {{{0, 1, 2, 3}}}}
        << Pages{Inverted(a.bitmap), b.bitmap, Inverted(c.bitmap), first.bitmap};
}

// The PDF is converted twice: alone with no -o, which puts scan.jpg and its numbered pages beside
// the input, and as a batch into the batch folder. Both must give the same names, and each page
// must match its bitmap after thresholding and stay within 8 grey levels.
void tst_ConverterProgram::pdfImagesBecomePages() {
    QFETCH(PdfFile, pdf);
    QFETCH(Pages, pages);
    const QString input = path("scan.pdf");
    QVERIFY(Write(input, WritePdf(pdf)));
    QVERIFY(QDir().mkdir(path("batch")));
    const Run single = Convert({"-q", "100", input});
    QVERIFY2(single.exitCode == 0, qPrintable(single.errorLines.join('\n')));
    const Run batch = Convert({"-q", "100", "-O", path("batch"), input});
    QVERIFY2(batch.exitCode == 0, qPrintable(batch.errorLines.join('\n')));
    QStringList names;
    for (std::size_t page = 1; page <= pages.size(); ++page) {
        // Built with the converter's own numbering, so the names stay right for any page count.
        names << QString::fromStdString(
            ConverterPaths::PageOutputPath("scan.jpg", static_cast<unsigned>(page)));
    }
    // Listing sorts, so the expected names are sorted too: "scan-2.jpg" comes before "scan.jpg".
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(Listing(path("batch")), sorted);
    for (int i = 0; i < names.size(); ++i) {
        for (const QString& folder : {m_dir->path(), path("batch")}) {
            const DecodedJpeg jpeg = DecodeJpeg((folder + "/" + names[i]).toStdString());
            QVERIFY2(jpeg.ok, jpeg.error.c_str());
            const Bitmap& expected = pages[static_cast<std::size_t>(i)];
            const QString difference = FirstDifference(Bilevel(jpeg.grey), expected);
            QVERIFY2(difference.isEmpty(), qPrintable(names[i] + ": " + difference));
            QVERIFY(LargestDifference(jpeg.grey, GreyOf(expected)) <= 8);
        }
    }
}

// The third-party embedded stream and its globals in a PDF: the converter reads the PDF, and
// the pair pdfimages writes from it, into the reference page.
void tst_ConverterProgram::pdfimagesPairAndThePdfGiveTheReference() {
    REQUIRE_THIRD_PARTY_DATA(folder);
    const QString embedded = folder + "/jbig2/embedded/";
    Bitmap reference;
    unsigned max = 0;
    QVERIFY(LoadPnm((embedded + "21.ref.pbm").toStdString(), reference, max));
    PdfImage image;
    image.data = ReadFileBytes((embedded + "21.jb2").toStdString());
    image.width = reference.width;
    image.height = reference.height;
    // The image uses globals stream 0, the file read from 21.glob just below.
    image.globals = 0;
    QVERIFY(
        Write(path("scan.pdf"),
              WritePdf({{ReadFileBytes((embedded + "21.glob").toStdString())}, {image}, {{{0}}}})));
    QStringList converted = {"scan.pdf"};
    const QString pdfimages = QStandardPaths::findExecutable("pdfimages");
    if (!pdfimages.isEmpty()) {
        // pdfimages -all extracts the stream in its own coding, with its globals, as img-000.jb2e
        // and img-000.jb2g. Those are the names the converter looks for beside a stream.
        QCOMPARE(RunProgram(pdfimages, {"-all", path("scan.pdf"), path("img")}).exitCode, 0);
        QCOMPARE(Listing(m_dir->path()), QStringList({"img-000.jb2e", "img-000.jb2g", "scan.pdf"}));
        converted << "img-000.jb2e";
    }
    for (const QString& input : converted) {
        const QString output = path(input + ".jpg");
        const Run run = Convert(ContractArguments(output, path(input), 100));
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
        const DecodedJpeg jpeg = DecodeJpeg(output.toStdString());
        QVERIFY(jpeg.ok);
        const QString difference = FirstDifference(Bilevel(jpeg.grey), reference);
        QVERIFY2(difference.isEmpty(), qPrintable(input + ": " + difference));
    }
    // The skip comes after the loop, so the PDF alone is still converted and checked before the
    // test is marked skipped.
    if (pdfimages.isEmpty()) {
        QSKIP("pdfimages (poppler-utils) is not installed: the PDF alone was converted");
    }
}

void tst_ConverterProgram::encryptedPdfs_data() {
    QTest::addColumn<QString>("userPassword");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a password to open it")
        << "secret" << ConverterExit::DataRejected
        << "the PDF is encrypted: it cannot be read without its password";
    // Only the owner's password: every viewer opens it, and so does the converter.
    QTest::newRow("opens without a password") << "" << 0 << QString();
}

// qpdf encrypts a plain one-page PDF with 256-bit keys. The user password is the row's, possibly
// empty, and the owner password is "owner". With an empty user password the converter must open
// the file and give the page exactly.
void tst_ConverterProgram::encryptedPdfs() {
    QFETCH(QString, userPassword);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    if (Qpdf().isEmpty()) {
        QSKIP("the qpdf program is not installed");
    }
    const EmbeddedPage page = TextEmbeddedPage(70, 4);
    QVERIFY(Write(path("plain.pdf"), WritePdf({{page.globals}, {ImageOf(page, 0)}, {{{0}}}})));
    QCOMPARE(RunProgram(Qpdf(), {"--encrypt", userPassword, "owner", "256", "--", path("plain.pdf"),
                                 path("locked.pdf")})
                 .exitCode,
             0);
    const Run run = Convert({"-q", "100", path("locked.pdf")});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        QCOMPARE(run.errorLines,
                 QStringList{"ostrevine-convert: " + path("locked.pdf") + ": " + reason});
        QVERIFY(!QFileInfo::exists(path("locked.jpg")));
        return;
    }
    const DecodedJpeg jpeg = DecodeJpeg(path("locked.jpg").toStdString());
    QVERIFY(jpeg.ok);
    const QString difference = FirstDifference(Bilevel(jpeg.grey), page.bitmap);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_ConverterProgram::existingOutputsAreNeverReplaced_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("kind");
    QTest::newRow("the output file") << 1 << "out.jpg"
                                     << "file";
    QTest::newRow("the output is a folder") << 1 << "out.jpg"
                                            << "folder";
    QTest::newRow("a dangling link at the output") << 1 << "out.jpg"
                                                   << "link";
    QTest::newRow("the file of page 2") << 2 << "out-2.jpg"
                                        << "file";
    QTest::newRow("the file of page 3") << 3 << "out-3.jpg"
                                        << "file";
}

void tst_ConverterProgram::existingOutputsAreNeverReplaced() {
    QFETCH(int, pages);
    QFETCH(QString, existing);
    QFETCH(QString, kind);
    std::vector<Jbig2Page> content;
    // One page per requested page count, each page made with its own seed.
    for (int i = 0; i < pages; ++i) {
        content.push_back({TextLikePage(80, 60, 50 + static_cast<std::uint32_t>(i))});
    }
    const QString input = path("in.jb2");
    QVERIFY(Write(input, WriteJbig2(content)));
    // The thing put at the name of page 1, 2 or 3 before the run: a file, a folder or a dangling
    // link.
    const QString taken = path(existing);
    if (kind == "file") {
        QVERIFY(Write(taken, {'k', 'e', 'e', 'p'}));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(taken));
    } else {
        // QFile::link makes a symbolic link to "nowhere", which does not exist.
        QVERIFY(QFile::link(path("nowhere"), taken));
    }
    const QStringList before = Listing(m_dir->path());

    // The conflict is found before anything is written: the listing must not change, even for
    // pages whose names were free.
    const Run run = Convert(ContractArguments(path("out.jpg"), input));
    QCOMPARE(run.exitCode, ConverterExit::OutputExists);
    QCOMPARE(run.errorLines,
             QStringList{"ostrevine-convert: " + input + ": output exists, not replaced"});
    QCOMPARE(Listing(m_dir->path()), before);
    if (kind == "file") {
        QCOMPARE(ReadFileBytes(taken.toStdString()), (Bytes{'k', 'e', 'e', 'p'}));
    }
    // A converter that opened the dangling link for writing would have created its target.
    QVERIFY(!QFileInfo::exists(path("nowhere")));
}

void tst_ConverterProgram::failuresLeaveNothingBehind_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QString>("outputFolder");
    // read-only makes the output folder unwritable. file size limits how much the converter may
    // write.
    QTest::addColumn<QString>("limit");  // "read-only", "file size" or empty
    QTest::addColumn<int>("exitCode");

    const Bytes jbig1 = EncodeJbig1(TextLikePage(640, 480, 60));
    // The last 30 bytes are cut off, so the JBIG1 data ends early.
    QTest::newRow("truncated JBIG1") << Bytes(jbig1.begin(), jbig1.end() - 30) << "." << QString()
                                     << ConverterExit::DataRejected;
    // Page 1 converts, then page 2's coded data ends early: page 1's file may not stay.
    Jbig2Page shortPage{TextLikePage(300, 200, 62)};
    // Page 2's coded data is cut short; page 1 is whole and converts first.
    shortPage.codedBytesDropped = 40;
    QTest::newRow("data of the last page ends early")
        << WriteJbig2({{TextLikePage(300, 200, 61)}, shortPage}) << "." << QString()
        << ConverterExit::DataRejected;
    // Image 1 converts, then image 2's data ends early: image 1's file may not stay.
    PdfImage shortImage = ImageOf(GenericEmbeddedPage(60, 40, 65));
    // The second image loses its last 20 bytes of data; the first image converts first.
    shortImage.data.resize(shortImage.data.size() - 20);
    QTest::newRow("data of the last image of a PDF ends early")
        << WritePdf({{}, {ImageOf(GenericEmbeddedPage(60, 40, 66)), shortImage}, {{{0}}, {{1}}}})
        << "." << QString() << ConverterExit::DataRejected;
    QTest::newRow("output folder missing")
        << jbig1 << "missing" << QString() << ConverterExit::OutputUnwritable;
    QTest::newRow("read-only output folder") << jbig1 << "locked"
                                             << "read-only" << ConverterExit::OutputUnwritable;
    QTest::newRow("disk refuses the data midway") << jbig1 << "."
                                                  << "file size" << ConverterExit::OutputUnwritable;
    // Page 1 fits under the limit, page 2 does not.
    QTest::newRow("disk refuses the second page")
        << WriteJbig2({{TextLikePage(40, 30, 63)}, {TextLikePage(900, 700, 64)}}) << "."
        << "file size" << ConverterExit::OutputUnwritable;
}

// Each failure must give its exit code and exactly one line that names the input. The folder
// listing must be as before. For the named output folders, the folder must stay empty.
void tst_ConverterProgram::failuresLeaveNothingBehind() {
    QFETCH(Bytes, data);
    QFETCH(QString, outputFolder);
    QFETCH(QString, limit);
    QFETCH(int, exitCode);
    const QString input = path("in.jbg");
    QVERIFY(Write(input, data));
    const QString folder = path(outputFolder);
    std::function<void()> inChild;
    if (limit == "read-only") {
        if (geteuid() == 0) {
            // The super-user ignores the permission bits, so the folder would be writable.
            QSKIP("permissions do not bind the super-user");
        }
        QVERIFY(QDir().mkdir(folder));
        // Read and search for the owner, no write: files cannot be created in it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    } else if (limit == "file size") {
        // Writes beyond 20 KiB fail with EFBIG instead of a signal.
        inChild = [] {
            // Both lines run in the child before the converter starts. With SIGXFSZ ignored, a
            // write past the limit fails with EFBIG instead of killing the process. The limit is
            // 20 * 1024 = 20480 bytes, soft and hard alike.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit size = {20 * 1024, 20 * 1024};
            setrlimit(RLIMIT_FSIZE, &size);
        };
    }
    const QStringList before = Listing(m_dir->path());
    const Run run = Convert(ContractArguments(folder + "/out.jpg", input, 100), inChild);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.errorLines.size(), 1);
    QVERIFY(run.errorLines[0].startsWith("ostrevine-convert: " + input + ": "));
    QCOMPARE(Listing(m_dir->path()), before);
    // "." is the temporary folder itself, already compared above.
    if (QDir(folder).exists() && outputFolder != ".") {
        QCOMPARE(Listing(folder), QStringList());
    }
    // Gives write permission back so that the temporary folder and this folder can be removed
    // afterwards.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_ConverterProgram::failuresSayWhatWentWrong_data() {
    QTest::addColumn<InputSetup>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    // The setup makes nothing, so the input is absent.
    QTest::newRow("no such input") << InputSetup([](const QString&) { return true; })
                                   << ConverterExit::InputUnreadable << "the file does not exist";
    QTest::newRow("a folder as input")
        << InputSetup([](const QString& input) { return QDir().mkdir(input); })
        << ConverterExit::InputUnreadable << "this is a folder, not a file";
    QTest::newRow("not a JBIG file")
        << InputSetup([](const QString& input) { return Write(input, Bytes(100, 'x')); })
        << ConverterExit::DataRejected << "this is not a JBIG image (neither JBIG1 nor JBIG2)";
    QTest::newRow("too large for a JPEG")
        << InputSetup([](const QString& input) {
               // A 20-byte JBIG1 header. The width bytes 00 01 11 70 make 0x11170 = 65536 + 4464 =
               // 70000, and the height is 10. That is over the 65500 a JPEG side may have, which
               // the message names.
               return Write(input,
                            {0, 0, 1, 0, 0, 1, 0x11, 0x70, 0, 0, 0, 10, 0, 0, 0, 128, 8, 0, 3, 0});
           })
        << ConverterExit::DataRejected
        << "the image is 70000 x 10 pixels; a JPEG holds at most 65500 on each side";
    QTest::newRow("JBIG layers without the lowest one")
        << InputSetup([](const QString& input) {
               // The entity of layers 1 and 2 alone, without the one of layer 0 before it (as
               // pbmtojbg -l 1 writes it).
               Jbig1Settings settings;
               settings.layers = 2;
               settings.lowestLayer = 1;
               settings.highestLayer = 2;
               return Write(input, EncodeJbig1(SmallPage(), settings));
           })
        << ConverterExit::DataRejected
        << "the JBIG file is incomplete: it starts at resolution layer 1 without the lower "
           "layers that its image is built on";
    QTest::newRow("a PDF without JBIG2 images") << InputSetup([](const QString& input) {
        return Write(input, WritePdf({{}, {GreyImage()}, {{{0}}, {{}}}}));
    }) << ConverterExit::DataRejected << "no JBIG2 images in this PDF";
    QTest::newRow("a damaged PDF")
        << InputSetup([](const QString& input) {
               Bytes data = WritePdf({{}, {ImageOf(GenericEmbeddedPage(60, 40, 67))}, {{{0}}}});
               return Write(input, Bytes(data.begin(), data.begin() + 40));
           })
        << ConverterExit::DataRejected
        << "the PDF is damaged: unable to find trailer dictionary while recovering damaged file";
    QTest::newRow("a JBIG2 image under a further filter")
        << InputSetup([](const QString& input) {
               PdfImage image = ImageOf(GenericEmbeddedPage(60, 40, 68));
               image.filter = "[/ASCIIHexDecode /JBIG2Decode]";
               return Write(input, WritePdf({{}, {image}, {{{0}}}}));
           })
        << ConverterExit::DataRejected
        << "a JBIG2 image on page 1 is compressed again by a further filter, which the converter "
           "does not support";
    QTest::newRow("damaged JBIG2 data in a PDF")
        << InputSetup([](const QString& input) {
               PdfImage image = ImageOf(GenericEmbeddedPage(60, 40, 69));
               image.data[4] = 0x3f;  // the first segment's type: one that does not exist
               return Write(input, WritePdf({{}, {GreyImage(), image}, {{{0}}, {{0, 1}}}}));
           })
        << ConverterExit::DataRejected
        << "image 1 (page 2 of the PDF): the data is not recognised as JBIG2";
}

// The input's name holds a space. The one line must be exactly prefix, name and reason, and no
// output may exist.
void tst_ConverterProgram::failuresSayWhatWentWrong() {
    QFETCH(InputSetup, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    const QString input = path("in put.jbg");
    QVERIFY(setup(input));
    const Run run = Convert(ContractArguments(path("out.jpg"), input));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.errorLines, QStringList{"ostrevine-convert: " + input + ": " + reason});
    QVERIFY(!QFileInfo::exists(path("out.jpg")));
}

void tst_ConverterProgram::awkwardPathsWork_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("spaces") << "scan 1 of 2";
    QTest::newRow("double quote") << "say \"cheese\"";
    QTest::newRow("leading dash") << "-q 5";
    QTest::newRow("non-ASCII") << "Grüße Ōsaka";
    // A shell would run the command and expand the rest. The arguments reach the converter
    // unchanged only because no shell is involved.
    QTest::newRow("shell characters") << "$(touch x); `y` & z";
}

// A folder and its input share the row's name, and the window program's arguments are passed as
// they are. A second run from inside that folder gives only a relative name after "--". That name,
// "-q 5.jbg" in one row, must be read as a file, not as an option.
void tst_ConverterProgram::awkwardPathsWork() {
    QFETCH(QString, name);
    QVERIFY(QDir().mkdir(path(name)));
    const QString input = path(name) + "/" + name + ".jbg";
    const QString output = path(name) + "/" + name + ".jpg";
    QVERIFY(Write(input, EncodeJbig1(SmallPage())));
    const Run run = Convert({"-q", "85", "-out", "jpeg", "-truecolors", "-o", output, input});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    QVERIFY(DecodeJpeg(output.toStdString()).ok);

    // A relative name that starts with a dash works after "--".
    const QString relative = name + ".jbg";
    QProcess process;
    // With this working folder the relative name finds the input.
    process.setWorkingDirectory(path(name));
    process.start(ConverterPath(), {"-o", "second.jpg", "--", relative});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(QFileInfo::exists(path(name) + "/second.jpg"));
    // x would exist if "$(touch x)" had been run by a shell in this folder.
    QVERIFY(!QFileInfo::exists(path(name) + "/x"));
}

// The copy looks for its plug-ins beside itself, whatever its own name. Here the folder is
// "plugins" in lower case. No reader gives NoReader; files that are not plug-ins are passed over;
// the real plug-in under another name then makes the conversion work.
void tst_ConverterProgram::pluginsAreFoundBesideTheProgram() {
    // The window program deploys the converter and its plug-in under other names.
    const QString tools = path("T");
    QVERIFY(QDir().mkpath(tools + "/plugins"));
    QVERIFY(QFile::copy(ConverterPath(), tools + "/nconvert.exe"));
    // Read, write and execute for the owner, so the copy can be run.
    QVERIFY(QFile::setPermissions(tools + "/nconvert.exe",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString input = path("in.jbg");
    QVERIFY(Write(input, EncodeJbig1(SmallPage())));

    // Without plug-ins there is nothing to read with.
    Run run = RunProgram(tools + "/nconvert.exe", ContractArguments(path("a.jpg"), input));
    QCOMPARE(run.exitCode, ConverterExit::NoReader);
    // Exactly one line says why.
    QCOMPARE(run.errorLines.size(), 1);

    // Files that are not our plug-ins are skipped: text, and a library without our entry.
    QVERIFY(Write(tools + "/plugins/readme.txt", Bytes(10, 'x')));
    // A system libjbig or, failing that, a copy of the converter itself. Either is a file the
    // loader can open that has no plug-in entry.
    QVERIFY(QFile::copy("/usr/lib/x86_64-linux-gnu/libjbig.so.0", tools + "/plugins/aaa.so") ||
            QFile::copy(qEnvironmentVariable("OSTREVINE_BIN_DIR") + "/ostrevine-convert",
                        tools + "/plugins/aaa.so"));
    run = RunProgram(tools + "/nconvert.exe", ContractArguments(path("b.jpg"), input));
    QCOMPARE(run.exitCode, ConverterExit::NoReader);

    QVERIFY(QFile::copy(qEnvironmentVariable("OSTREVINE_BIN_DIR") + "/PlugIns/ostrevine-jbig.so",
                        tools + "/plugins/Xjbig.dll"));
    run = RunProgram(tools + "/nconvert.exe", ContractArguments(path("c.jpg"), input));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    QVERIFY(DecodeJpeg(path("c.jpg").toStdString()).ok);

    // --version names the plug-in it loaded under its new name.
    run = RunProgram(tools + "/nconvert.exe", {"--version"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.standardOutput.contains("Xjbig.dll"), qPrintable(run.standardOutput));
}

void tst_ConverterProgram::pdfInputNeedsItsModule_data() {
    // The first word chooses what is placed, and a second word sets its octal mode. "@" stands for
    // the tools folder in the expected reasons, and an empty reason means the PDF converts.
    QTest::addColumn<QString>("module");  // what is beside the converter under the module's name
    // What the PDF's line says after "PDF input is not available: " (@: the converter's
    // folder); empty when the PDF converts.
    QTest::addColumn<QString>("reason");
    const QString notAModule =
        "@/ostrevine-pdf.so is not a PDF module of this converter "
        "(interface 1)";
    QTest::newRow("the module: PDFs convert") << "module"
                                              << "";
    QTest::newRow("no module")
        << ""
        << "the PDF module ostrevine-pdf.so is not beside the converter in @";
    // The reason continues with the loader's own text, so only this start is compared.
    QTest::newRow("not a library") << "text"
                                   << "the PDF module @/ostrevine-pdf.so cannot be loaded: ";
    QTest::newRow("a library without the module's entry") << "reader plug-in" << notAModule;
    QTest::newRow("a module of another interface version") << "other version" << notAModule;
    QTest::newRow("a module writable by its group")
        << "module 0664"
        << "the PDF module @/ostrevine-pdf.so could be changed by another user: "
           "@/ostrevine-pdf.so is writable by its group";
    QTest::newRow("a folder of that name") << "folder"
                                           << "the PDF module @/ostrevine-pdf.so is not a file";
}

// The module is opened for PDF inputs alone: whatever is wrong with it, JBIG files convert,
// and each PDF says why it is not converted.
void tst_ConverterProgram::pdfInputNeedsItsModule() {
    QFETCH(QString, module);
    QFETCH(QString, reason);
    const QString tools = path("T");
    const QString bin = qEnvironmentVariable("OSTREVINE_BIN_DIR");
    QVERIFY(PlaceToolsAsTheWindowDoes(tools));
    const QString placed = tools + "/ostrevine-pdf.so";
    // "module 0664" gives two parts, and the second becomes the mode.
    const QStringList parts = module.split(' ');
    if (parts[0] == "module") {
        QVERIFY(QFile::copy(bin + "/ostrevine-pdf.so", placed));
    } else if (parts[0] == "text") {
        QVERIFY(Write(placed, Bytes(100, 'x')));
    } else if (parts[0] == "reader") {
        QVERIFY(QFile::copy(bin + "/PlugIns/ostrevine-jbig.so", placed));
    } else if (parts[0] == "other") {
        QVERIFY(QFile::copy(QStringLiteral(OSTREVINE_OTHER_VERSION_PDF_MODULE), placed));
    } else if (parts[0] == "folder") {
        QVERIFY(QDir().mkdir(placed));
    }
    if (parts.size() == 2) {
        // parts[1] is read in base 8: "0664" is the mode 0664, writable by the group.
        QCOMPARE(chmod(placed.toLocal8Bit().constData(),
                       static_cast<mode_t>(parts[1].toUInt(nullptr, 8))),
                 0);
    }
    const QString jbig = path("page.jbg");
    const QString pdf = path("scan.pdf");
    const EmbeddedPage page = GenericEmbeddedPage(60, 40, 70);
    QVERIFY(Write(jbig, EncodeJbig1(SmallPage())));
    QVERIFY(Write(pdf, WritePdf({{}, {ImageOf(page)}, {{{0}}}})));
    const QString expected =
        "ostrevine-convert: " + pdf + ": PDF input is not available: " + reason.replace("@", tools);

    Run run = RunProgram(tools + "/nconvert.exe", ContractArguments(path("page.jpg"), jbig));
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    run = RunProgram(tools + "/nconvert.exe", ContractArguments(path("scan.jpg"), pdf));
    QVERIFY(QDir().mkdir(path("batch")));
    // The batch's exit code and lines are checked below only in the rows where the PDF fails.
    const Run batch = RunProgram(tools + "/nconvert.exe", {"-O", path("batch"), jbig, pdf});
    QVERIFY(QFileInfo::exists(path("batch/page.jpg")));
    if (reason.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
        QCOMPARE(DecodeJpeg(path("scan.jpg").toStdString()).grey.width, 60u);
        QVERIFY2(batch.exitCode == 0, qPrintable(batch.errorLines.join('\n')));
        QVERIFY(QFileInfo::exists(path("batch/scan.jpg")));
        return;
    }
    QCOMPARE(run.exitCode, ConverterExit::NoReader);
    QCOMPARE(run.errorLines.size(), 1);
    QVERIFY2(run.errorLines[0].startsWith(expected), qPrintable(run.errorLines[0]));
    QVERIFY(!QFileInfo::exists(path("scan.jpg")));
    QCOMPARE(batch.exitCode, ConverterExit::SomeNotConverted);
    QCOMPARE(batch.errorLines.size(), 1);
    QVERIFY2(batch.errorLines[0].startsWith(expected), qPrintable(batch.errorLines[0]));
    QVERIFY(!QFileInfo::exists(path("batch/scan.jpg")));
}

void tst_ConverterProgram::thePdfLibraryIsLoadedForPdfsAlone_data() {
    // JBG, PDF: a JBIG1 file and a PDF; OUT: an empty folder.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("help") << QStringList{"--help"} << false;
    QTest::newRow("a JBIG file") << QStringList{"-o", "OUT/a.jpg", "JBG"} << false;
    QTest::newRow("a batch of JBIG files") << QStringList{"-j", "2", "-O", "OUT", "JBG"} << false;
    QTest::newRow("a JBIG preview") << QStringList{"--preview", "40", "30", "JBG"} << false;
    QTest::newRow("a PDF") << QStringList{"-o", "OUT/a.jpg", "PDF"} << true;
    QTest::newRow("a batch with a PDF") << QStringList{"-O", "OUT", "JBG", "PDF"} << true;
    QTest::newRow("a PDF preview") << QStringList{"--preview", "40", "30", "PDF"} << true;
}

// Starting the PDF library and the libraries it needs doubled the converter's start-up, which
// every JBIG file of a batch or a window's run pays.
void tst_ConverterProgram::thePdfLibraryIsLoadedForPdfsAlone() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, loaded);
    QVERIFY(Write(path("page.jbg"), EncodeJbig1(SmallPage())));
    QVERIFY(Write(path("scan.pdf"),
                  WritePdf({{}, {ImageOf(GenericEmbeddedPage(60, 40, 71))}, {{{0}}}})));
    QVERIFY(QDir().mkdir(path("out")));
    // Substrings are replaced in every argument, so "OUT/a.jpg" becomes the out folder's path with
    // /a.jpg.
    arguments.replaceInStrings("JBG", path("page.jbg"))
        .replaceInStrings("PDF", path("scan.pdf"))
        .replaceInStrings("OUT", path("out"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_DEBUG", "files");
    process.setProcessEnvironment(environment);
    process.start(ConverterPath(), arguments);
    QVERIFY(process.waitForFinished(120000));
    const QByteArray loader = process.readAllStandardError();
    // On failure, the last 2000 bytes of the loader's report are shown.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             loader.right(2000).constData());
    QVERIFY2(loader.contains("file=libjpeg"), "the loader's report is not there");
    QCOMPARE(loader.contains("file=libqpdf"), loaded);
}

void tst_ConverterProgram::fuzzFindingsAreRefusedPromptly_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("reason");
    // Each row's file is a stored fuzzing result; only its reason is named here.
    const QString folder = QStringLiteral(OSTREVINE_FUZZ_FINDINGS);
    QTest::newRow("symbol dictionary: more symbols than its data holds")
        << folder + "/symbol-dictionary-crowded.jb2"
        << "the JBIG2 file is damaged: a symbol dictionary has a height class 65502 pixels tall "
           "(segment 256)";
    QTest::newRow("symbol dictionary: endless empty height classes")
        << folder + "/symbol-dictionary-empty-height-classes.jb2"
        << "the JBIG2 file is damaged: a symbol dictionary has a height class 65502 pixels tall "
           "(segment 256)";
    QTest::newRow("a generic region far larger than its page")
        << folder + "/generic-region-beyond-its-page.jb2"
        << "a region of 42 x 16777216 pixels exceeds the converter's limit of 536870912 pixels; "
           "use --allow-huge if the file is real (segment 1)";
    QTest::newRow("a striped page grown beyond a JPEG by a region")
        << folder + "/striped-page-beyond-a-jpeg.jb2"
        << "page 1 is more than 65500 pixels tall; a JPEG holds at most 65500 on each side "
           "(segment 3)";
    QTest::newRow("a symbol dictionary made white from the fill")
        << folder + "/symbol-dictionary-white-from-the-fill.jb2"
        << "the JBIG2 file is incomplete: the coded data of a symbol dictionary ends long before "
           "its symbols (segment 1)";
    QTest::newRow("a page-sized generic region in 34 bytes")
        << folder + "/generic-region-without-data.jb2"
        << "page 1 of 65500 x 65500 pixels exceeds the converter's limit of 536870912 pixels; use "
           "--allow-huge if the file is real (segment 0)";
}

// Each finding must be refused within 20 seconds, with DataRejected and exactly its line. A
// timeout leaves exit code -1 and fails the comparison. The temporary folder must stay empty: the
// inputs are elsewhere, so nothing, not even a partial file, was written.
void tst_ConverterProgram::fuzzFindingsAreRefusedPromptly() {
    QFETCH(QString, input);
    QFETCH(QString, reason);
    // Each of these once kept the converter busy for minutes; a generous bound tells a refusal
    // from a hang.
    const Run run = Convert(ContractArguments(path("out.jpg"), input), {}, 20000);
    QCOMPARE(run.exitCode, ConverterExit::DataRejected);
    QCOMPARE(run.errorLines, QStringList{"ostrevine-convert: " + input + ": " + reason});
    QCOMPARE(Listing(m_dir->path()), QStringList());
}

void tst_ConverterProgram::workLimitsRefuseHostileFiles_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<bool>("allowHuge");
    QTest::addColumn<QString>("reason");
    // 65500 * 65500 = 4,290,250,000 pixels, far above the limit of 536,870,912.
    QTest::newRow("a 26-byte file of 65500 x 65500 pixels")
        << Jbig1Claim(65500, 65500, 1) << false
        << "the image of 65500 x 65500 pixels exceeds the converter's limit of 536870912 "
           "pixels; use --allow-huge if the file is real";
    // 5000 * 5000 = 25,000,000 pixels times 255 planes is 6,375,000,000, above 4,294,967,296.
    QTest::newRow("255 planes of 5000 x 5000")
        << Jbig1Claim(5000, 5000, 255) << false
        << "the image of 5000 x 5000 pixels in 255 bit planes exceeds the converter's limit of "
           "4294967296 pixels times planes; use --allow-huge if the file is real";
    // With --allow-huge the pixel limits no longer apply. The memory the image needs, 1173 MiB, is
    // still checked against 1024 MiB.
    QTest::newRow("--allow-huge lifts the work limits, not the memory budget")
        << Jbig1Claim(65500, 50000, 3) << true
        << "the image (65500 x 50000 pixels, 3 bit planes) needs 1173 MiB to decode, more than "
           "the limit of 1024 MiB";
}

void tst_ConverterProgram::workLimitsRefuseHostileFiles() {
    QFETCH(Bytes, data);
    QFETCH(bool, allowHuge);
    QFETCH(QString, reason);
    const QString input = path("hostile.jbg");
    QVERIFY(Write(input, data));
    QStringList arguments = ContractArguments(path("out.jpg"), input);
    if (allowHuge) {
        arguments.prepend("--allow-huge");
    }
    // Refused before any work: a generous bound tells a refusal from minutes of decoding.
    const Run run = Convert(arguments, {}, 20000);
    QCOMPARE(run.exitCode, ConverterExit::DataRejected);
    QCOMPARE(run.errorLines, QStringList{"ostrevine-convert: " + input + ": " + reason});
    // Only the input may be there: the refusal wrote nothing.
    QCOMPARE(Listing(m_dir->path()), QStringList{"hostile.jbg"});
}

void tst_ConverterProgram::outputIsCheckedBeforeTheInputIsRead() {
    // A FIFO is refused when it is read; with an output folder that does not exist, the
    // converter must stop at the output without ever reading the input.
    const QString input = path("pipe.jbg");
    // Opening a FIFO for reading while no writer holds it blocks. The 20-second bound turns a
    // converter that reached the input into a failure.
    QCOMPARE(mkfifo(input.toLocal8Bit().constData(), 0600), 0);
    const Run run = Convert(ContractArguments(path("missing/out.jpg"), input), {}, 20000);
    QCOMPARE(run.exitCode, ConverterExit::OutputUnwritable);
    QCOMPARE(run.errorLines,
             QStringList{"ostrevine-convert: " + input + ": cannot write the output file " +
                         path("missing/out.jpg") + ": the folder does not exist"});
}

void tst_ConverterProgram::replaceSwapsOutputsAtomically_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("inputValid");
    QTest::addColumn<int>("exitCode");
    // The exit code column is 0 for the rows that must replace.
    QTest::newRow("a file") << "file" << true << 0;
    QTest::newRow("a link: replaced as a link, its target untouched") << "link" << true << 0;
    QTest::newRow("a dangling link") << "dangling" << true << 0;
    QTest::newRow("every page file of a two-page input") << "pages" << true << 0;
    QTest::newRow("a folder is never replaced") << "folder" << true << ConverterExit::OutputExists;
    QTest::newRow("the input itself is never replaced")
        << "input" << true << ConverterExit::OutputExists;
    // The input loses its last 30 bytes in this row, and the old output must keep its bytes.
    QTest::newRow("a failed conversion keeps the old file")
        << "file" << false << ConverterExit::DataRejected;
}

// Each row places something at out.jpg, or at out.jpg and out-2.jpg, and converts with --replace.
// Afterwards the folder must hold exactly the expected names, so no hidden temporary file remains.
// A link becomes a plain file and its target keeps its bytes; a folder and the input itself are
// refused.
void tst_ConverterProgram::replaceSwapsOutputsAtomically() {
    QFETCH(QString, existing);
    QFETCH(bool, inputValid);
    QFETCH(int, exitCode);
    const Bytes old = {'o', 'l', 'd'};
    const QString output = path("out.jpg");
    const QString target = path("target.txt");
    std::vector<Jbig2Page> pages = {{TextLikePage(90, 70, 80)}};
    if (existing == "file") {
        QVERIFY(Write(output, old));
    } else if (existing == "link") {
        QVERIFY(Write(target, old));
        QVERIFY(QFile::link(target, output));
    } else if (existing == "dangling") {
        QVERIFY(QFile::link(path("nowhere"), output));
    } else if (existing == "pages") {
        pages.push_back({TextLikePage(60, 50, 81)});
        QVERIFY(Write(output, old));
        QVERIFY(Write(path("out-2.jpg"), old));
    } else if (existing == "folder") {
        QVERIFY(QDir().mkdir(output));
        QVERIFY(Write(output + "/inside", old));
    }
    Bytes data = WriteJbig2(pages);
    if (!inputValid) {
        // The data is cut 30 bytes short, so the conversion fails after output has begun.
        data.resize(data.size() - 30);
    }
    const QString input = path("in.jb2");
    QVERIFY(Write(input, data));
    if (existing == "input") {
        // Named as its own output: replacing would lose it.
        const Run run = Convert(QStringList{"--replace"} + ContractArguments(input, input));
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.errorLines, QStringList{"ostrevine-convert: " + input +
                                             ": the output is the input itself; it is never "
                                             "replaced"});
        // The input's bytes are unchanged.
        QCOMPARE(ReadFileBytes(input.toStdString()), data);
        return;
    }

    const Run run = Convert(QStringList{"--replace"} + ContractArguments(output, input));
    QCOMPARE(run.exitCode, exitCode);
    // Nothing of the swap is left behind: no hidden file, no second name.
    QStringList expected = {"in.jb2", "out.jpg"};
    if (existing == "link") {
        expected << "target.txt";
    } else if (existing == "pages") {
        expected = QStringList{"in.jb2", "out-2.jpg", "out.jpg"};
    }
    // In every row, including the refused ones, the listing is exact, so no trace of the swap may
    // be left.
    QCOMPARE(Listing(m_dir->path()), expected);
    if (existing == "folder") {
        QCOMPARE(run.errorLines, QStringList{"ostrevine-convert: " + input + ": a folder is at " +
                                             output + "; a folder is never replaced"});
        QCOMPARE(Listing(output), QStringList{"inside"});
        return;
    }
    if (!inputValid) {
        QCOMPARE(ReadFileBytes(output.toStdString()), old);
        return;
    }
    // The link at out.jpg has become a regular file; the JPEG did not go through the link.
    QVERIFY(!QFileInfo(output).isSymLink());
    QVERIFY(DecodeJpeg(output.toStdString()).ok);
    if (existing == "pages") {
        QVERIFY(DecodeJpeg(path("out-2.jpg").toStdString()).ok);
    }
    if (existing == "link") {
        QCOMPARE(ReadFileBytes(target.toStdString()), old);
    }
}

// 2000 pages of 24 x 16 pixels, drawn with seven seeds in turn. The converter runs under an
// open-file limit of 256, soft and hard. A file held open per page until all are done would run
// out of descriptors long before the last page.
void tst_ConverterProgram::manyPagesUnderALowOpenFileLimit() {
    // Every page waits for the others before it is put in place; none may hold a file open.
    constexpr int kPages = 2000;
    std::vector<Jbig2Page> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.push_back({TextLikePage(24, 16, 100 + static_cast<std::uint32_t>(i % 7))});
    }
    const QString input = path("many.jb2");
    QVERIFY(Write(input, WriteJbig2(pages)));
    QVERIFY(QDir().mkdir(path("out")));
    const Run run = Convert(ContractArguments(path("out/page.jpg"), input), [] {
        const rlimit files = {256, 256};
        setrlimit(RLIMIT_NOFILE, &files);
    });
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    // One file per page and nothing else in the folder.
    QCOMPARE(Listing(path("out")).size(), kPages);
    // The first, a middle and the last page: page.jpg, page-1000.jpg and page-2000.jpg.
    for (const QString name : {"page.jpg", "page-1000.jpg", "page-2000.jpg"}) {
        const DecodedJpeg jpeg = DecodeJpeg(path("out/" + name).toStdString());
        QVERIFY2(jpeg.ok, qPrintable(name));
        QCOMPARE(jpeg.grey.width, 24u);
    }
}

// Inputs come from three places: a list file, a list on standard input ("-") and an argument after
// "--". The list file holds a CRLF line end and an empty line, which must both be handled. Outputs
// take the input's base name in the one folder, so in/sub/-d.jb2 becomes out/-d.jpg.
void tst_ConverterProgram::batchConvertsAndResumes() {
    QVERIFY(QDir().mkpath(path("in/sub")));
    QVERIFY(QDir().mkdir(path("out")));
    const QStringList names = {"in/a.jbg", "in/b c.jbg", "in/sub/-d.jb2", "in/e.jbig"};
    for (int i = 0; i < names.size(); ++i) {
        const Bitmap page = TextLikePage(70 + static_cast<std::uint32_t>(i), 40, 90);
        QVERIFY(Write(path(names[i]), i == 2 ? WriteJbig2({{page}}) : EncodeJbig1(page)));
    }
    QVERIFY(Write(path("list.txt"), {}));
    QFile list(path("list.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The CR of the first line must not become part of the name, and the empty line is passed
    // over.
    list.write((path(names[1]) + "\r\n\n" + path(names[2]) + "\n").toUtf8());
    list.close();
    const QStringList arguments = {
        "-q",          "80", "-O", path("out"),   "--from-list", path("list.txt"),
        "--from-list", "-",  "--", path(names[0])};

    Run run = ConvertWithInput(arguments, (path(names[3]) + "\n").toUtf8());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.errorLines.isEmpty(), qPrintable(run.errorLines.join('\n')));
    // Only one summary line goes to standard output.
    QCOMPARE(run.standardOutput,
             "ostrevine-convert: 4 converted, 0 skipped (output exists), 0 not converted\n");
    QCOMPARE(Listing(path("out")), QStringList({"-d.jpg", "a.jpg", "b c.jpg", "e.jpg"}));
    const Bytes first = ReadFileBytes(path("out/a.jpg").toStdString());
    QVERIFY(DecodeJpeg(path("out/-d.jpg").toStdString()).ok);

    // Running it again resumes: what exists is skipped, reported as such, and not touched.
    QVERIFY(QFile::remove(path("out/b c.jpg")));
    run = ConvertWithInput(arguments, (path(names[3]) + "\n").toUtf8());
    // Skipped outputs do not count as failures: the exit code stays 0 and each skip gets its line.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.standardOutput,
             "ostrevine-convert: 1 converted, 3 skipped (output exists), 0 not converted\n");
    QCOMPARE(run.errorLines.size(), 3);
    for (const QString& line : run.errorLines) {
        QVERIFY2(line.endsWith(": output exists, not replaced"), qPrintable(line));
    }
    // The skipped file was not rewritten: its bytes are those of the first run.
    QCOMPARE(ReadFileBytes(path("out/a.jpg").toStdString()), first);
    QVERIFY(QFileInfo::exists(path("out/b c.jpg")));
}

// With one worker the failures come in list order. A missing file, data that is not JBIG, and a
// second input whose output name repeats an earlier one's are each reported. The first good.jbg is
// converted and in/other/good.jbg is refused.
void tst_ConverterProgram::batchReportsEachFailureInListOrder() {
    QVERIFY(QDir().mkpath(path("in/other")));
    QVERIFY(QDir().mkdir(path("out")));
    QVERIFY(Write(path("in/good.jbg"), EncodeJbig1(SmallPage())));
    QVERIFY(Write(path("in/other/good.jbg"), EncodeJbig1(SmallPage())));
    QVERIFY(Write(path("in/broken.jbg"), Bytes(64, 'x')));
    const QStringList inputs = {path("in/missing.jbg"), path("in/good.jbg"), path("in/broken.jbg"),
                                path("in/other/good.jbg")};
    const Run run = Convert(QStringList{"-j", "1", "-O", path("out")} + inputs);
    QCOMPARE(run.exitCode, ConverterExit::SomeNotConverted);
    QCOMPARE(run.errorLines,
             QStringList({"ostrevine-convert: " + inputs[0] + ": the file does not exist",
                          "ostrevine-convert: " + inputs[2] +
                              ": this is not a JBIG image (neither JBIG1 nor JBIG2)",
                          "ostrevine-convert: " + inputs[3] +
                              ": another input of this batch has the same output file " +
                              path("out") + "/good.jpg"}));
    QCOMPARE(run.standardOutput,
             "ostrevine-convert: 1 converted, 0 skipped (output exists), 3 not converted\n");
    QCOMPARE(Listing(path("out")), QStringList{"good.jpg"});

    // The whole batch stops at a list it cannot read (or that no path list could be, such as
    // /dev/zero) or a folder that is not there.
    Run stopped = Convert({"-O", path("out"), "--from-list", path("no-list.txt")});
    QCOMPARE(stopped.exitCode, ConverterExit::InputUnreadable);
    stopped = Convert({"-O", path("out"), "--from-list", "/dev/zero"}, {}, 20000);
    QCOMPARE(stopped.exitCode, ConverterExit::InputUnreadable);
    QCOMPARE(stopped.errorLines,
             QStringList{"ostrevine-convert: /dev/zero: line 1 is longer than a path can be "
                         "(4096 bytes); the list is not read further"});
    stopped = Convert({"-O", path("no-folder"), inputs[1]});
    QCOMPARE(stopped.exitCode, ConverterExit::OutputUnwritable);
    QCOMPARE(stopped.errorLines, QStringList{"ostrevine-convert: " + path("no-folder") +
                                             ": the output folder does not exist"});
}

// Six inputs, each converted alone into alone and then together into batch with two workers, in
// true colour. The inputs are progressive, sequential and fax JBIG1, two plane orders of grey, and
// a two-page JBIG2. Both folders must hold the same names with the same bytes.
void tst_ConverterProgram::overlappedAndDirectDecodingWriteTheSameBytes() {
    // One file alone is decoded on a second thread (JBIG1 rows stream in as libjbig completes
    // them); batch workers decode on their own thread. The files must not differ.
    const Bitmap page = TextLikePage(517, 733, 95);
    Jbig1Settings progressive;
    progressive.layers = 3;
    progressive.stripeLines = 4;
    Jbig1Settings interleavedPlanes;
    interleavedPlanes.planes = 4;
    interleavedPlanes.order = 2;  // ILEAVE: the planes of a stripe one after another
    Jbig1Settings planeAfterPlane;
    planeAfterPlane.planes = 3;
    planeAfterPlane.order = 0;
    const Bitmap grey = GreyPattern(301, 257, 4, 96);
    const std::vector<std::pair<QString, Bytes>> inputs = {
        {"progressive.jbg", EncodeJbig1(page, progressive)},
        {"sequential.jbg", EncodeJbig1(page)},
        {"fax.jbg", EncodeJbig85(page, 0x28, 32, 0xffffffffUL, page.height)},
        {"interleaved planes.jbg", EncodeJbig1(grey, interleavedPlanes)},
        {"plane after plane.jbg", EncodeJbig1(GreyPattern(130, 90, 3, 97), planeAfterPlane)},
        {"pages.jb2", WriteJbig2({{page}, {TextLikePage(200, 100, 98)}})},
    };
    QVERIFY(QDir().mkdir(path("alone")));
    QVERIFY(QDir().mkdir(path("batch")));
    QStringList all = {"-truecolors", "-j", "2", "-O", path("batch")};
    for (const auto& [name, data] : inputs) {
        QVERIFY(Write(path(name), data));
        all << path(name);
        // The last dot and what follows it become .jpg: "plane after plane.jbg" gives "plane after
        // plane.jpg", and "pages.jb2" gives "pages.jpg" for page 1.
        const QString alone =
            path("alone/" + QString(name).replace(QRegularExpression("\\.[^.]*$"), ".jpg"));
        const Run run = Convert({"-truecolors", "-o", alone, path(name)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    }
    const Run run = Convert(all);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    QCOMPARE(Listing(path("batch")), Listing(path("alone")));
    for (const QString& name : Listing(path("alone"))) {
        QVERIFY2(ReadFileBytes(path("alone/" + name).toStdString()) ==
                     ReadFileBytes(path("batch/" + name).toStdString()),
                 qPrintable(name));
    }
}

// A copy of the converter with only the older plug-in beside it stands for older readers. The same
// six inputs go through both converters, alone and in batches. All four folders must then hold the
// same eight files, byte for byte.
void tst_ConverterProgram::olderPluginsGiveTheSameFiles() {
    // Black and white pages come from today's plug-in packed, a bit per pixel; a plug-in from
    // before that hands them over as grey bytes. Both must give the same files, alone (decoded
    // on a second thread) and in a batch (decoded by each worker), and the converter must not
    // call past the end of the older table.
    const QString tools = path("T");
    QVERIFY(QDir().mkpath(tools + "/PlugIns"));
    QVERIFY(QFile::copy(ConverterPath(), tools + "/ostrevine-convert"));
    QVERIFY(QFile::copy(QStringLiteral(OSTREVINE_OLDER_READER), tools + "/PlugIns/older.so"));
    Jbig1Settings progressive;
    progressive.layers = 2;
    progressive.stripeLines = 8;
    Jbig1Settings fourPlanes;
    fourPlanes.planes = 4;
    // Widths of several remainders by 8, and heights that end inside a block row.
    const Bitmap fax = TextLikePage(1723, 301, 130);
    const std::vector<std::pair<QString, Bytes>> inputs = {
        {"fax.jbg", EncodeJbig85(fax, 0x28, 64, 0xffffffffUL, fax.height)},
        {"progressive.jbg", EncodeJbig1(TextLikePage(517, 203, 131), progressive)},
        {"narrow.jbg", EncodeJbig1(TextLikePage(9, 40, 132))},
        {"one pixel.jbg", EncodeJbig1(Bitmap(1, 1))},
        {"grey.jbg", EncodeJbig1(GreyPattern(61, 45, 4, 133), fourPlanes)},
        {"pages.jb2", WriteJbig2({{TextLikePage(203, 77, 134)},
                                  {TextLikePage(46, 131, 135)},
                                  {TextLikePage(12, 17, 136)}})},
    };
    QStringList todays = {"-truecolors", "-j", "2", "-O", path("batch")};
    QStringList olders = {"-truecolors", "-j", "2", "-O", path("older batch")};
    for (const QString folder : {"alone", "older alone", "batch", "older batch"}) {
        QVERIFY(QDir().mkdir(path(folder)));
    }
    for (const auto& [name, data] : inputs) {
        QVERIFY(Write(path(name), data));
        todays << path(name);
        olders << path(name);
        const QString jpeg = QString(name).replace(QRegularExpression("\\.[^.]*$"), ".jpg");
        Run run = Convert({"-truecolors", "-o", path("alone/" + jpeg), path(name)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
        run = RunProgram(tools + "/ostrevine-convert",
                         {"-truecolors", "-o", path("older alone/" + jpeg), path(name)});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    }
    Run run = Convert(todays);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    run = RunProgram(tools + "/ostrevine-convert", olders);
    QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
    const QStringList files = Listing(path("alone"));
    // Five single images and three JBIG2 pages make eight files.
    QCOMPARE(files.size(), 8);
    for (const QString folder : {"older alone", "batch", "older batch"}) {
        QCOMPARE(Listing(path(folder)), files);
        for (const QString& name : files) {
            QVERIFY2(ReadFileBytes(path("alone/" + name).toStdString()) ==
                         ReadFileBytes(path(folder + "/" + name).toStdString()),
                     qPrintable(folder + "/" + name));
        }
    }
}

void tst_ConverterProgram::unsafePluginFoldersAreRefused_data() {
    // The first word chooses what is changed (plugins, plugin or tools) and the second word how:
    // an octal mode or the user nobody.
    QTest::addColumn<QString>("change");    // what another user could change
    QTest::addColumn<QString>("inTheWay");  // the path the message names, "" when it loads
    QTest::newRow("nothing: the plug-in loads") << ""
                                                << "";
    QTest::newRow("PlugIns writable by others") << "plugins 0777"
                                                << "T/PlugIns";
    QTest::newRow("the plug-in writable by its group") << "plugin 0664"
                                                       << "T/PlugIns/Xjbig.dll";
    QTest::newRow("a folder above writable by others") << "tools 0777"
                                                       << "T";
    // The sticky bit keeps others from removing or renaming what they do not own, so this folder
    // does not stop loading.
    QTest::newRow("a folder above writable by others, sticky") << "tools 01777"
                                                               << "";
    QTest::newRow("PlugIns of another user") << "plugins nobody"
                                             << "T/PlugIns";
}

// The plug-in is first set to mode 0640, so only the row's change can make loading refuse it. The
// refused run gives NoReader, one line naming the path at fault, and no output.
void tst_ConverterProgram::unsafePluginFoldersAreRefused() {
    QFETCH(QString, change);
    QFETCH(QString, inTheWay);
    const QString tools = path("T");
    QVERIFY(PlaceToolsAsTheWindowDoes(tools));
    QVERIFY(QFile::setPermissions(tools + "/PlugIns/Xjbig.dll",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QStringList parts = change.split(' ');
    // plugins is the PlugIns folder, plugin the Xjbig.dll file, and anything else the tools
    // folder.
    const QString target = parts[0] == "plugins"  ? tools + "/PlugIns"
                           : parts[0] == "plugin" ? tools + "/PlugIns/Xjbig.dll"
                                                  : tools;
    if (parts.size() == 2 && parts[1] == "nobody") {
        if (geteuid() != 0) {
            QSKIP("giving a folder to another user needs the super-user");
        }
        // Uid and gid 65534 hand the folder to a user other than the test's.
        QCOMPARE(chown(target.toLocal8Bit().constData(), 65534, 65534), 0);
    } else if (parts.size() == 2) {
        QCOMPARE(chmod(target.toLocal8Bit().constData(),
                       static_cast<mode_t>(parts[1].toUInt(nullptr, 8))),
                 0);
    }
    const QString input = path("in.jbg");
    QVERIFY(Write(input, EncodeJbig1(SmallPage())));
    const Run run = RunProgram(tools + "/nconvert.exe", ContractArguments(path("o.jpg"), input));
    if (inTheWay.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
        return;
    }
    QCOMPARE(run.exitCode, ConverterExit::NoReader);
    QCOMPARE(run.errorLines.size(), 1);
    // The path is matched with ": " before it and a space after, so T does not match inside
    // T/PlugIns.
    QVERIFY2(run.errorLines[0].contains(": " + path(inTheWay) + " "),
             qPrintable(run.errorLines[0]));
    QVERIFY(!QFileInfo::exists(path("o.jpg")));
}

void tst_ConverterProgram::replaceTakesOnlyRegularFiles_data() {
    QTest::addColumn<QString>("kind");  // what is at the output name
    QTest::addColumn<QString>("mode");  // "single", "batch" or "page 2"
    for (const QString kind : {"device", "FIFO", "socket"}) {
        for (const QString mode : {"single", "batch", "page 2"}) {
            // Three kinds by three modes: nine rows named like "FIFO, batch".
            QTest::addRow("%s, %s", qPrintable(kind), qPrintable(mode)) << kind << mode;
        }
    }
}

// A device, a FIFO or a socket sits at the name page 1 or page 2 would take. With --replace, alone
// or in a batch, the run must refuse it with its own sentence. The node keeps its inode and mode,
// and the folder listing does not change.
void tst_ConverterProgram::replaceTakesOnlyRegularFiles() {
    // Replacing /dev/null (as root) with a JPEG breaks the machine; a FIFO or socket is some
    // program's. None is ever replaced, and nothing is opened for writing there.
    QFETCH(QString, kind);
    QFETCH(QString, mode);
    QVERIFY(QDir().mkdir(path("in")));
    QVERIFY(QDir().mkdir(path("out")));
    std::vector<Jbig2Page> pages = {{TextLikePage(60, 40, 120)}};
    if (mode == "page 2") {
        pages.push_back({TextLikePage(50, 30, 121)});
    }
    const QString input = path("in/page.jb2");
    QVERIFY(Write(input, WriteJbig2(pages)));
    const QString node = path(mode == "page 2" ? "out/page-2.jpg" : "out/page.jpg");
    const QByteArray nodeName = node.toLocal8Bit();
    if (kind == "device") {
        if (geteuid() != 0) {
            QSKIP("making a device needs the super-user");
        }
        QCOMPARE(mknod(nodeName.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    } else if (kind == "FIFO") {
        QCOMPARE(mkfifo(nodeName.constData(), 0666), 0);
    } else {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed, so a name shorter than sun_path keeps a terminating NUL after
        // the copy.
        QVERIFY(static_cast<std::size_t>(nodeName.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, nodeName.constData(),
                    static_cast<std::size_t>(nodeName.size()));
        // Binding a Unix socket to the path creates the socket node there. The node stays after
        // the descriptor is closed.
        QCOMPARE(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    struct stat before {};
    QCOMPARE(lstat(nodeName.constData(), &before), 0);
    const QStringList listing = Listing(path("out"));

    const Run run =
        Convert(mode == "batch" ? QStringList{"--replace", "-O", path("out"), input}
                                : QStringList{"--replace", "-o", path("out/page.jpg"), input},
                {}, 20000);
    // "a device", "a FIFO" or "a socket", the article the message uses.
    const QString article = kind == "device" ? "a device" : "a " + kind;
    // A batch goes on with its other inputs and reports SomeNotConverted; a single file ends with
    // OutputExists.
    QCOMPARE(run.exitCode,
             mode == "batch" ? ConverterExit::SomeNotConverted : ConverterExit::OutputExists);
    QCOMPARE(run.errorLines, QStringList{"ostrevine-convert: " + input + ": " + article +
                                         " is at " + node + "; " + article + " is never replaced"});
    struct stat after {};
    QCOMPARE(lstat(nodeName.constData(), &after), 0);
    // The same inode and mode: the node was neither replaced nor turned into another kind of file.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(Listing(path("out")), listing);
}

void tst_ConverterProgram::listsAreReadExactly_data() {
    QTest::addColumn<QByteArray>("list");  // "IN/" stands for the input folder
    QTest::addColumn<bool>("nullSeparated");
    QTest::addColumn<QStringList>("errors");  // "LIST" stands for the list's path
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<int>("exitCode");
    // The path is cut at the NUL when it is read but named after the text past the last "/":
    // this once wrote a.jbg's JPEG over the input b.jbg.
    QTest::newRow("a NUL byte in a line")
        << Raw("IN/a.jbg\0/b.jbg\0.x\nIN/c.jbg\n") << false
        << QStringList{"LIST: line 1 holds a NUL byte; it is not converted (a list of such "
                       "names needs -0)"}
        << QStringList{"a.jbg", "b.jbg", "c.jbg", "c.jpg"} << ConverterExit::SomeNotConverted;
    QTest::newRow("an escape sequence in a line")
        << QByteArray("IN/c.jbg\n\nIN/a.jbg\033[2J\n") << false
        << QStringList{"LIST: line 3 holds a control character (byte 0x1b); it is not "
                       "converted (a list of such names needs -0)"}
        << QStringList{"a.jbg", "b.jbg", "c.jbg", "c.jpg"} << ConverterExit::SomeNotConverted;
    // With -0 the entries end at NULs. A newline is part of a name, the empty entry is passed
    // over, and the CR stays in the last name, so that file does not exist. Its name is shown
    // quoted.
    QTest::newRow("-0: names with a newline, a carriage return kept")
        << Raw("IN/a.jbg\0IN/new\nline.jbg\0\0IN/c.jbg\r\0") << true
        << QStringList{"ostrevine-convert: 'IN/c.jbg'$'\\r': the file does not exist"}
        << QStringList{"a.jbg", "a.jpg", "b.jbg", "c.jbg", "new\nline.jbg", "new\nline.jpg"}
        << ConverterExit::SomeNotConverted;
}

// The output folder is the input folder itself, with --replace. A name read wrongly could write a
// JPEG over another input, so b.jbg must keep its four bytes in every row. "new\nline.jbg" exists
// only in the rows whose list names it.
void tst_ConverterProgram::listsAreReadExactly() {
    QFETCH(QByteArray, list);
    QFETCH(bool, nullSeparated);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, outputs);
    QFETCH(int, exitCode);
    const QString in = path("in");
    QVERIFY(QDir().mkdir(in));
    for (const QString name : {"a.jbg", "c.jbg", "new\nline.jbg"}) {
        QVERIFY(Write(in + "/" + name, EncodeJbig1(SmallPage())));
    }
    const Bytes kept = {'k', 'e', 'e', 'p'};
    QVERIFY(Write(in + "/b.jbg", kept));
    if (!list.contains("new\nline")) {
        QVERIFY(QFile::remove(in + "/new\nline.jbg"));
    }
    const QString listPath = path("list");
    QFile file(listPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The list is written with the real folder in place of "IN/".
    file.write(QByteArray(list).replace("IN/", (in + "/").toUtf8()));
    file.close();
    QStringList arguments = {"-j", "1", "--replace", "-O", in, "--from-list", listPath};
    if (nullSeparated) {
        arguments << "-0";
    }
    const Run run = Convert(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QStringList expected;
    for (QString line : errors) {
        line.replace("IN/", in + "/");
        // Expected lines starting with "LIST" get the program's prefix and the list's path; the
        // others are complete lines already.
        expected << (line.startsWith("LIST")
                         ? "ostrevine-convert: " + line.replace("LIST", listPath)
                         : line);
    }
    QCOMPARE(run.errorLines, expected);
    QCOMPARE(Listing(in), outputs);
    QCOMPARE(ReadFileBytes((in + "/b.jbg").toStdString()), kept);
}

// The converter reads a list on standard input with one worker. One good line is written, and its
// JPEG must appear within 20 seconds while standard input is still open. Only then do 1000 long
// lines follow, each naming a file that does not exist.
void tst_ConverterProgram::longListsAreStreamed() {
    // Half a million names of 4000 bytes once took gigabytes: the whole list was read before
    // the first file was converted. Read as a stream, the first file is done while the list
    // is still open (bench/converter/data-loss.sh measures the memory).
    QVERIFY(QDir().mkdir(path("out")));
    QVERIFY(Write(path("good.jbg"), EncodeJbig1(SmallPage())));
    QProcess process;
    process.start(ConverterPath(), {"-j", "1", "-O", path("out"), "--from-list", "-"});
    QVERIFY(process.waitForStarted());
    process.write((path("good.jbg") + "\n").toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path("out/good.jpg")), 20000);
    // 9 + 3990 = 3999 bytes and a newline, under the 4096-byte limit of a line, so each line is
    // read and reported as a missing file.
    const QByteArray line = QByteArray("/nowhere/") + QByteArray(3990, 'x') + "\n";
    for (int i = 0; i < 1000; ++i) {
        process.write(line);
    }
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), ConverterExit::SomeNotConverted);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
             "ostrevine-convert: 1 converted, 0 skipped (output exists), 1000 not converted\n");
}

void tst_ConverterProgram::filesBesideTheInputMustBeTrusted_data() {
    // The first word is who owns the file (own or nobody), followed by its octal mode; link, fifo
    // and none stand alone.
    QTest::addColumn<QString>("globals");  // what is at scan.sym
    QTest::addColumn<QString>("reason");   // "" when the conversion goes ahead
    QTest::newRow("the owner's own file") << "own 0644" << QString();
    QTest::newRow("nothing there") << "none" << QString();
    QTest::newRow("writable by its group") << "own 0664"
                                           << "it is writable by its group";
    QTest::newRow("writable by others") << "own 0646"
                                        << "it is writable by others";
    QTest::newRow("another user's") << "nobody 0644"
                                    << "it belongs to another user (uid 65534) than the input "
                                       "(uid OWNER)";
    QTest::newRow("a link to the owner's file") << "link"
                                                << "it is a link, not a file";
    QTest::newRow("a FIFO, which must not hang the converter") << "fifo"
                                                               << "it is not a regular file";
}

// The stream has no file header and is named scan.0000, so the converter looks for scan.sym beside
// it. Each row puts something there. Rows with a reason must give InputUnreadable and one line
// naming scan.sym and the reason; the others must convert. The 20-second bound catches a converter
// blocked opening the FIFO.
void tst_ConverterProgram::filesBesideTheInputMustBeTrusted() {
    // A stream without file header takes its global segments from STEM.sym beside it: in a
    // shared folder another user's file would change the victim's image.
    QFETCH(QString, globals);
    QFETCH(QString, reason);
    Jbig2WriterOptions headerless;
    headerless.fileHeader = false;
    const QString input = path("scan.0000");
    QVERIFY(Write(input, WriteJbig2({{TextLikePage(70, 50, 122)}}, headerless)));
    const QString sym = path("scan.sym");
    const QByteArray symName = sym.toLocal8Bit();
    const QStringList parts = globals.split(' ');
    if (parts[0] == "own" || parts[0] == "nobody") {
        QVERIFY(Write(sym, {}));
        // chmod after writing, so the process's umask cannot change the row's mode.
        QCOMPARE(chmod(symName.constData(), static_cast<mode_t>(parts[1].toUInt(nullptr, 8))), 0);
        if (parts[0] == "nobody") {
            if (geteuid() != 0) {
                QSKIP("giving a file to another user needs the super-user");
            }
            QCOMPARE(chown(symName.constData(), 65534, 65534), 0);
        }
    } else if (globals == "link") {
        QVERIFY(Write(path("real.sym"), {}));
        QVERIFY(QFile::link(path("real.sym"), sym));
    } else if (globals == "fifo") {
        QCOMPARE(mkfifo(symName.constData(), 0600), 0);
    }
    const Run run = Convert(ContractArguments(path("scan.jpg"), input), {}, 20000);
    if (reason.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.errorLines.join('\n')));
        return;
    }
    QCOMPARE(run.exitCode, ConverterExit::InputUnreadable);
    QCOMPARE(run.errorLines,
             QStringList{"ostrevine-convert: " + input + ": the file " + sym +
                         " beside it is not used: " +
                         QString(reason).replace("OWNER", QString::number(geteuid()))});
    QVERIFY(!QFileInfo::exists(path("scan.jpg")));
}

// The same missing-globals text, followed by the names of the three files looked for, or preceded
// by the image's place in a PDF.
void tst_ConverterProgram::missingGlobalsAreNamed_data() {
    QTest::addColumn<QString>("inputName");
    QTest::addColumn<QString>("besideIt");  // a file beside the input, "" none
    QTest::addColumn<bool>("inPdf");        // the stream is a PDF's image without its globals
    QTest::addColumn<QString>("reason");
    const QString missing =
        "the JBIG2 stream's global segments are missing: segment 2 refers to "
        "segment 0, which is not in the stream";
    QTest::newRow("nothing beside it")
        << "scan.0000" << QString() << false
        << missing + "; no globals file beside it (looked for scan.sym, scan.glob, scan.jb2g)";
    // An empty img-000.jb2g is reported like no file: the list still names all three candidates.
    QTest::newRow("an empty globals file")
        << "img-000.jb2e"
        << "img-000.jb2g" << false
        << missing +
               "; no globals file beside it (looked for img-000.sym, img-000.glob, img-000.jb2g)";
    // The PDF names no globals stream: no file to look for.
    QTest::newRow("a PDF's image")
        << "scan.pdf" << QString() << true << "image 1 (page 1 of the PDF): " + missing;
}

// The page is written without its globals, as a bare stream or as a PDF image without a globals
// stream. The reason must be exact. For the bare stream, the globals are then written both as
// scan.sym and as img-000.jb2g, and the same input must convert.
void tst_ConverterProgram::missingGlobalsAreNamed() {
    QFETCH(QString, inputName);
    QFETCH(QString, besideIt);
    QFETCH(bool, inPdf);
    QFETCH(QString, reason);
    const EmbeddedPage page = TextEmbeddedPage(3, 4);
    QVERIFY(Write(path(inputName), inPdf ? WritePdf({{}, {ImageOf(page)}, {{{0}}}}) : page.page));
    if (!besideIt.isEmpty()) {
        QVERIFY(Write(path(besideIt), {}));
    }
    const Run run = Convert(ContractArguments(path("scan.jpg"), path(inputName)));
    QCOMPARE(run.exitCode, ConverterExit::DataRejected);
    QCOMPARE(run.errorLines, QStringList{"ostrevine-convert: " + path(inputName) + ": " + reason});
    // With its globals beside it the same stream converts.
    if (!inPdf) {
        QVERIFY(Write(path("scan.sym"), page.globals));
        QVERIFY(Write(path("img-000.jb2g"), page.globals));
        const Run fixed = Convert(ContractArguments(path("fixed.jpg"), path(inputName)));
        QVERIFY2(fixed.exitCode == 0, qPrintable(fixed.errorLines.join('\n')));
    }
}

void tst_ConverterProgram::namesWithControlCharactersAreQuoted_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain, with spaces and non-ASCII") << QByteArray("Grüße 1.jbg") << "Grüße 1.jbg";
    // Printable runs go in single quotes and control bytes in $'...' forms: a, newline, b becomes
    // 'a'$'\n''b'.
    QTest::newRow("a newline") << QByteArray("a\nb") << "'a'$'\\n''b'";
    // A single quote inside a quoted run is closed, escaped and reopened as '\''.
    QTest::newRow("a newline and a quote") << QByteArray("it's\n") << "'it'\\''s'$'\\n'";
    QTest::newRow("an escape sequence") << QByteArray("x\033[2J") << "'x'$'\\033''[2J'";
    // U+009B is the bytes C2 9B in UTF-8, shown as the octal escapes \302\233.
    QTest::newRow("a C1 control") << QByteArray("x\xc2\x9b") << "'x'$'\\302\\233'";
    // A lone 0xff is not UTF-8 and is shown as \377.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("\xff.jbg") << "$'\\377''.jbg'";
}

// ShownName is checked directly for each row. Names that are valid UTF-8 are also given to the
// converter as a 50-byte file that is not JBIG. Its single stderr line must show the path exactly
// as ShownName quotes it.
void tst_ConverterProgram::namesWithControlCharactersAreQuoted() {
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(ShownName(name.toStdString())), shown);
    // Bytes that are not UTF-8 do not survive the trip through QString and back, and QProcess
    // passes arguments as QString.
    if (QString::fromUtf8(name).toUtf8() != name) {
        return;  // not UTF-8: QProcess cannot pass it
    }
    // One failing file prints one line, its name quoted.
    const QByteArray input = QFile::encodeName(m_dir->path()) + "/" + name;
    QVERIFY(WriteFileBytes(input.toStdString(), Bytes(50, 'x')));
    QProcess process;
    process.start(ConverterPath(), {"-o", path("out.jpg"), QFile::decodeName(input)});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), ConverterExit::DataRejected);
    const QByteArray said = process.readAllStandardError();
    // A newline inside a name must not split the message: only its closing newline is counted.
    QCOMPARE(said.count('\n'), 1);
    QCOMPARE(said.toStdString(),
             "ostrevine-convert: " + ShownName(input.toStdString()) + ": " + kNotJbigReason + "\n");
}

void tst_ConverterProgram::outputsMustFitOnTheirDisk_data() {
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<QString>("reason");
    // 12 000 x 12 000 pixels take at least 1.4 MB whatever they are, on a disk of 1 MB: refused
    // from the header alone.
    QTest::newRow("refused before any of it is written")
        << Jbig1Claim(12000, 12000, 1) << "page 1 needs at least 1.4 MB, 1.0 MB free)";
    // Noise passes that bound and is far too large once written.
    Bitmap noise(1400, 1400);
    // The multiplier and increment of the familiar C library rand(), with a fixed seed, so the
    // noise is the same on every run. Bit 16 of each state picks black or white for 1400 * 1400 =
    // 1,960,000 pixels.
    std::uint32_t state = 123;
    for (std::uint8_t& pixel : noise.pixels) {
        state = state * 1103515245u + 12345u;
        pixel = (state >> 16) & 1;
    }
    QTest::newRow("refused as it grows") << EncodeJbig1(noise) << "the page reached ";
}

// unshare -rm gives a new user and mount namespace in which a 1 MiB tmpfs is mounted on disk. The
// script passes the disk, the converter and the input as $1, $2 and $3, and exits 99 when the
// mount fails. Afterwards ls -A writes the disk's contents to stderr, so any file left there would
// add a line to the one expected.
void tst_ConverterProgram::outputsMustFitOnTheirDisk() {
    // A file of a few hundred bytes can ask for gigabytes of JPEG: it must fail as a full disk
    // would, before the disk is full. A small disk of its own is mounted in a private mount
    // namespace, so that nothing stays mounted whatever happens.
    QFETCH(Bytes, data);
    QFETCH(QString, reason);
    // A trial run of unshare with the same flags. Where it cannot start or fails, the test is
    // skipped.
    if (QProcess::execute("unshare", {"-rm", "true"}) != 0) {
        QSKIP("no private mount namespace (unshare -rm) here");
    }
    const QString input = path("page.jbg");
    QVERIFY(Write(input, data));
    QVERIFY(QDir().mkdir(path("disk")));
    const QString script =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; \"$2\" -q 100 -o \"$1/out.jpg\" "
        "\"$3\"; status=$?; ls -A \"$1\" >&2; exit $status";
    const Run run = RunProgram(
        "unshare", {"-rm", "sh", "-c", script, "sh", path("disk"), ConverterPath(), input});
    if (run.exitCode == 99) {
        QSKIP("cannot mount a small disk here");
    }
    // The namespace may take a moment to go, and its mount with it.
    QTRY_VERIFY(!QFileInfo::exists(path("disk")) || QDir().rmdir(path("disk")));
    QCOMPARE(run.exitCode, ConverterExit::OutputUnwritable);
    // One line, and nothing is left on the disk (ls lists nothing).
    QCOMPARE(run.errorLines.size(), 1);
    QVERIFY2(run.errorLines[0].startsWith("ostrevine-convert: " + input +
                                          ": cannot write the output file " + path("disk") +
                                          "/out.jpg: the disk is full (" + reason),
             qPrintable(run.errorLines[0]));
}

// Unnamed files are turned off so the pending file gets a hidden name, and the scope guard turns
// them back on even when a check fails. A forked child makes a pending file, writes to it, tells
// the parent through a pipe and waits to be killed. Once its file has stood for a few seconds, a
// new pending file in the folder removes it.
void tst_ConverterProgram::leftoversOfKilledConversionsAreSwept() {
    // Where the file system has no unnamed files, a killed conversion leaves its hidden file;
    // a later one writing into that folder removes it, and nothing else.
    PendingFile::AllowUnnamedFiles(false);
    const auto restore = qScopeGuard([] { PendingFile::AllowUnnamedFiles(true); });
    const QString folder = path("out");
    QVERIFY(QDir().mkdir(folder));
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        PendingFile file;
        // Runs in the forked child: it makes the pending file for killed.jpg and writes "partial"
        // into it.
        if (file.create((folder + "/killed.jpg").toStdString())) {
            std::fputs("partial", file.stream());
            std::fflush(file.stream());
        }
        const char byte = 1;
        // The byte tells the parent the file exists. Listing before it arrives could miss the
        // file.
        static_cast<void>(write(ready[1], &byte, 1));
        pause();
        // _exit skips the atexit handlers and stdio flushing inherited from the test process.
        // pause returns only for a caught signal, and SIGKILL is never caught.
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child has written its byte.
    QCOMPARE(read(ready[0], &byte, 1), ssize_t{1});
    close(ready[0]);
    close(ready[1]);
    // Still running: its file is locked and stays.
    QStringList hidden = Listing(folder);
    QCOMPARE(hidden.size(), 1);
    // A hidden name: a dot, the output's name, something in between, and the .ostrevine-tmp
    // suffix.
    QVERIFY2(hidden[0].startsWith(".killed.jpg.") && hidden[0].endsWith(".ostrevine-tmp"),
             qPrintable(hidden[0]));
    kill(child, SIGKILL);
    // Reaped, so the child is gone and its file no longer held before the sweep runs.
    QCOMPARE(waitpid(child, nullptr, 0), child);

    // Beside it: another program's file of a similar name, and (as the super-user) one of ours
    // that another user owns.
    QVERIFY(Write(folder + "/.other.jpg.a1B2c3", {'x'}));
    QStringList kept = {".other.jpg.a1B2c3"};
    if (geteuid() == 0) {
        const QString theirs = folder + "/.theirs.jpg.a1B2c3.ostrevine-tmp";
        QVERIFY(Write(theirs, {'x'}));
        QCOMPARE(chown(theirs.toLocal8Bit().constData(), 65534, 65534), 0);
        kept << ".theirs.jpg.a1B2c3.ostrevine-tmp";
    }
    // A leftover is swept once it has settled for a few seconds.
    QTest::qSleep(3500);
    PendingFile next;
    // Creating a pending file in the folder sweeps it. discard then removes this file's own
    // output, so only the kept names remain.
    QVERIFY(next.create((folder + "/next.jpg").toStdString()));
    next.discard();
    kept.sort();
    QCOMPARE(Listing(folder), kept);
}

namespace {

// One job of the jobs mode and the files it meets.
struct JobCase {
    // The name in the job's folder, empty for an empty field.
    QString input;   // a name in the folder, or "" for an empty field
    QString output;  // likewise
    // The third field, empty or a flag name.
    QByteArray flags;
    // Makes the job's files in the folder given, or is empty when the job needs none.
    std::function<bool(const QString& folder)> setup;
};

// A job as the jobs mode reads it.
QByteArray JobBytes(const QString& folder, const JobCase& job) {
    // A name becomes the folder's path in local 8-bit encoding; an empty name stays an empty
    // field.
    const auto field = [&](const QString& name) {
        return name.isEmpty() ? QByteArray() : QFile::encodeName(folder + "/" + name);
    };
    // Three fields, each ending in NUL. A plain job gives "<folder>/a.jbg\0<folder>/a.jpg\0\0".
    return field(job.input) + '\0' + field(job.output) + '\0' + job.flags + '\0';
}

// Every file of folder with its bytes.
QMap<QString, QByteArray> FilesIn(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : Listing(folder)) {
        QFile file(folder + "/" + name);
        // A file that cannot be opened is recorded as "?", so it still shows up in the comparison.
        files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
    }
    return files;
}

}  // namespace

// One converter takes job after job: each gives the exit code, the reason and the files (the
// same bytes) that the one-file command gives for it, whatever the names hold.
void tst_ConverterProgram::jobsFromStdinConvertAsOneFileCommands() {
    const auto file = [](const QString& name, const Bytes& bytes) {
        // Captures name and bytes by value: the setup runs later, once per folder build.
        return [name, bytes](const QString& folder) { return Write(folder + "/" + name, bytes); };
    };
    const Bytes good = EncodeJbig1(SmallPage());
    const Bytes pages = WriteJbig2({{TextLikePage(120, 90, 44)}, {TextLikePage(97, 131, 45)}});
    const std::vector<JobCase> jobs = {
        {"plain.jbg", "plain.jpg", "", file("plain.jbg", good)},
        {"two\nlines.jbg", "two\nlines.jpg", "", file("two\nlines.jbg", good)},
        // Names that read as reports of their own.
        {"1\n0\n1\n.jbg", "2\n0\n1\n.jpg", "", file("1\n0\n1\n.jbg", good)},
        {"say \"cheese\" 'now' $(x).jbg", "out put \"q\".jpg", "",
         file("say \"cheese\" 'now' $(x).jbg", good)},
        {"broken.jbg", "broken.jpg", "", file("broken.jbg", Bytes(64, 'x'))},
        {"missing.jbg", "missing.jpg", "", {}},
        {"kept.jbg", "kept.jpg", "",
         [&](const QString& folder) {
             return Write(folder + "/kept.jbg", good) && Write(folder + "/kept.jpg", Bytes(3, 'k'));
         }},
        {"replaced.jbg", "replaced.jpg", "replace",
         [&](const QString& folder) {
             return Write(folder + "/replaced.jbg", good) &&
                    Write(folder + "/replaced.jpg", Bytes(3, 'r'));
         }},
        {"self.jbg", "self.jbg", "replace", file("self.jbg", good)},
        {"pages.jb2", "pages.jpg", "", file("pages.jb2", pages)},
        {"plain.jbg", "no folder/plain.jpg", "", {}},
        // A job after the failures still converts: nothing of one job reaches the next.
        {"plain.jbg", "again.jpg", "", {}},
    };
    const auto setUp = [&](const QString& folder) {
        // Removed first, so the second build starts from what the first started from. all_of stops
        // at the first setup that fails.
        QDir(folder).removeRecursively();
        if (!QDir().mkpath(folder)) {
            return false;
        }
        return std::all_of(jobs.begin(), jobs.end(),
                           [&](const JobCase& job) { return !job.setup || job.setup(folder); });
    };
    const QString folder = path("jobs");
    QVERIFY(setUp(folder));
    QByteArray input;
    for (const JobCase& job : jobs) {
        input += JobBytes(folder, job);
    }
    // Reports go to standard output; stderr stays for the converter's own errors and must be
    // empty.
    const Run served = ConvertWithInput({"-q", "80", "--jobs-from-stdin"}, input);
    QCOMPARE(served.exitCode, 0);
    QCOMPARE(served.errorLines, QStringList());
    // Each field ends with NUL, so splitting leaves an empty part after the last one.
    const QList<QByteArray> fields = served.standardOutput.toUtf8().split('\0');
    // Four fields per job, and the empty rest after the last NUL.
    QCOMPARE(fields.size(), static_cast<qsizetype>(jobs.size() * 4 + 1));
    const QMap<QString, QByteArray> servedFiles = FilesIn(folder);

    QVERIFY(setUp(folder));
    // Jobs run alone in list order on the same folder, so later jobs meet the files earlier ones
    // wrote, as they did in the served run. "again.jpg" comes from plain.jbg after the failures.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const JobCase& job = jobs[i];
        const QString in = folder + "/" + job.input;
        QStringList arguments = {"-q", "80", "-o", folder + "/" + job.output, in};
        if (!job.flags.isEmpty()) {
            arguments.prepend("--replace");
        }
        const Run alone = Convert(arguments);
        // Job i's fields start at i * 4: its number from 1, its exit code, its file count and its
        // reason.
        const auto at = static_cast<qsizetype>(i * 4);
        const QByteArray what = "job " + QByteArray::number(static_cast<qulonglong>(i + 1));
        QCOMPARE(fields[at], QByteArray::number(static_cast<qulonglong>(i + 1)));
        QVERIFY2(fields[at + 1] == QByteArray::number(alone.exitCode), what.constData());
        QString reason;
        if (alone.exitCode != 0) {
            QCOMPARE(alone.errorLines.size(), 1);
            // The reason is the one-file run's line without the prefix and the quoted name, the
            // way the jobs report carries it.
            const QString prefix =
                "ostrevine-convert: " + QString::fromStdString(ShownName(in.toStdString())) + ": ";
            QVERIFY2(alone.errorLines[0].startsWith(prefix), qPrintable(alone.errorLines[0]));
            reason = alone.errorLines[0].mid(prefix.size());
        }
        QCOMPARE(QString::fromUtf8(fields[at + 3]), reason);
        // The two-page input gives 2 files; any other job gives 1 when it converts and 0 when it
        // does not.
        const QByteArray files = job.input == "pages.jb2" ? "2" : alone.exitCode == 0 ? "1" : "0";
        QVERIFY2(fields[at + 2] == files, what.constData());
    }
    QCOMPARE(servedFiles, FilesIn(folder));
    QVERIFY(servedFiles.contains("two\nlines.jpg"));
    QVERIFY(servedFiles.contains("pages-2.jpg"));
    // No replace flag, so "kkk" stays.
    QCOMPARE(servedFiles.value("kept.jpg"), QByteArray("kkk"));
    // Replaced by a real JPEG, which starts with the bytes FF D8.
    QVERIFY(servedFiles.value("replaced.jpg").startsWith("\xff\xd8"));
}

void tst_ConverterProgram::unreadableJobsEndTheJobsMode_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("reports");  // of the jobs before the unreadable one
    QTest::addColumn<QString>("error");
    // A job whose input does not exist, followed by its report: job 1, exit code 3, no files, and
    // the reason.
    const QByteArray missing = Raw("/no/such.jbg\0/no/such.jpg\0\0");
    const QByteArray missingReport =
        Raw("1\0"
            "3\0"
            "0\0"
            "the file does not exist\0");
    QTest::newRow("nothing at all") << QByteArray() << QByteArray() << QString();
    QTest::newRow("an input that ends inside a job")
        << missing + Raw("/no/other.jbg\0/no/other.jpg") << missingReport
        << "ostrevine-convert: standard input ends inside job 2; no further job is read";
    QTest::newRow("a field longer than any path")
        << missing + QByteArray(70000, 'a') + '\0' << missingReport
        << "ostrevine-convert: standard input holds a field longer than a job may have in job 2; "
           "no further job is read";
    QTest::newRow("an empty name and an unknown flag are refused jobs, not the end")
        << Raw("\0/x.jpg\0\0/x.jbg\0/x.jpg\0always\0")
        << Raw("1\0"
               "2\0"
               "0\0"
               "the input file name is empty\0"
               "2\0"
               "2\0"
               "0\0"
               "a job's third field must be empty or \"replace\"\0")
        << QString();
}

// The converter ends with 0 when every job could be read and with Usage when the stream breaks
// off. The reports of the jobs before the break must still be on standard output, exactly.
void tst_ConverterProgram::unreadableJobsEndTheJobsMode() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, reports);
    QFETCH(QString, error);
    const Run run = ConvertWithInput({"--jobs-from-stdin"}, input);
    QCOMPARE(run.exitCode, error.isEmpty() ? 0 : ConverterExit::Usage);
    QCOMPARE(run.standardOutput.toUtf8(), reports);
    QCOMPARE(run.errorLines, error.isEmpty() ? QStringList() : QStringList{error});
}

// A main with a QCoreApplication and no GUI, running every private slot above in order.
QTEST_GUILESS_MAIN(tst_ConverterProgram)
#include "tst_converterprogram.moc"
