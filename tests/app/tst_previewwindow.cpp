// SPDX-License-Identifier: AGPL-3.0-or-later
// The preview window on its own: the page the converter's preview mode draws, what the file
// is, moving between pages, the refusal's reason, and its converter's lifetime.
#include "app/previewwindow.h"
#include "convert/deploy.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig1encoder.h"
#include "tests/converter/support/jbig2writer.h"
#include "tests/converter/testfiles.h"
#include "tests/support/fakedialogs.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// Writes the input a row needs into the folder and gives its path.
using InputSetup = std::function<QString(const QString& folder)>;
// The tools the window is handed, made in the folder.
using ToolsSetup = std::function<Main::ToolDeployment(const QString& folder)>;
// Registers the two setup function types with Qt's meta-type system, which QTest needs before
// addColumn and QFETCH can carry them as row data.
Q_DECLARE_METATYPE(InputSetup)
Q_DECLARE_METATYPE(ToolsSetup)

namespace {

// Gives the path back only when every byte was written, and an empty path otherwise, so a failed
// write shows up as a file the window cannot find rather than passing unnoticed.
QString Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
    return WriteFileBytes(path.toStdString(), bytes) ? path : QString();
}

// The converter embedded in the program, as the window deploys it.
Main::ToolDeployment Embedded(const QString&) {
    return Main::EmbeddedTools();
}

// A "converter" that is the given shell script: what the window does with a program that
// misbehaves.
ToolsSetup Script(const QByteArray& body) {
    // The returned setup captures the script body by value, so it can be stored in a data row and
    // run later, once per test, against that test's own folder.
    return [body](const QString& folder) {
        const QString path = folder + "/fake-converter";
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("#!/bin/sh\n" + body + "\n");
            file.close();
            // Only the owner may read, write and run the script. If the folder does not exist the
            // open fails and nothing is written here, yet deploy below still hands out the path.
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        Main::ToolDeployment tools;
        // Deploy does not check the script: it always reports the path as a usable converter, so
        // any failure appears only when the window tries to run it.
        tools.deploy = [path](StepReport&) {
            Main::ConverterTools deployed;
            deployed.converter = path;
            deployed.usable = true;
            return deployed;
        };
        // Removing does nothing, so the script stays in the test's temporary folder and goes away
        // with that folder.
        tools.remove = [](StepReport&, const Main::ConverterTools&) {};
        return tools;
    };
}

// Builds three pages whose widths are 90, 91 and 92 pixels, with the last argument also differing,
// so each page's picture can be told apart from the others.
std::vector<Jbig2Page> ThreePages() {
    std::vector<Jbig2Page> pages(3);
    for (std::uint32_t i = 0; i < pages.size(); ++i) {
        pages[i].bitmap = TextLikePage(90 + i, 70, 20 + i);
        pages[i].xPerMetre = pages[i].yPerMetre = 11811;  // 300 dpi
    }
    return pages;
}

// Owns, per test, the temporary folder, the fake dialogs that record any message, and the window.
// Because the window is declared last it is destroyed first, while the folder and dialogs it was
// given still exist.
struct Fixture {
    QTemporaryDir folder;
    FakeDialogs dialogs;
    std::unique_ptr<PreviewWindow> window;

    // Builds the tools in the fixture's folder and hands them to a new window. Calling it again
    // replaces any earlier window, which destroys it.
    PreviewWindow& open(const ToolsSetup& tools = Embedded) {
        window = std::make_unique<PreviewWindow>(dialogs, tools(folder.path()));
        window->show();
        return *window;
    }
};

// Asks for a preview and waits until it is on screen, or its refusal.
bool Shows(PreviewWindow& window, const std::function<void()>& ask) {
    // The spy is made before the request so it cannot miss a finished signal emitted during the
    // call itself.
    QSignalSpy finished(&window, &PreviewWindow::finished);
    ask();
    // An empty spy means the preview was not done within the call, so the test waits up to 60
    // seconds. It also demands the window is no longer busy, meaning a finished signal alone is
    // not enough.
    return (!finished.isEmpty() || finished.wait(60000)) && !window.isBusy();
}

}  // namespace

class tst_PreviewWindow : public QObject {
    Q_OBJECT

private slots:
    void jbig1Page();
    void pagesOfJbig2();
    void refusals_data();
    void refusals();
    void newestRequestWins();
    void converterLivesWhileOpen();
};

void tst_PreviewWindow::jbig1Page() {
    Fixture fixture;
    PreviewWindow& window = fixture.open();
    // A 64 by 48 page, matching the size the description below must report.
    const Bitmap page = TextLikePage(64, 48, 1);
    const QString file = Write(fixture.folder.filePath("page one.jbg"), EncodeJbig1(page));
    // The file name contains a space; the title check below shows it is carried through unchanged.
    QVERIFY(Shows(window, [&] { window.showFile(file); }));
    QCOMPARE(window.refusalText(), QString());
    // The shown picture is compared pixel by pixel against the grey form of the page that was
    // encoded.
    QVERIFY(BitmapOfImage(window.picture()) == GreyOf(page));
    QCOMPARE(window.descriptionText(),
             QString("Format: JBIG1\n"
                     "Coding: arithmetic, three-line template, typical prediction, 1 layer, "
                     "adaptive template pixel, stripes of 2 lines\n"
                     "Size: 64 × 48 pixels\n"
                     "Resolution: not stated\n"
                     "Pages: 1\n"
                     "Planes: 1"));
    QCOMPARE(window.windowTitle(), QString("Preview - page one.jbg"));
    QCOMPARE(window.pageCount(), 1);
    // With a single page, the first push button found in the window must be hidden, as paging is
    // not offered.
    QVERIFY(!window.findChild<QPushButton*>()->isVisible());
    QVERIFY(fixture.dialogs.messages().isEmpty());
}

