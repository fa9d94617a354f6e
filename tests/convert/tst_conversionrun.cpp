// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/progressbar.h"
#include "convert/conversionrun.h"
#include "convert/converterexit.h"
#include "convert/deploy.h"
#include "convert/modprocess.h"
#include "core/errorreport.h"
#include "joblist/joblist.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/pdfwriter.h"
#include "tests/support/files.h"
#include "tests/support/formfixture.h"
#include "tests/support/privileges.h"
#include "tests/support/runfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResource>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

#include <sched.h>

using SummarySetup = std::function<RunSummary()>;
// Lets a test data column hold a function that builds a RunSummary, so each closingMessage row
// builds its own summary only when the row is fetched.
Q_DECLARE_METATYPE(SummarySetup)

namespace {

// Makes TEMP and the runtime folder below root for one row: gives their paths; false when
// this user cannot make the situation.
struct TempPlaces {
    // Path to put in TEMP; left empty until the row's situation sets it.
    QString temp;
    // Path to put in XDG_RUNTIME_DIR; the test presets it to root/runtime with mode 0700, and only
    // the refused row points it elsewhere.
    QString runtime;
};
using TempSituation = std::function<bool(const QString& root, TempPlaces&)>;

// mkpath makes any missing parents, and chmod then gives the last folder exactly this mode
// whatever the umask is (0777, or 01777 for the sticky row); parents keep the mode mkpath gave
// them.
void makeFolder(const QString& path, mode_t mode) {
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// True when this program carries the embedded converter resource; REQUIRE_CONVERTER skips on it,
// so tests that need the real converter skip instead of failing.
bool convertersEmbedded() {
    return QResource(QStringLiteral(":/CUSTOM/101")).isValid();
}

// QSKIP returns from the enclosing function, so the macro works only directly inside a test slot,
// before anything that needs the converter.
#define REQUIRE_CONVERTER()                                    \
    if (!convertersEmbedded()) {                               \
        QSKIP("the converter is not built into this program"); \
    }

}  // namespace

// Lets the convertersStartOnlyFromPrivateFolders rows carry the function that builds their
// folders.
Q_DECLARE_METATYPE(TempSituation)

class tst_ConversionRun : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and cleanup after it, even after a failure, so
    // each test starts and is checked the same way.
    void init();
    void cleanup();
    // Each slot ending in _data gives the rows that the slot of the same name runs once per row.
    void refusals_data();
    void refusals();
    void outputPaths_data();
    void outputPaths();
    void closingMessage_data();
    void closingMessage();
    void convertsEveryFileAndTellsTheTruth();
    void scannedPdfsAndPdfimagesStreamsConvert();
    void optionTwoWritesBesideEachInput();
    void entryStatusesFollowTheListAndResetWithTheOptions();
    void secondRun_data();
    void secondRun();
    void anOutputOfThisRunIsNeverReplaced();
    void aPageFileOfThisRunIsNeverReplaced_data();
    void aPageFileOfThisRunIsNeverReplaced();
    void barValuesAndReset();
    void secondClickDuringARunIsIgnored();
    void entriesRemovedMidRunAreSkipped();
    void aFailingStepIsReportedAndTheRunGoesOn();
    void runWithoutAWindow();
    void stopKillsTheRunningConverter();
    void stopBetweenFilesStartsNoMore();
    void stopWhileTheQuestionIsOpen();
    void stopFromTheWindow_data();
    void stopFromTheWindow();
    void convertersStartOnlyFromPrivateFolders_data();
    void convertersStartOnlyFromPrivateFolders();
    void twoRunsAtOnceConvertEveryFile();
    void parallelRunMatchesOneAtATime();
    void exitCodesAgreeWithTheConverter();

private:
    // Starts the window through the fixture, points its folder box at the output folder and
    // forgets the dialogs shown while starting.
    Form1& start();
    QString sample(const QString& name) const;
    QStringList jpegsIn(const QString& folder) const;
    // Made anew in init for each test function, so every test gets a fresh window, settings and
    // fake dialogs.
    std::unique_ptr<FormFixture> m_fixture;
    // Input folder, kept for the whole test object; init empties and refills it, so each test sees
    // the same three inputs.
    QTemporaryDir m_in;
    // Output folder, emptied by init so outputs of one test never count as existing outputs in the
    // next.
    QTemporaryDir m_out;
};

// A fresh fixture and emptied folders come before the copies, because QFile::copy refuses a
// destination that already exists.
void tst_ConversionRun::init() {
    m_fixture = std::make_unique<FormFixture>();
    // removeRecursively removes the folder itself too, so mkpath makes the same path again; the
    // QTemporaryDir still removes it at the end.
    QDir(m_out.path()).removeRecursively();
    QDir().mkpath(m_out.path());
    QDir(m_in.path()).removeRecursively();
    QDir().mkpath(m_in.path());
    // QFINDTESTDATA finds the sample from the test's source or build folder.
    QFile::copy(QFINDTESTDATA("../../samples/fax page.jbg"), m_in.filePath("fax page.jbg"));
    // Copied under a name with two dots, so outputs show that only the last extension changes:
    // grey.old.jbg becomes grey.old.jpg.
    QFile::copy(QFINDTESTDATA("../../samples/grey planes.jbg"), m_in.filePath("grey.old.jbg"));
    // A file the converter rejects, giving a not-converted result in the tests that list it.
    QFile corrupt(m_in.filePath("broken.jbg"));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("this is not a JBIG file at all");
}

// Every test, including the stopped and failing runs, must end with no run tool folder left in
// TEMP.
void tst_ConversionRun::cleanup() {
    // The run leaves no tools behind.
    QCOMPARE(RunToolFolders(), QStringList());
}

// The trailing separator is part of the folder text the window keeps, and it shows again in the
// folder the closing report opens.
Form1& tst_ConversionRun::start() {
    Form1& form = m_fixture->start();
    form.Text1->setText(m_out.path() + "/");
    // Clearing here leaves only the dialogs of the run under test to be counted.
    m_fixture->dialogs.clear();
    return form;
}

// Gives the path even when the file does not exist, as for missing.jbg.
QString tst_ConversionRun::sample(const QString& name) const {
    return m_in.filePath(name);
}

// Only files matching *.jpg, sorted by name, so results compare against lists written in name
// order.
QStringList tst_ConversionRun::jpegsIn(const QString& folder) const {
    return QDir(folder).entryList({"*.jpg"}, QDir::Files, QDir::Name);
}

// Columns: whether one entry is listed, the folder text, whether Option2 is chosen, and the one
// message expected.
void tst_ConversionRun::refusals_data() {
    QTest::addColumn<bool>("withEntry");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("option2");
    QTest::addColumn<QString>("message");
    // The empty list is checked before the folder: even with a missing folder the message is "No
    // files added."
    QTest::newRow("empty list, even with a missing folder")
        << false << "/no/such/folder/" << false << "No files added.";
    // The message names the folder, so that a missing default is plain to see.
    QTest::newRow("missing folder") << true << "/no/such/folder/" << false
                                    << "Folder does not exist. Please select another "
                                       "folder.\n\n/no/such/folder/";
    // FILE is replaced by the path of an existing file in refusals; a file is refused like a
    // missing folder.
    QTest::newRow("a file is no folder") << true << "FILE" << false
                                         << "Folder does not exist. Please select another "
                                            "folder.\n\nFILE";
    // An empty folder text gets a placeholder line instead of an empty path.
    QTest::newRow("empty folder text") << true << "" << false
                                       << "Folder does not exist. Please select another "
                                          "folder.\n\n(No folder is given.)";
}

// Each row must give exactly one message, with the program's caption, and leave the window idle,
// with the normal pointer and no output written.
void tst_ConversionRun::refusals() {
    QFETCH(bool, withEntry);
    QFETCH(QString, folder);
    QFETCH(bool, option2);
    QFETCH(QString, message);
    Form1& form = start();
    if (withEntry) {
        JobList::Append(form.ListView1, sample("fax page.jbg"));
    }
    // The token FILE becomes the path of an input that exists, so the row checks a file in place
    // of a folder.
    form.Text1->setText(folder == "FILE" ? sample("fax page.jbg") : folder);
    if (option2) {
        form.Option2->click();
    }
    // ConvertAll returns true here though nothing converts: a refusal shows as a message, not as a
    // false result.
    QVERIFY(ConvertAll(form));
    message.replace("FILE", sample("fax page.jbg"));
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{message});
    QCOMPARE(m_fixture->dialogs.messages()[0].caption, QString("Ostrevine"));
    QVERIFY(!form.isRunning());
    QCOMPARE(form.pointer(), WindowPointer::Default);
    // Checks the input folder too, so a refusal cannot fall back to writing beside the inputs.
    QVERIFY(jpegsIn(m_in.path()).isEmpty());
}

// Columns: the input path, whether a folder was chosen, that folder's text, and the output path
// expected.
void tst_ConversionRun::outputPaths_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("output");
    // Only the last extension is replaced: /in/scan.old.jbg gives /in/scan.old.jpg.
    QTest::newRow("beside, last extension only") << "/in/scan.old.jbg" << false << ""
                                                 << "/in/scan.old.jpg";
    QTest::newRow("chosen folder with separator") << "/in/scan.old.jbg" << true << "/out/"
                                                  << "/out/scan.old.jpg";
    // A chosen folder without a trailing separator is still joined with one: /out and a.jb2 give
    // /out/a.jpg.
    QTest::newRow("chosen folder without separator") << "/in/a.jb2" << true << "/out"
                                                     << "/out/a.jpg";
    // With no dot in the name the whole name stays and .jpg is added: /in/scan gives /in/scan.jpg.
    QTest::newRow("no dot keeps the whole name") << "/in/scan" << false << ""
                                                 << "/in/scan.jpg";
    // The new extension is lower-case jpg whatever the case of the old one: A.JBG gives A.jpg.
    QTest::newRow("upper-case extension, lower-case jpg") << "/in/A.JBG" << false << ""
                                                          << "/in/A.jpg";
    // A file at the root keeps a single slash: /a.jbg gives /a.jpg.
    QTest::newRow("root folder") << "/a.jbg" << false << ""
                                 << "/a.jpg";
}

// OutputPathFor needs neither window nor converter, so this test runs without REQUIRE_CONVERTER.
void tst_ConversionRun::outputPaths() {
    QFETCH(QString, input);
    QFETCH(bool, chosen);
    QFETCH(QString, folder);
    QFETCH(QString, output);
    QCOMPARE(OutputPathFor(input, chosen, folder), output);
}

namespace {

// A result counts as converted exactly when no reason is given; rows that need a kept file set
// skipped themselves.
EntryResult outcome(int position, const QString& input, const QString& output,
                    const QString& reason = QString()) {
    return {position, input, output, reason.isEmpty(), reason, false, {}, -1};
}

}  // namespace

// Columns: a function building the summary, the closing text expected and the folder the report
// opens.
void tst_ConversionRun::closingMessage_data() {
    QTest::addColumn<SummarySetup>("makeSummary");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");
    // With every file converted the text is just "Done.", with no counts.
    QTest::newRow("all converted: just Done.") << SummarySetup([] {
        RunSummary summary;
        summary.results = {outcome(1, "/in/a.jbg", "/out/a.jpg"),
                           outcome(2, "/in/b.jbg", "/out/b.jpg")};
        return summary;
    }) << "Done."
                                               << "/out/";
    // A kept file is marked skipped and counted apart: "1 converted, 1 skipped." with no list of
    // reasons.
    QTest::newRow("kept files counted apart from failures") << SummarySetup([] {
        RunSummary summary;
        EntryResult kept = outcome(2, "/in/b.jbg", "/out/b.jpg", kSkippedReason);
        kept.skipped = true;
        summary.results = {outcome(1, "/in/a.jbg", "/out/a.jpg"), kept};
        return summary;
    }) << "Done.\n\n1 converted, 1 skipped."
                                                            << "/out/";
    // Nothing converted still shows "0 converted"; the failed file's reason is listed after the
    // counts.
    QTest::newRow("kept and failed files") << SummarySetup([] {
        RunSummary summary;
        EntryResult kept = outcome(1, "/in/a.jbg", "/out/a.jpg", kSkippedReason);
        kept.skipped = true;
        summary.results = {kept, outcome(2, "/in/b.jbg", "/out/b.jpg", "corrupt")};
        return summary;
    }) << "Done.\n\n0 converted, 1 skipped, 1 not converted:\n1 file: corrupt"
                                           << "/out/";
    // Reasons are grouped and ordered by count: the two "output exists" files come before the one
    // "corrupt", though corrupt came first in the list.
    QTest::newRow("failures grouped by reason, the most common first")
        << SummarySetup([] {
               RunSummary summary;
               summary.results = {
                   outcome(1, "/in/a.jbg", "/out/a.jpg", "corrupt"),
                   outcome(2, "/in/b.jbg", "/out/b.jpg"),
                   outcome(3, "/in/c.jbg", "/out/c.jpg", "output exists, not replaced"),
                   outcome(4, "/in/d.jbg", "/out/d.jpg", "output exists, not replaced")};
               return summary;
           })
        << "Done.\n\n1 converted, 3 not converted:\n2 files: output exists, not replaced\n"
           "1 file: corrupt"
        << "/out/";
    // A stopped run says "Stopped." and adds the count of files never started: here 3 after 1
    // converted and 1 not converted.
    QTest::newRow("stopped: the files not started are counted") << SummarySetup([] {
        RunSummary summary;
        summary.results = {outcome(1, "/in/a.jbg", "/out/a.jpg"),
                           outcome(2, "/in/b.jbg", "/out/b.jpg", "the run was stopped")};
        summary.stopped = true;
        summary.notStarted = QStringList{"/in/c.jbg", "/in/d.jbg", "/in/e.jbg"};
        return summary;
    }) << "Stopped.\n\n1 converted, 1 not converted, 3 not started:\n1 file: the run was stopped"
                                                                << "/out/";
    // With no failure the count line still says "0 not converted" and ends with a full stop
    // instead of a reason list.
    QTest::newRow("stopped between files, nothing failed") << SummarySetup([] {
        RunSummary summary;
        summary.results = {outcome(1, "/in/a.jbg", "/out/a.jpg")};
        summary.stopped = true;
        summary.notStarted = QStringList{"/in/b.jbg"};
        return summary;
    }) << "Stopped.\n\n1 converted, 0 not converted, 1 not started."
                                                           << "/out/";
    // The folder is that of the first converted file, /in/y/ for b, not that of the first entry,
    // a, which failed.
    QTest::newRow("beside the originals: the first converted file's folder") << SummarySetup([] {
        RunSummary summary;
        summary.results = {outcome(1, "/in/x/a.jbg", "/in/x/a.jpg", "corrupt"),
                           outcome(2, "/in/y/b.jbg", "/in/y/b.jpg")};
        return summary;
    }) << "Done.\n\n1 converted, 1 not converted:\n1 file: corrupt"
                                                                             << "/in/y/";
    // A result without an output path leaves no folder for the report to open.
    QTest::newRow("no save option: no folder to open") << SummarySetup([] {
        RunSummary summary;
        summary.results = {outcome(1, "/in/a.jbg", "", "no save option is selected")};
        return summary;
    }) << "Done.\n\n0 converted, 1 not converted:\n1 file: no save option is selected"
                                                       << "";
    // 2 000 failures under a long folder: a few short lines, whatever the number of files.
    const QString deep = "/home/user/" + QString("scans of the archive/").repeated(12);
    // 1998 files share one reason and two have reasons of their own; counts use a no-break space
    // as thousands separator, and the long folder is cut in the middle with "...".
    QTest::newRow("2 000 failures under a long folder")
        << SummarySetup([deep] {
               RunSummary summary;
               for (int i = 1; i <= 2000; ++i) {
                   const QString input = deep + QString("page %1.jbg").arg(i);
                   // Pages 1 to 1998 share one reason; pages 1999 and 2000 each get a reason
                   // naming its own output, so they stay on separate lines.
                   const QString reason = i <= 1998
                                              ? QString("output exists, not replaced")
                                              : "cannot write the output file " + deep +
                                                    QString("page %1.jpg: the disk is full").arg(i);
                   summary.results.append(
                       outcome(i, input, deep + QString("page %1.jpg").arg(i), reason));
               }
               return summary;
           })
        << "Done.\n\n0 converted, 2\u00a0000 not converted:\n1\u00a0998 files: output exists, not "
           "replaced\n1 file: cannot write the output file /home/user/scans of the archi...chive/"
           "scans of the archive/page 1999.jpg: the disk is full\n1 file: cannot write the output "
           "file /home/user/scans of the archi...chive/scans of the archive/page 2000.jpg: the "
           "disk "
           "is full"
        << deep;
    // Twelve reasons, one file each: eight lines in the order first seen, then one line counting
    // the other four files and reasons.
    QTest::newRow("many reasons: the rarest are counted in one line")
        << SummarySetup([] {
               RunSummary summary;
               for (int i = 1; i <= 12; ++i) {
                   summary.results.append(outcome(i, QString("/in/%1.jbg").arg(i), "/out/x.jpg",
                                                  QString("reason %1").arg(i)));
               }
               return summary;
           })
        << "Done.\n\n0 converted, 12 not converted:\n1 file: reason 1\n1 file: reason 2\n1 file: "
           "reason 3\n1 file: reason 4\n1 file: reason 5\n1 file: reason 6\n1 file: reason 7\n1 "
           "file: reason 8\n4 files for 4 other reasons"
        << "/out/";
}