void tst_PreviewWindow::pagesOfJbig2() {
    Fixture fixture;
    PreviewWindow& window = fixture.open();
    const std::vector<Jbig2Page> pages = ThreePages();
    const QString file = Write(fixture.folder.filePath("three.jb2"), WriteJbig2(pages));
    QVERIFY(Shows(window, [&] { window.showFile(file); }));
    QCOMPARE(window.pageCount(), 3);
    // After opening a file the window always shows page 1 first.
    QVERIFY(BitmapOfImage(window.picture()) == GreyOf(pages[0].bitmap));
    QVERIFY(window.descriptionText().contains("Format: JBIG2, sequential\n"));
    QVERIFY(window.descriptionText().contains("Resolution: 300 × 300 dpi\n"));

    // Takes the buttons by their position among the window's push buttons: index 0 is treated as
    // Previous and 1 as Next.
    QPushButton* next = window.findChildren<QPushButton*>().value(1);
    QPushButton* previous = window.findChildren<QPushButton*>().value(0);
    // On the first page Next is offered and Previous is not.
    QVERIFY(next->isVisible() && next->isEnabled() && !previous->isEnabled());
    // Moving to another page is a new preview, so it is waited for like opening a file.
    QVERIFY(Shows(window, [&] { QTest::mouseClick(next, Qt::LeftButton); }));
    QCOMPARE(window.page(), 2);
    QVERIFY(BitmapOfImage(window.picture()) == GreyOf(pages[1].bitmap));

    // Page Down to the last page, where Next is off and a further Page Down does nothing.
    QVERIFY(Shows(window, [&] { QTest::keyClick(&window, Qt::Key_PageDown); }));
    QCOMPARE(window.page(), 3);
    QVERIFY(BitmapOfImage(window.picture()) == GreyOf(pages[2].bitmap));
    QVERIFY(!next->isEnabled() && previous->isEnabled());
    // Not wrapped in Shows: a Page Down past the last page must start no work, so the window is
    // idle straight away and stays on page 3.
    QTest::keyClick(&window, Qt::Key_PageDown);
    QVERIFY(!window.isBusy());
    QCOMPARE(window.page(), 3);

    // Escape closes the window, which hides it.
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
}

void tst_PreviewWindow::refusals_data() {
    QTest::addColumn<InputSetup>("setup");
    QTest::addColumn<ToolsSetup>("tools");
    QTest::addColumn<QString>("refusal");

    // One valid JBIG1 page shared by the rows below whose failure lies in the converter rather
    // than in the input.
    const InputSetup page = [](const QString& folder) {
        return Write(folder + "/a.jbg", EncodeJbig1(TextLikePage(40, 30, 3)));
    };
    QTest::newRow("not a JBIG image")
        << InputSetup([](const QString& folder) {
               return Write(folder + "/notes.jbg", {'n', 'o', 't', 'e', 's', '\n'});
           })
        << ToolsSetup(Embedded)
        << "This file cannot be shown: this is not a JBIG image (neither JBIG1 nor JBIG2)";
    // The path is made but never written, so the file does not exist when asked for.
    QTest::newRow("a file that is gone")
        << InputSetup([](const QString& folder) { return folder + "/gone.jbg"; })
        << ToolsSetup(Embedded) << "This file cannot be shown: the file does not exist";
    // One page whose coded data loses 40 bytes, so the generic region's data ends early.
    Jbig2Page cut;
    cut.bitmap = TextLikePage(64, 64, 5);
    cut.codedBytesDropped = 40;
    QTest::newRow("damaged data")
        << InputSetup([cut](const QString& folder) {
               return Write(folder + "/cut.jb2", WriteJbig2({cut}));
           })
        << ToolsSetup(Embedded)
        << "This file cannot be shown: the JBIG2 file is incomplete: the coded data of a "
           "generic region ends before the data does";
    // The script is to be written into a sub-folder that was never made, so no file exists at the
    // path deploy hands out and the program cannot be started. The expected text stops at the
    // opening bracket because Qt's own reason follows it.
    QTest::newRow("a converter that does not start")
        << page << ToolsSetup([](const QString& folder) { return Script("")(folder + "/absent"); })
        << "The preview cannot be made: the converter did not start (";
    // However much a broken or hostile converter writes, the window keeps no more than a
    // picture of the size it asked for.
    QTest::newRow("a converter that writes without end")
        << page << Script("exec yes")
        << "The preview cannot be made: the converter wrote more than a picture of the asked "
           "size.";
    // The script writes a short line of text, which is not a picture.
    QTest::newRow("a converter that writes no picture")
        << page << Script("echo hello")
        << "The preview cannot be made: the converter's picture cannot be read.";
    // Deploy returns a problem and no converter path; the refusal quotes that problem in brackets.
    QTest::newRow("tools that cannot be put in place")
        << page << ToolsSetup([](const QString&) {
               Main::ToolDeployment tools;
               // The returned tools carry only a problem text, so the window has nothing to run.
               tools.deploy = [](StepReport&) {
                   Main::ConverterTools none;
                   none.problem = "no safe folder";
                   return none;
               };
               tools.remove = [](StepReport&, const Main::ConverterTools&) {};
               return tools;
           })
        << "The preview cannot be made: the converter could not be put in place (no safe "
           "folder).";
}