// Checks the short text and folder, then that the details name every file once, results first in
// run order, then the files not started.
void tst_ConversionRun::closingMessage() {
    QFETCH(SummarySetup, makeSummary);
    QFETCH(QString, text);
    QFETCH(QString, folder);
    const RunSummary summary = makeSummary();
    const ClosingReport report = ClosingReportFor(summary);
    QCOMPARE(report.text, text);
    QCOMPARE(report.folder, folder);
    // The details name every file, in run order: what became of it, or that it never started.
    const QStringList details = report.details.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(details.size(), summary.results.size() + summary.notStarted.size());
    for (qsizetype i = 0; i < summary.results.size(); ++i) {
        const EntryResult& r = summary.results[i];
        // The file first, then what became of it.
        QCOMPARE(details[i], r.converted ? r.input + ": converted to " + r.output
                             : r.skipped ? r.input + ": skipped (output exists): " + r.output
                                         : r.input + ": not converted: " + r.reason);
    }
    // Files not started follow all results, in list order.
    for (qsizetype i = 0; i < summary.notStarted.size(); ++i) {
        QCOMPARE(details[summary.results.size() + i], summary.notStarted[i] + ": not started");
    }
}

// Two good inputs, one corrupt and one missing: only the two good ones give images, of the
// samples' sizes, and each failure is reported once.
void tst_ConversionRun::convertsEveryFileAndTellsTheTruth() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    for (const char* name : {"fax page.jbg", "broken.jbg", "grey.old.jbg", "missing.jbg"}) {
        JobList::Append(form.ListView1, sample(name));
    }
    QVERIFY(ConvertAll(form));
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"fax page.jpg", "grey.old.jpg"}));
    const QImage fax(m_out.filePath("fax page.jpg"));
    QCOMPARE(fax.size(), QSize(1728, 2376));
    const QImage grey(m_out.filePath("grey.old.jpg"));
    QCOMPARE(grey.size(), QSize(1200, 900));

    // One closing message only: per-file failures go to the failure list, not to separate
    // messages.
    const QStringList messages = m_fixture->dialogs.messageTexts();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith("Done.\n\n2 converted, 2 not converted:\n"),
             qPrintable(messages[0]));
    // Failures come in list order, each starting with the input path and ": ".
    const QStringList failures = m_fixture->dialogs.failures();
    QCOMPARE(failures.size(), 2);
    QVERIFY2(failures[0].startsWith(sample("broken.jbg") + ": "), qPrintable(failures[0]));
    QVERIFY2(failures[1].startsWith(sample("missing.jbg") + ": "), qPrintable(failures[1]));
    // The folder button opens where the results went.
    QCOMPARE(m_fixture->dialogs.lastRunReport().initial, m_out.path() + "/");
    QVERIFY(!form.isRunning());
    QCOMPARE(form.pointer(), WindowPointer::Default);

    // Each entry says what became of it; the reason and the full path are in its tooltip.
    JobListModel* jobs = form.ListView1->jobs();
    // Each row's state matches what became of its file, in list order.
    const QList<EntryStatus::State> states = {
        EntryStatus::State::Converted, EntryStatus::State::NotConverted,
        EntryStatus::State::Converted, EntryStatus::State::NotConverted};
    for (int row = 0; row < 4; ++row) {
        QCOMPARE(jobs->status(row).state, states[row]);
    }
    // Appended rows reach the view in batches; a fast run can end before the batch is out.
    QTRY_COMPARE(jobs->rowCount(), 4);
    // The tooltip gives the full path, then the failure text that follows the path in the failure
    // line.
    const QString tip = jobs->index(1, 0).data(Qt::ToolTipRole).toString();
    QCOMPARE(tip, sample("broken.jbg") + "\nNot converted: " + failures[0].section(": ", 1));
    QCOMPARE(jobs->index(0, 0).data(Qt::ToolTipRole).toString(),
             sample("fax page.jbg") + "\nConverted: " + m_out.filePath("fax page.jpg"));
}

// Statuses travel with their entries and go when the options change.
void tst_ConversionRun::entryStatusesFollowTheListAndResetWithTheOptions() {
    // Statuses move with their entries when rows swap or go, and reset when an option that shapes
    // the outputs changes.
    REQUIRE_CONVERTER();
    Form1& form = start();
    for (const char* name : {"fax page.jbg", "broken.jbg"}) {
        JobList::Append(form.ListView1, sample(name));
    }
    QVERIFY(ConvertAll(form));
    JobListModel* jobs = form.ListView1->jobs();
    using State = EntryStatus::State;
    QCOMPARE(jobs->status(0).state, State::Converted);
    QCOMPARE(jobs->status(1).state, State::NotConverted);
    // A file added later is not done yet; the others keep what they were.
    JobList::Append(form.ListView1, sample("grey.old.jbg"));
    // After the swap broken.jbg is row 0 and keeps its NotConverted state; the added grey.old.jbg
    // at row 2 is NotDone.
    jobs->exchange(0, 1);
    QCOMPARE(jobs->entries()[0], sample("broken.jbg"));
    QCOMPARE(jobs->status(0).state, State::NotConverted);
    QCOMPARE(jobs->status(1).state, State::Converted);
    QCOMPARE(jobs->status(2).state, State::NotDone);
    // Removing broken.jbg moves the converted fax page up to row 0 with its status.
    jobs->removeAt(0);
    QCOMPARE(jobs->status(0).state, State::Converted);

    // Three changes: the slider one step down, the folder text changed, and Option2 chosen.
    const std::function<void()> changes[] = {
        [&] { form.Slider1->setValue(form.Slider1->value() - 1); },
        [&] { form.Text1->setText(form.Text1->text() + "x"); }, [&] { form.Option2->click(); }};
    for (const auto& change : changes) {
        // Each change starts from a Converted row, so each one alone must reset it.
        jobs->setStatus(0, {State::Converted, "/out/x.jpg"});
        change();
        QCOMPARE(jobs->status(0).state, State::NotDone);
        // A reset row's tooltip ends with the not-yet text.
        QVERIFY(jobs->index(0, 0).data(Qt::ToolTipRole).toString().endsWith("Not converted yet"));
    }
}

// A PDF of two JBIG2 pages gives two JPEG files; the stream and globals pdfimages takes out of a
// PDF give the page.
void tst_ConversionRun::scannedPdfsAndPdfimagesStreamsConvert() {
    // Needs both the embedded converter and the pdfimages tool, and skips without either.
    REQUIRE_CONVERTER();
    const QString pdfimages = QStandardPaths::findExecutable("pdfimages");
    if (pdfimages.isEmpty()) {
        QSKIP("pdfimages (poppler-utils) is not installed");
    }
    Form1& form = start();
    const EmbeddedPage first = TextEmbeddedPage(40, 1);
    const EmbeddedPage second = GenericEmbeddedPage(64, 40, 2);
    // Writes a two-page PDF from the two embedded pages, the first of which uses shared globals.
    QVERIFY(WriteFileBytes(
        m_in.filePath("scan.pdf").toStdString(),
        WritePdf({{first.globals}, {ImageOf(first, 0), ImageOf(second)}, {{{0}}, {{1}}}})));
    QProcess extract;
    // -all keeps each image in its own encoding, and -f 1 -l 1 takes page 1 only, giving the JBIG2
    // stream and its globals as files beside each other under the prefix img.
    extract.start(pdfimages,
                  {"-all", "-f", "1", "-l", "1", m_in.filePath("scan.pdf"), m_in.filePath("img")});
    // Waits up to 60 seconds for pdfimages to end.
    QVERIFY(extract.waitForFinished(60000));
    QCOMPARE(extract.exitCode(), 0);
    // The stream alone is appended below, yet it must decode to the first page, which needs these
    // globals.
    QVERIFY(QFileInfo::exists(m_in.filePath("img-000.jb2g")));
    JobList::Append(form.ListView1, m_in.filePath("scan.pdf"));
    JobList::Append(form.ListView1, m_in.filePath("img-000.jb2e"));
    QVERIFY(ConvertAll(form));
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
    // The PDF's pages give scan.jpg and scan-2.jpg; the extracted stream gives img-000.jpg.
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"img-000.jpg", "scan-2.jpg", "scan.jpg"}));
    const QList<QPair<QString, Bitmap>> expected = {
        {"scan.jpg", first.bitmap}, {"scan-2.jpg", second.bitmap}, {"img-000.jpg", first.bitmap}};
    for (const auto& [name, bitmap] : expected) {
        // Each JPEG is turned grey and read against a threshold of 128, since lossy JPEG does not
        // keep pure black and white.
        const QImage image =
            QImage(m_out.filePath(name)).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(image.size(),
                 QSize(static_cast<int>(bitmap.width), static_cast<int>(bitmap.height)));
        for (std::uint32_t y = 0; y < bitmap.height; ++y) {
            for (std::uint32_t x = 0; x < bitmap.width; ++x) {
                const bool black =
                    qGray(image.pixel(static_cast<int>(x), static_cast<int>(y))) < 128;
                QVERIFY2(black == (bitmap.at(x, y) != 0),
                         qPrintable(QString("%1 at (%2,%3)").arg(name).arg(x).arg(y)));
            }
        }
    }
}

// With Option2 each output goes beside its input, so the folder text is not checked and may be
// nonsense.
void tst_ConversionRun::optionTwoWritesBesideEachInput() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    form.Option2->click();
    form.Text1->setText("nonsense that is no folder");
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    QVERIFY(ConvertAll(form));
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
    QCOMPARE(jpegsIn(m_in.path()), QStringList{"fax page.jpg"});
    QVERIFY(jpegsIn(m_out.path()).isEmpty());
}

// The answer given to the question about replacing the existing outputs.
void tst_ConversionRun::secondRun_data() {
    QTest::addColumn<bool>("replace");
    QTest::newRow("keep: nothing replaced, each file reported") << false;
    QTest::newRow("replace for this run") << true;
}

// A second run over the same list asks once whether to replace; the answer holds for the run.
void tst_ConversionRun::secondRun() {
    // The first run writes both outputs; the second finds both existing and must ask once for the
    // whole run.
    REQUIRE_CONVERTER();
    QFETCH(bool, replace);
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.old.jbg"));
    QVERIFY(ConvertAll(form));
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
    // The first run shows only its closing message: with no outputs yet there is nothing to ask.
    QVERIFY2(m_fixture->dialogs.shown.size() == 1, "no question when nothing exists yet");
    // Marked, so that a replaced file shows.
    QFile old(m_out.filePath("fax page.jpg"));
    // Appending a few bytes makes a replaced file differ from the one kept.
    QVERIFY(old.open(QIODevice::Append));
    old.write("old");
    old.close();
    const QByteArray before = contentOf(m_out.filePath("fax page.jpg"));

    m_fixture->dialogs.clear();
    // The fake dialogs answer the next question with this value.
    m_fixture->dialogs.questionAnswers = {replace};
    QVERIFY(ConvertAll(form));
    // Picks the questions out of all dialogs shown, so the closing message does not count.
    const QList<FakeDialogs::Shown> questions = [&] {
        QList<FakeDialogs::Shown> asked;
        for (const auto& shown : m_fixture->dialogs.shown) {
            if (shown.kind == "question") {
                asked << shown;
            }
        }
        return asked;
    }();
    QCOMPARE(questions.size(), 1);
    // One question covers every existing output, counting them.
    QVERIFY(questions[0].text.startsWith("All 2 output files already exist."));
    // The question's default answer keeps the files.
    QVERIFY2(!questions[0].defaultYes, "keeping is the default");
    if (replace) {
        QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
        // Replaced: the bytes differ from the marked file and the image has the fax page's size
        // again.
        QVERIFY(contentOf(m_out.filePath("fax page.jpg")) != before);
        QCOMPARE(QImage(m_out.filePath("fax page.jpg")).size(), QSize(1728, 2376));
    } else {
        // Kept files are skipped, not failures: counted apart, with a status of their own.
        QCOMPARE(m_fixture->dialogs.messageTexts(),
                 QStringList{"Done.\n\n0 converted, 2 skipped."});
        QCOMPARE(contentOf(m_out.filePath("fax page.jpg")), before);
        // Each kept file is named with its output, each line ending with a line break.
        QCOMPARE(m_fixture->dialogs.lastRunReport().details,
                 sample("fax page.jbg") + ": skipped (output exists): " +
                     m_out.filePath("fax page.jpg") + "\n" + sample("grey.old.jbg") +
                     ": skipped (output exists): " + m_out.filePath("grey.old.jpg") + "\n");
        const QModelIndex first = form.ListView1->jobs()->index(0, 0);
        QVERIFY(first.data(Qt::ToolTipRole)
                    .toString()
                    .endsWith("Skipped: the output exists and was kept"));
        // Icons are drawn at 16 pixels and compared as images; a failed status is set only to draw
        // its icon, then Skipped is put back for the check at the end.
        const QImage skippedIcon =
            first.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        form.ListView1->jobs()->setStatus(0, {EntryStatus::State::NotConverted, "x"});
        const QImage failedIcon =
            first.data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
        form.ListView1->jobs()->setStatus(0, {EntryStatus::State::Skipped, {}});
        QVERIFY2(skippedIcon != failedIcon, "a kept file looks like a failure");
    }
    // The list tells about this run, not the first one.
    QCOMPARE(form.ListView1->jobs()->status(0).state,
             replace ? EntryStatus::State::Converted : EntryStatus::State::Skipped);
}