// Each row runs with fresh tools and a fresh input in its own temporary folder.
void tst_PreviewWindow::refusals() {
    QFETCH(InputSetup, setup);
    QFETCH(ToolsSetup, tools);
    QFETCH(QString, refusal);
    Fixture fixture;
    PreviewWindow& window = fixture.open(tools);
    const QString file = setup(fixture.folder.path());
    QVERIFY(Shows(window, [&] { window.showFile(file); }));
    // Qt's own words for a program that does not start vary; what comes before them does not.
    QCOMPARE(window.refusalText().left(refusal.size()), refusal);
    // A refusal leaves no picture and no description behind.
    QVERIFY(window.picture().isNull());
    QCOMPARE(window.descriptionText(), QString());
}

// The selection moves faster than previews are made: only the last file asked for is shown.
void tst_PreviewWindow::newestRequestWins() {
    // A file asked for while another preview is still being made replaces it.
    Fixture fixture;
    PreviewWindow& window = fixture.open();
    // The first page is large, 2000 by 2800, so its preview is still being made when the second
    // file is asked for.
    const Bitmap first = TextLikePage(2000, 2800, 8);
    const Bitmap second = TextLikePage(50, 40, 9);
    const QString a = Write(fixture.folder.filePath("a.jbg"), EncodeJbig1(first));
    const QString b = Write(fixture.folder.filePath("b.jbg"), EncodeJbig1(second));
    // Counts finished signals across both requests; the abandoned first request must not report at
    // all.
    QSignalSpy finished(&window, &PreviewWindow::finished);
    window.showFile(a);
    window.showFile(b);
    QTRY_VERIFY_WITH_TIMEOUT(!window.isBusy(), 60000);
    // Only one request, the newer one, reports being done.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(window.file(), b);
    QVERIFY(BitmapOfImage(window.picture()) == GreyOf(second));
}

// The converter is put in place once for all previews and taken away when the window closes.
void tst_PreviewWindow::converterLivesWhileOpen() {
    // Wraps the embedded tools to count deploy and remove calls and to note the folder the
    // converter was put in.
    Fixture fixture;
    int deployed = 0;
    int removed = 0;
    QString toolFolder;
    // The setup ignores the fixture's folder; the embedded tools choose their own.
    PreviewWindow& window = fixture.open([&](const QString&) {
        Main::ToolDeployment embedded = Main::EmbeddedTools();
        Main::ToolDeployment counted;
        // The embedded tools are captured by value, so the wrapper keeps its own copy after the
        // setup returns. The counters and the folder are captured by reference.
        counted.deploy = [&, embedded](StepReport& report) {
            ++deployed;
            Main::ConverterTools tools = embedded.deploy(report);
            toolFolder = tools.folder;
            return tools;
        };
        // Counts each removal, then removes through the embedded tools, so the folder noted at
        // deploy can be checked as gone.
        counted.remove = [&, embedded](StepReport& report, const Main::ConverterTools& tools) {
            ++removed;
            embedded.remove(report, tools);
        };
        return counted;
    });
    const QString file = Write(fixture.folder.filePath("three.jb2"), WriteJbig2(ThreePages()));
    QVERIFY(Shows(window, [&] { window.showFile(file); }));
    // A second page uses the converter already in place, so deploy has still run only once.
    QVERIFY(Shows(window, [&] { window.showPage(2); }));
    QCOMPARE(deployed, 1);
    QVERIFY(QDir(toolFolder).exists());

    // Closing the window, rather than destroying it, is what removes the converter.
    window.close();
    // Exactly one removal, and below, the folder it was put in no longer exists.
    QCOMPARE(removed, 1);
    QVERIFY(!QDir(toolFolder).exists());
    // Shown again, it starts afresh with its own converter.
    window.show();
    // Reopening starts from page 1 of the file, not the page shown before closing, and deploys the
    // converter a second time.
    QVERIFY(Shows(window, [&] { window.showFile(file); }));
    QCOMPARE(window.page(), 1);
    // Two deploys in all: one for each time the window was shown.
    QCOMPARE(deployed, 2);
    QVERIFY(fixture.dialogs.messages().isEmpty());
}

QTEST_MAIN(tst_PreviewWindow)
#include "tst_previewwindow.moc"