// Two inputs with one output name: replacing never lets the second overwrite the first.
void tst_ConversionRun::anOutputOfThisRunIsNeverReplaced() {
    // Two inputs named fax page.jbg in different folders share one output; a stale output makes
    // the run ask, and the answer replaces.
    REQUIRE_CONVERTER();
    Form1& form = start();
    QVERIFY(QDir(m_in.path()).mkdir("other"));
    QVERIFY(QFile::copy(sample("grey.old.jbg"), m_in.filePath("other/fax page.jbg")));
    // A stale output makes the run ask; the answer true replaces it.
    QFile stale(m_out.filePath("fax page.jpg"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, m_in.filePath("other/fax page.jbg"));
    m_fixture->dialogs.questionAnswers = {true};
    QVERIFY(ConvertAll(form));
    // The first input replaces the stale file; the second is refused with its own reason, not
    // written over the first.
    QCOMPARE(m_fixture->dialogs.messageTexts(),
             QStringList{"Done.\n\n1 converted, 1 not converted:\n1 file: an earlier file of this "
                         "run has the same output name"});
    // The first file's page, not the second's.
    QCOMPARE(QImage(m_out.filePath("fax page.jpg")).size(), QSize(1728, 2376));
}

// A two-page input writes "letter.jpg" and "letter-2.jpg"; an input named "letter-2" writes the
// second name too. Replacing never lets one of them overwrite what the other wrote in this run.
void tst_ConversionRun::aPageFileOfThisRunIsNeverReplaced_data() {
    // Which of the two inputs is listed first.
    QTest::addColumn<bool>("twoPagesFirst");
    QTest::newRow("the two-page file first") << true;
    QTest::newRow("the single page first") << false;
}

// letter.jb2 has two pages and writes letter.jpg and letter-2.jpg; letter-2.jbg writes
// letter-2.jpg too. Both names exist first, so the run asks and the answer replaces.
void tst_ConversionRun::aPageFileOfThisRunIsNeverReplaced() {
    REQUIRE_CONVERTER();
    QFETCH(bool, twoPagesFirst);
    Form1& form = start();
    QVERIFY(QFile::copy(QFINDTESTDATA("../../samples/two page letter.jb2"),
                        m_in.filePath("letter.jb2")));
    QVERIFY(QFile::copy(sample("fax page.jbg"), m_in.filePath("letter-2.jbg")));
    for (const char* name : {"letter.jpg", "letter-2.jpg"}) {
        QFile stale(m_out.filePath(name));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
    }
    const QStringList inputs = {m_in.filePath("letter.jb2"), m_in.filePath("letter-2.jbg")};
    // The row decides which input comes first in the list.
    JobList::Append(form.ListView1, inputs[twoPagesFirst ? 0 : 1]);
    JobList::Append(form.ListView1, inputs[twoPagesFirst ? 1 : 0]);
    m_fixture->dialogs.questionAnswers = {true};
    QVERIFY(ConvertAll(form));
    // The reason depends on the order: a later single page clashing with a page output gets "same
    // output name"; a later two-page file whose page clashes gets "name of one of its pages", and
    // none of its pages counts.
    QCOMPARE(m_fixture->dialogs.messageTexts(),
             QStringList{twoPagesFirst
                             ? "Done.\n\n1 converted, 1 not converted:\n1 file: an earlier file of "
                               "this run has the same output name"
                             : "Done.\n\n1 converted, 1 not converted:\n1 file: an earlier file of "
                               "this run has the name of one of its pages"});
    // What the first input wrote is still there: a letter page or the fax page.
    const QSize first =
        twoPagesFirst ? QImage(m_out.filePath("letter.jpg")).size() : QSize(1728, 2376);
    // letter-2.jpg keeps what the first input wrote: the letter's page, which the test expects to
    // match letter.jpg's size, or the fax page at 1728 by 2376.
    QCOMPARE(QImage(m_out.filePath("letter-2.jpg")).size(), first);
}

// Three files give the bar one value after each file, then a reset.
void tst_ConversionRun::barValuesAndReset() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    for (const char* name : {"fax page.jbg", "grey.old.jbg", "broken.jbg"}) {
        JobList::Append(form.ListView1, sample(name));
    }
    QSignalSpy values(form.ProgressBar1, &ProgressBar::valueSet);
    QStringList texts;
    connect(form.ProgressBar1, &ProgressBar::valueSet, this,
            [&] { texts << form.ProgressBar1->text(); });
    QVERIFY(ConvertAll(form));
    // Four values: 33.3, 66.7 and 100 percent after the three files, then 0 on reset.
    QCOMPARE(values.size(), 4);
    QCOMPARE(values[0][0].toDouble(), 1.0 / 3.0 * 100.0);
    QCOMPARE(values[1][0].toDouble(), 2.0 / 3.0 * 100.0);
    QCOMPARE(values[2][0].toDouble(), 100.0);
    QCOMPARE(values[3][0].toDouble(), 0.0);
    // After the run the bar shows its resting text and value again.
    QCOMPARE(form.ProgressBar1->text(), QString("Progress Bar"));
    QCOMPARE(form.ProgressBar1->value(), 0.0);
}

// Clicking starts the run and returns while it goes on; the second click comes at once, within the
// double-click interval.
void tst_ConversionRun::secondClickDuringARunIsIgnored() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.old.jbg"));
    QSignalSpy ended(&form, &Form1::runFinished);
    QTest::mouseClick(form.PushButton2, Qt::LeftButton);
    // The first click returns while the run still goes on.
    QVERIFY(form.isRunning());
    QTest::mouseClick(form.PushButton2, Qt::LeftButton);
    // Two small files may be done before the wait begins.
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 120000);
    // The second click neither stopped the run nor started another: one end, both files converted.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
    QCOMPARE(jpegsIn(m_out.path()).size(), 2);
}

// The run converts the list as it stood at the start; entries that go meanwhile get no status.
void tst_ConversionRun::entriesRemovedMidRunAreSkipped() {
    // The list is cleared once, at the first bar value, while the run still has two files to go.
    REQUIRE_CONVERTER();
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.old.jbg"));
    JobList::Append(form.ListView1, sample("broken.jbg"));
    // Entries go while the first file converts (Clear List is refused under the hourglass;
    // another action may still remove them).
    connect(
        form.ProgressBar1, &ProgressBar::valueSet, this, [&] { form.ListView1->jobs()->clear(); },
        Qt::SingleShotConnection);
    // The run still converts the files it took at the start: grey.old.jbg converts and broken.jbg
    // fails, though their rows are gone.
    QVERIFY(ConvertAll(form));
    QVERIFY(!form.isRunning());
    QCOMPARE(m_fixture->dialogs.failures().size(), 1);
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"fax page.jpg", "grey.old.jpg"}));
    QCOMPARE(form.ListView1->jobs()->rowCount(), 0);
}

// A file added to the plug-in folder during the run keeps that folder from being removed; the run
// reports that step and still ends with "Done."
void tst_ConversionRun::aFailingStepIsReportedAndTheRunGoesOn() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    // A file of the user's in the plug-in folder keeps the folder from being removed.
    QString plugInFolder;
    connect(
        form.ProgressBar1, &ProgressBar::valueSet, this,
        [&] {
            // During the run exactly one run tool folder exists; the plug-in folder is inside it.
            const QStringList folders = RunToolFolders();
            QCOMPARE(folders.size(), 1);
            plugInFolder = Main::ToolPathsIn(folders[0]).plugInFolder;
            QFile other(plugInFolder + "/notes.txt");
            // The file is created empty and closed when the lambda ends.
            QVERIFY(other.open(QIODevice::WriteOnly));
        },
        Qt::SingleShotConnection);
    QVERIFY(ConvertAll(form));
    const QStringList messages = m_fixture->dialogs.messageTexts();
    QCOMPARE(messages.size(), 2);
    // The step message names the window's procedure and where the step was.
    QVERIFY2(messages[0].contains("\nin Ostrevine2021/08/31.Form1.PushButton2_Click at line 156"),
             qPrintable(messages[0]));
    QCOMPARE(messages[1], QString("Done."));
    QVERIFY(!form.isRunning());
    // Removing the file, then the plug-in folder and the run folder above it, lets cleanup find no
    // tool folder left.
    QVERIFY(QFile::remove(plugInFolder + "/notes.txt"));
    QVERIFY(QDir().rmdir(plugInFolder));
    QVERIFY(QDir().rmdir(QFileInfo(plugInFolder).path()));
}

// The run goes without a window: the fixture stands for both the window side and the list, and
// jobs is 1.
void tst_ConversionRun::runWithoutAWindow() {
    REQUIRE_CONVERTER();
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("broken.jbg"), sample("grey.old.jbg")};
    // One at a time: each outcome arrives before the next file is taken up, in list order.
    QStringList order;
    // Bar texts and outcomes are recorded in one list, so their order shows one file finished
    // before the next starts.
    fixture.recordingBar.onText = [&](const QString& text) { order << text; };
    // The window's thread gives way to the converters while the run lasts, and only then (a
    // policy other than the usual one is left alone).
    const int before = ::sched_getscheduler(0);
    // A thread under SCHED_OTHER is expected to run as SCHED_BATCH during the run; any other
    // policy is expected to stay unchanged.
    const int during = before == SCHED_OTHER ? SCHED_BATCH : before;
    QList<int> policies;
    fixture.onDone = [&](const EntryResult& result) {
        order << "done " + result.input;
        policies << ::sched_getscheduler(0);
    };
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture);
    run.jobs = 1;
    const RunSummary summary = run.execute(report);
    // Three outcomes, all seen under the run's policy, and the old policy is back afterwards.
    QCOMPARE(policies, QList<int>(3, during));
    QCOMPARE(::sched_getscheduler(0), before);

    QVERIFY(dialogs.shown.isEmpty());
    // A failed file does not change the ending: the run is Done, not stopped.
    QCOMPARE(summary.ending, RunSummary::Ending::Done);
    QVERIFY(!summary.stopped);
    QCOMPARE(summary.results.size(), 3);
    QCOMPARE(summary.converted(), 2);
    // The failed entry keeps its 1-based position, its input and the output it would have had,
    // with a reason.
    const EntryResult broken = summary.results[1];
    QCOMPARE(broken.position, 2);
    QCOMPARE(broken.input, sample("broken.jbg"));
    QCOMPARE(broken.output, m_out.filePath("broken.jpg"));
    QVERIFY(!broken.converted);
    QVERIFY(!broken.reason.isEmpty());
    QCOMPARE(fixture.done.size(), 3);
    QCOMPARE(order.filter("done ").size(), 3);
    // Each file's bar text, "Converting N of 3: name", comes before its outcome; the resting text
    // comes last.
    QCOMPARE(order, QStringList({"Converting 1 of 3: fax page.jbg",
                                 "done " + sample("fax page.jbg"), "Converting 2 of 3: broken.jbg",
                                 "done " + sample("broken.jbg"), "Converting 3 of 3: grey.old.jbg",
                                 "done " + sample("grey.old.jbg"), "Progress Bar"}));
    // The pointer goes busy once at the start and back once at the end.
    QCOMPARE(fixture.pointerBusy, QList<bool>({true, false}));
    QCOMPARE(fixture.recordingBar.text(), QString("Progress Bar"));
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"fax page.jpg", "grey.old.jpg"}));
}

// Stopped halfway with several converters at work: each goes at once, the rest never starts.
void tst_ConversionRun::stopKillsTheRunningConverter() {
    // Four inputs and two converters, each a script that records its pid and sleeps: stopping must
    // kill both and start neither remaining file.
    REQUIRE_CONVERTER();
    const QString pidFile = m_out.filePath("converter.pid");
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("grey.old.jbg"), sample("broken.jbg"),
                       sample("missing.jbg")};
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture,
                      Main::EmbeddedTools(ScriptAsConverter("echo $$ >> '" + pidFile.toUtf8() +
                                                            "'\nexec sleep 60\n")));
    run.jobs = 2;
    QSignalSpy finished(&run, &ConversionRun::finished);
    run.start(report);
    // Waits up to 60 seconds until both converters have written their pids.
    QTRY_COMPARE_WITH_TIMEOUT(contentOf(pidFile).count('\n'), 2, 60000);
    QVERIFY(run.isRunning());
    // stop is synchronous: the finished signal has come and the summary is ready when it returns.
    run.stop();
    // Everything is over when stop() returns.
    QCOMPARE(finished.size(), 1);
    const RunSummary summary = run.summary();

    QVERIFY(summary.stopped);
    // The two files at work fail with the stop reason; the other two are listed as not started, in
    // list order.
    QCOMPARE(summary.results.size(), 2);
    for (const EntryResult& result : summary.results) {
        QCOMPARE(result.reason, QString("the run was stopped"));
    }
    QCOMPARE(summary.notStarted, QStringList({sample("broken.jbg"), sample("missing.jbg")}));
    QCOMPARE(ClosingReportFor(summary).text,
             QString("Stopped.\n\n0 converted, 2 not converted, 2 not started:\n2 files: the run "
                     "was stopped"));
    // No child process is left, not even one waiting to be reaped.
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    for (const QByteArray& line : contentOf(pidFile).trimmed().split('\n')) {
        const pid_t pid = line.toInt();
        QVERIFY(pid > 0);
        // Signal 0 only checks whether the process exists; a non-zero result means it is gone.
        QVERIFY2(::kill(pid, 0) != 0, "a converter still runs");
    }
    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(fixture.recordingBar.text(), QString("Progress Bar"));
    // Nothing partial is left in the output folder.
    QVERIFY(jpegsIn(m_out.path()).isEmpty());
}

// stop is called from the first outcome, with one converter: the run ends there and starts no
// further file.
void tst_ConversionRun::stopBetweenFilesStartsNoMore() {
    REQUIRE_CONVERTER();
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("grey.old.jbg"), sample("broken.jbg")};
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture);
    run.jobs = 1;
    // Stopping from the outcome callback, while the run is still executing.
    fixture.onDone = [&](const EntryResult&) { run.stop(); };
    const RunSummary summary = run.execute(report);

    QVERIFY(summary.stopped);
    QCOMPARE(summary.results.size(), 1);
    QVERIFY(summary.results[0].converted);
    QCOMPARE(summary.notStarted, QStringList({sample("grey.old.jbg"), sample("broken.jbg")}));
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"fax page.jpg"}));
    // The pointer is normal again after a stop.
    QCOMPARE(fixture.pointerBusy.last(), false);
}

// The window closes while the question about existing outputs is open: the converters that
// wait for their first file end with the run, their tools go, and no file has started.
void tst_ConversionRun::stopWhileTheQuestionIsOpen() {
    // An existing output makes the run ask; the question handler stops the run, and nothing must
    // start.
    REQUIRE_CONVERTER();
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("grey.old.jbg"), sample("broken.jbg")};
    QFile existing(m_out.filePath("fax page.jpg"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture);
    run.jobs = 2;
    QSignalSpy finished(&run, &ConversionRun::finished);
    QList<pid_t> waiting;
    QStringList toolFolders;
    const int before = ::sched_getscheduler(0);
    int policy = -1;
    // Called while the question is open: it records the scheduling policy, the child processes and
    // the tool folders, then stops the run and answers yes.
    fixture.onQuestion = [&](int, int) {
        policy = ::sched_getscheduler(0);
        waiting = ChildProcesses();
        toolFolders = RunToolFolders();
        run.stop();
        return true;
    };
    run.start(report);

    // Two converters, one per job, had started and were waiting for their first file; there was
    // one tool folder.
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(toolFolders.size(), 1);
    // The lower policy already holds while the question is open, and is restored after.
    QCOMPARE(policy, before == SCHED_OTHER ? SCHED_BATCH : before);
    QCOMPARE(::sched_getscheduler(0), before);
    // One finished signal, already sent when start returns.
    QCOMPARE(finished.size(), 1);
    QVERIFY(!run.isRunning());
    const RunSummary summary = run.summary();
    QVERIFY(summary.stopped);
    QVERIFY(summary.results.isEmpty());
    // No file started, so all three are listed as not started and none has a result.
    QCOMPARE(summary.notStarted, fixture.entries);
    QCOMPARE(ClosingReportFor(summary).text,
             QString("Stopped.\n\n0 converted, 0 not converted, 3 not started."));
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    QCOMPARE(RunToolFolders(), QStringList());
    // The existing output keeps its bytes, though the answer was yes.
    QCOMPARE(jpegsIn(m_out.path()), QStringList{"fax page.jpg"});
    QCOMPARE(contentOf(m_out.filePath("fax page.jpg")), QByteArray("kept"));
    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(fixture.recordingBar.text(), QString("Progress Bar"));
}

using StopAction = std::function<void(Form1&)>;
// Lets a test data column carry the way the window is told to stop.
Q_DECLARE_METATYPE(StopAction)

void tst_ConversionRun::stopFromTheWindow_data() {
    // Two ways to stop: the button, whose text says Stop Converting while running, and the Esc
    // key.
    QTest::addColumn<StopAction>("stop");
    QTest::newRow("Stop Converting") << StopAction([](Form1& form) {
        QCOMPARE(form.PushButton2->text(), QString("&Stop Converting"));
        QTest::mouseClick(form.PushButton2, Qt::LeftButton);
    });
    // Esc is sent to the window itself, which must be active to get it.
    QTest::newRow("Esc") << StopAction([](Form1& form) { QTest::keyClick(&form, Qt::Key_Escape); });
}

// Stopping halfway: the converter at work goes, nothing partial stays, the rest is counted.
void tst_ConversionRun::stopFromTheWindow() {
    // A script converter records its pid and sleeps, so the first file is still at work when the
    // stop comes.
    REQUIRE_CONVERTER();
    QFETCH(StopAction, stop);
    const QString pidFile = m_out.filePath("converter.pid");
    // The script takes the place of the embedded converter for this window.
    m_fixture->loadTool =
        ScriptAsConverter("echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 60\n");
    // Saved before start, so the window opens with one job and only one file is at work when
    // stopped.
    m_fixture->store().save("Jobs", "1");
    Form1& form = start();
    form.show();
    // Esc needs the window active to reach it.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    for (const char* name : {"fax page.jbg", "grey.old.jbg", "broken.jbg"}) {
        JobList::Append(form.ListView1, sample(name));
    }
    QSignalSpy ended(&form, &Form1::runFinished);
    QTest::mouseClick(form.PushButton2, Qt::LeftButton);
    // Waits up to 60 seconds for the converter to start.
    QTRY_VERIFY_WITH_TIMEOUT(!contentOf(pidFile).isEmpty(), 60000);
    // A click right after the start is the rest of a double-click and stops nothing.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    stop(form);
    // Stopping from the window ends the run at once: one end signal and one closing message.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(m_fixture->dialogs.messageTexts(),
             QStringList{"Stopped.\n\n0 converted, 1 not converted, 2 not started:\n1 file: the "
                         "run was stopped"});
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    QVERIFY(jpegsIn(m_out.path()).isEmpty());
    // The button shows its start text again.
    QCOMPARE(form.PushButton2->text(), QString("&Start Converting"));
    QVERIFY(!form.isRunning());
    // The file at work becomes NotConverted; the ones never started stay NotDone.
    QCOMPARE(form.ListView1->jobs()->status(0).state, EntryStatus::State::NotConverted);
    QCOMPARE(form.ListView1->jobs()->status(1).state, EntryStatus::State::NotDone);
}

// Another user who may change TEMP could swap the converter between its check and its start.
// Each converter that starts writes down where it started from and the mode of that folder.
void tst_ConversionRun::convertersStartOnlyFromPrivateFolders_data() {
    // Columns: a function making TEMP and the runtime folder, and where the converters are
    // expected to start from.
    QTest::addColumn<TempSituation>("situation");
    QTest::addColumn<QString>("startedIn");  // "temp", "runtime" or "" for none
    // Builds a situation with TEMP at root/temp under the given mode.
    const auto tempWithMode = [](mode_t mode) {
        return TempSituation([mode](const QString& root, TempPlaces& places) {
            makeFolder(places.temp = root + "/temp", mode);
            return true;
        });
    };
    // TEMP open to all without the sticky bit is refused; the runtime folder is used.
    QTest::newRow("TEMP open to all without the sticky bit") << tempWithMode(0777) << "runtime";
    // TEMP itself is 0700, but a folder above it is open to all, so it is refused too.
    QTest::newRow("a folder above TEMP open to all")
        << TempSituation([](const QString& root, TempPlaces& places) {
               makeFolder(root + "/open", 0777);
               makeFolder(places.temp = root + "/open/temp", 0700);
               return true;
           })
        << "runtime";
    // TEMP is handed to another user id; chown fails without the privilege, the row returns false
    // and is skipped.
    QTest::newRow("TEMP of another user")
        << TempSituation([](const QString& root, TempPlaces& places) {
               makeFolder(places.temp = root + "/temp", 0755);
               return ::chown(QFile::encodeName(places.temp).constData(), 65534, 65534) == 0;
           })
        << "runtime";
    // Open to all with the sticky bit, as /tmp: TEMP is accepted.
    QTest::newRow("a sticky TEMP open to all, as /tmp") << tempWithMode(01777) << "temp";
    // TEMP open to all and the runtime folder below an open folder: no place is accepted and no
    // converter starts.
    QTest::newRow("TEMP and the runtime folder open to all: refused")
        << TempSituation([](const QString& root, TempPlaces& places) {
               makeFolder(places.temp = root + "/temp", 0777);
               makeFolder(root + "/open", 0777);
               makeFolder(places.runtime = root + "/open/runtime", 0700);
               return true;
           })
        << "";
}

// Points TEMP, XDG_RUNTIME_DIR and TMPDIR at the row's folders, runs two files with two jobs and
// checks where each converter started.
void tst_ConversionRun::convertersStartOnlyFromPrivateFolders() {
    QFETCH(TempSituation, situation);
    QFETCH(QString, startedIn);
    QTemporaryDir root;
    // The runtime folder defaults to root/runtime, private to this user; a row may point it
    // elsewhere.
    TempPlaces places{QString(), root.filePath("runtime")};
    makeFolder(places.runtime, 0700);
    // A situation this user cannot make skips the row.
    if (!situation(root.path(), places)) {
        QSKIP("this situation cannot be made by this user");
    }
    // The old values are put back after the run, so later tests see the usual environment.
    const QByteArray savedTemp = qgetenv("TEMP");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TEMP", QFile::encodeName(places.temp));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(places.runtime));
    // The last resort, the temporary folder, is no safer than TEMP here.
    qputenv("TMPDIR", QFile::encodeName(places.temp));

    // Each started converter appends its own path and the mode of its folder here.
    const QString log = m_out.filePath("started.log");
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("grey.old.jbg")};
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    // The script logs $0 with the mode of its own folder from stat, writes a NUL-separated reply
    // and reads its input to the end.
    ConversionRun run(
        fixture, fixture,
        Main::EmbeddedTools(ScriptAsConverter(
            "printf '%s %s\\n' \"$0\" \"$(stat -c %a \"${0%/*}\")\" >> '" + log.toUtf8() +
            "'\nprintf '%s\\000%s\\000%s\\000\\000' 1 0 1\ncat > /dev/null\n")));
    // One converter for each file.
    run.jobs = 2;
    // execute returns only when the run is over, so the environment can be put back right after.
    const RunSummary summary = run.execute(report);
    qputenv("TEMP", savedTemp);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTmp);
    ::chown(QFile::encodeName(places.temp).constData(), ::geteuid(), ::getegid());

    // One line per started converter: its path, a space, then the octal mode of its folder.
    const QStringList started = QString::fromUtf8(contentOf(log)).split('\n', Qt::SkipEmptyParts);
    // Whichever place was used, no tool folder is left in either.
    QCOMPARE(RunToolFolders(places.temp), QStringList());
    QCOMPARE(RunToolFolders(places.runtime), QStringList());
    // When refused, no converter started, nothing converted and the first file's reason names the
    // open folder.
    if (startedIn.isEmpty()) {
        QCOMPARE(started, QStringList());
        QCOMPARE(summary.converted(), 0);
        // The closing message says why, naming the folder in the way.
        QVERIFY2(summary.results[0].reason.contains(places.temp + " is writable by others"),
                 qPrintable(summary.results[0].reason));
        return;
    }
    // Both files converted, with no dialog.
    QCOMPARE(summary.converted(), 2);
    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(started.size(), 2);
    // The place the row expects the converters to start from.
    const QString base = startedIn == "temp" ? places.temp : places.runtime;
    for (const QString& line : started) {
        // Everything before the last space is the path, so spaces in the path are kept.
        const QString program = line.section(' ', 0, -2);
        // The converter keeps this file name in its folder.
        QCOMPARE(QFileInfo(program).fileName(), QString("nconvert.exe"));
        // The converter sits in a folder directly below the accepted place.
        QCOMPARE(QFileInfo(QFileInfo(program).path()).path(), base);
        // That folder is private to this user: mode 700.
        QCOMPARE(line.section(' ', -1), QString("700"));
    }
}

// Two windows converting at once: the second run starts, converts and ends while the first
// is between files. Neither may take away the other's tools.
void tst_ConversionRun::twoRunsAtOnceConvertEveryFile() {
    // The second run executes inside the first run's outcome callback, while the first is between
    // files.
    REQUIRE_CONVERTER();
    RunFixture first;
    first.folder = m_out.path() + "/first";
    first.entries = {sample("fax page.jbg"), sample("grey.old.jbg")};
    RunFixture second;
    second.folder = m_out.path() + "/second";
    second.entries = first.entries;
    // Separate output folders, so neither run finds the other's outputs as existing ones.
    QVERIFY(QDir().mkpath(first.folder) && QDir().mkpath(second.folder));
    FakeDialogs dialogs;
    StepReport firstReport(dialogs, nullptr, "in Test.First ");
    StepReport secondReport(dialogs, nullptr, "in Test.Second ");
    ConversionRun firstRun(first, first);
    ConversionRun secondRun(second, second);
    RunSummary secondSummary;
    // The second run is started and finished after the first run's first file.
    first.onDone = [&](const EntryResult& result) {
        if (result.position == 1) {
            secondSummary = secondRun.execute(secondReport);
        }
    };
    // Both runs convert both files, with no dialog.
    const RunSummary firstSummary = firstRun.execute(firstReport);

    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(firstSummary.converted(), 2);
    QCOMPARE(secondSummary.converted(), 2);
    for (const QString& folder : {first.folder, second.folder}) {
        QCOMPARE(jpegsIn(folder), QStringList({"fax page.jpg", "grey.old.jpg"}));
        QCOMPARE(QImage(folder + "/grey.old.jpg").size(), QSize(1200, 900));
    }
}

// Several converters at once give the outputs and the closing message of one at a time, over
// a list with every kind of file: good, damaged, missing, an output that exists, two inputs
// with one output name, a multi-page input and an input named like one of its pages.
void tst_ConversionRun::parallelRunMatchesOneAtATime() {
    // The same list is run with one converter and with four; outcomes, closing report and output
    // bytes must agree.
    REQUIRE_CONVERTER();
    QVERIFY(QDir(m_in.path()).mkdir("other"));
    QVERIFY(QFile::copy(sample("grey.old.jbg"), m_in.filePath("other/fax page.jbg")));
    QVERIFY(QFile::copy(QFINDTESTDATA("../../samples/two page letter.jb2"),
                        sample("two page letter.jb2")));
    QVERIFY(QFile::copy(sample("fax page.jbg"), sample("two page letter-2.jbg")));
    // The list holds a two-page input, a good input, a damaged one, one with an output already
    // there, one sharing an output name, a missing one, and one named like a page of the first.
    const QStringList inputs = {sample("two page letter.jb2"),
                                sample("fax page.jbg"),
                                sample("broken.jbg"),
                                sample("grey.old.jbg"),
                                m_in.filePath("other/fax page.jbg"),
                                sample("missing.jbg"),
                                sample("two page letter-2.jbg")};
    // What one run gives: its closing report, the order outcomes came in, and each output file's
    // bytes by name.
    struct Outcome {
        ClosingReport closing;
        QStringList order;  // of the outcomes as they came
        QMap<QString, QByteArray> files;
    };
    // Each job count gets its own folder, with grey.old.jpg written first so that file is kept.
    const auto runWith = [&](int jobs) {
        const QString folder = m_out.filePath(QString("jobs%1").arg(jobs));
        Outcome outcome;
        // Without the folder an empty outcome comes back, which fails the comparisons below.
        if (!QDir().mkpath(folder)) {
            return outcome;
        }
        QFile kept(folder + "/grey.old.jpg");
        if (kept.open(QIODevice::WriteOnly)) {
            kept.write("kept");
            kept.close();
        }
        RunFixture fixture;
        fixture.folder = folder;
        fixture.entries = inputs;
        // Records the order the outcomes arrive in.
        fixture.onDone = [&](const EntryResult& r) { outcome.order << r.input; };
        FakeDialogs dialogs;
        StepReport report(dialogs, nullptr, "in Test.Run ");
        ConversionRun run(fixture, fixture);
        run.jobs = jobs;
        outcome.closing = ClosingReportFor(run.execute(report));
        // The folder differs between the two runs, so it is replaced by OUT before comparing.
        outcome.closing.details.replace(folder, "OUT");
        outcome.closing.folder.replace(folder, "OUT");
        for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
            outcome.files[name] = contentOf(folder + "/" + name);
        }
        return outcome;
    };
    const Outcome one = runWith(1);
    const Outcome four = runWith(4);

    // With one converter outcomes come in list order.
    QCOMPARE(one.order, inputs);
    // Two converted (the two-page letter and the fax page), one skipped (grey.old), four not
    // converted (damaged, same output name, missing, named like a page).
    QVERIFY2(one.closing.text.startsWith("Done.\n\n2 converted, 1 skipped, 4 not converted:"),
             qPrintable(one.closing.text));
    // The details name each page of a multi-page input with its own output.
    QVERIFY2(one.closing.details.contains(sample("two page letter.jb2") +
                                          ": page 2 converted to OUT/two page letter-2.jpg"),
             qPrintable(one.closing.details));
    QCOMPARE(four.closing.text, one.closing.text);
    QCOMPARE(four.closing.details, one.closing.details);
    QCOMPARE(four.closing.folder, one.closing.folder);
    // Four output files: the fax page, the kept file and the letter's two pages.
    QCOMPARE(four.files.keys(), QStringList({"fax page.jpg", "grey.old.jpg",
                                             "two page letter-2.jpg", "two page letter.jpg"}));
    // Same names and the same bytes in each file.
    QVERIFY(four.files == one.files);
}

// The run tells results apart by the converter's exit codes: its own table must be the
// converter's, name for name and value for value.
void tst_ConversionRun::exitCodesAgreeWithTheConverter() {
    // Reads the converter's own header of exit codes, found like the test data.
    const QString header = QFINDTESTDATA("../../converter/exitcodes.h");
    QVERIFY(!header.isEmpty());
    QMap<QString, int> converter;
    // Each code is a line of the form inline constexpr int Name = number; the pattern is compiled
    // once.
    static const QRegularExpression code(R"(inline constexpr int (\w+) = (\d+);)");
    auto matches = code.globalMatch(QString::fromUtf8(contentOf(header)));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        converter[match.captured(1)] = match.captured(2).toInt();
    }
    // The run's names and values; the maps must be equal, so a code on one side only fails too.
    const QMap<QString, int> run = {{"Success", ConverterExit::Success},
                                    {"Usage", ConverterExit::Usage},
                                    {"InputUnreadable", ConverterExit::InputUnreadable},
                                    {"DataRejected", ConverterExit::DataRejected},
                                    {"OutputExists", ConverterExit::OutputExists},
                                    {"OutputUnwritable", ConverterExit::OutputUnwritable},
                                    {"NoReader", ConverterExit::NoReader},
                                    {"SomeNotConverted", ConverterExit::SomeNotConverted}};
    QCOMPARE(run, converter);
}

// QTEST_MAIN makes the application object and runs every private slot of the class in order.
QTEST_MAIN(tst_ConversionRun)
#include "tst_conversionrun.moc"
