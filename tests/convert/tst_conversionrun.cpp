// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/progressbar.h"
#include "convert/conversionrun.h"
#include "convert/deploy.h"
#include "convert/modprocess.h"
#include "core/errorreport.h"
#include "core/yield.h"
#include "joblist/joblist.h"
#include "tests/support/files.h"
#include "tests/support/formfixture.h"
#include "tests/support/privileges.h"
#include "tests/support/runfixture.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResource>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <csignal>

namespace {

// Makes TEMP and the runtime folder below root for one row: gives their paths; false when
// this user cannot make the situation.
struct TempPlaces {
    QString temp;
    QString runtime;
};
using TempSituation = std::function<bool(const QString& root, TempPlaces&)>;

void makeFolder(const QString& path, mode_t mode) {
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

bool convertersEmbedded() {
    return QResource(QStringLiteral(":/CUSTOM/101")).isValid();
}

#define REQUIRE_CONVERTER()                                    \
    if (!convertersEmbedded()) {                               \
        QSKIP("the converter is not built into this program"); \
    }

}  // namespace

Q_DECLARE_METATYPE(TempSituation)

class tst_ConversionRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void outputPaths_data();
    void outputPaths();
    void closingMessage_data();
    void closingMessage();
    void convertsEveryFileAndTellsTheTruth();
    void optionTwoWritesBesideEachInput();
    void secondRunReplacesNothing();
    void barValuesAndReset();
    void secondClickDuringARunIsIgnored();
    void entriesRemovedMidRunAreSkipped();
    void aFailingStepIsReportedAndTheRunGoesOn();
    void runWithoutAWindow();
    void stopKillsTheRunningConverter();
    void stopBetweenFilesStartsNoMore();
    void convertersStartOnlyFromPrivateFolders_data();
    void convertersStartOnlyFromPrivateFolders();
    void twoRunsAtOnceConvertEveryFile();

private:
    Form1& start();
    QString sample(const QString& name) const;
    QStringList jpegsIn(const QString& folder) const;
    std::unique_ptr<FormFixture> m_fixture;
    QTemporaryDir m_in;
    QTemporaryDir m_out;
};

void tst_ConversionRun::init() {
    m_fixture = std::make_unique<FormFixture>();
    QDir(m_out.path()).removeRecursively();
    QDir().mkpath(m_out.path());
    QDir(m_in.path()).removeRecursively();
    QDir().mkpath(m_in.path());
    QFile::copy(QFINDTESTDATA("../../samples/fax page.jbg"), m_in.filePath("fax page.jbg"));
    QFile::copy(QFINDTESTDATA("../../samples/grey planes.jbg"), m_in.filePath("grey.old.jbg"));
    QFile corrupt(m_in.filePath("broken.jbg"));
    QVERIFY(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("this is not a JBIG file at all");
}

void tst_ConversionRun::cleanup() {
    // The run leaves no tools behind.
    QCOMPARE(RunToolFolders(), QStringList());
}

Form1& tst_ConversionRun::start() {
    Form1& form = m_fixture->start();
    form.Text1->setText(m_out.path() + "/");
    m_fixture->dialogs.clear();
    return form;
}

QString tst_ConversionRun::sample(const QString& name) const {
    return m_in.filePath(name);
}

QStringList tst_ConversionRun::jpegsIn(const QString& folder) const {
    return QDir(folder).entryList({"*.jpg"}, QDir::Files, QDir::Name);
}

void tst_ConversionRun::refusals_data() {
    QTest::addColumn<bool>("withEntry");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("option2");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty list, even with a missing folder")
        << false << "/no/such/folder/" << false << "No files added.";
    QTest::newRow("missing folder") << true << "/no/such/folder/" << false
                                    << "Folder does not exist. Please select another folder.";
    QTest::newRow("a file is no folder")
        << true << "FILE" << false << "Folder does not exist. Please select another folder.";
    QTest::newRow("empty folder text")
        << true << "" << false << "Folder does not exist. Please select another folder.";
}

void tst_ConversionRun::refusals() {
    QFETCH(bool, withEntry);
    QFETCH(QString, folder);
    QFETCH(bool, option2);
    QFETCH(QString, message);
    Form1& form = start();
    if (withEntry) {
        JobList::Append(form.ListView1, sample("fax page.jbg"));
    }
    form.Text1->setText(folder == "FILE" ? sample("fax page.jbg") : folder);
    if (option2) {
        form.Option2->click();
    }
    form.PushButton2_Click();
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{message});
    QCOMPARE(m_fixture->dialogs.messages()[0].caption, QString("Ostrevine"));
    QVERIFY(!form.isRunning());
    QCOMPARE(form.pointer(), WindowPointer::Default);
    QVERIFY(jpegsIn(m_in.path()).isEmpty());
}

void tst_ConversionRun::outputPaths_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("output");
    QTest::newRow("beside, last extension only") << "/in/scan.old.jbg" << false << ""
                                                 << "/in/scan.old.jpg";
    QTest::newRow("chosen folder with separator") << "/in/scan.old.jbg" << true << "/out/"
                                                  << "/out/scan.old.jpg";
    QTest::newRow("chosen folder without separator") << "/in/a.jb2" << true << "/out"
                                                     << "/out/a.jpg";
    QTest::newRow("no dot keeps the whole name") << "/in/scan" << false << ""
                                                 << "/in/scan.jpg";
    QTest::newRow("upper-case extension, lower-case jpg") << "/in/A.JBG" << false << ""
                                                          << "/in/A.jpg";
    QTest::newRow("root folder") << "/a.jbg" << false << ""
                                 << "/a.jpg";
}

void tst_ConversionRun::outputPaths() {
    QFETCH(QString, input);
    QFETCH(bool, chosen);
    QFETCH(QString, folder);
    QFETCH(QString, output);
    QCOMPARE(OutputPathFor(input, chosen, folder), output);
}

void tst_ConversionRun::closingMessage_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all converted") << 0 << "Done.";
    QTest::newRow("two of seven") << 2
                                  << "Done.\n\n2 of 7 files were not converted:\n/in/1.jbg: "
                                     "reason 1\n/in/2.jbg: reason 2";
}

void tst_ConversionRun::closingMessage() {
    QFETCH(int, failures);
    QFETCH(QString, expected);
    // Seven files taken up; the failing ones keep their place among the converted.
    RunSummary summary;
    for (int i = 1; i <= 7; ++i) {
        const bool failed = i <= failures;
        summary.results.append({i, QString("/in/%1.jbg").arg(i), QString("/out/%1.jpg").arg(i),
                                !failed, failed ? QString("reason %1").arg(i) : QString()});
    }
    QCOMPARE(ClosingMessage(summary), expected);

    // Long lists name twenty files and count the rest.
    RunSummary many;
    for (int i = 1; i <= 30; ++i) {
        many.results.append({i, QString("/in/%1.jbg").arg(i), QString(), i > 23,
                             i > 23 ? QString() : QString("corrupt")});
    }
    const QStringList lines = ClosingMessage(many).split('\n');
    QCOMPARE(lines.size(), 3 + 20 + 1);
    QCOMPARE(lines[2], QString("23 of 30 files were not converted:"));
    QCOMPARE(lines.last(), QString("... and 3 more"));
}

void tst_ConversionRun::convertsEveryFileAndTellsTheTruth() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    for (const char* name : {"fax page.jbg", "broken.jbg", "grey.old.jbg", "missing.jbg"}) {
        JobList::Append(form.ListView1, sample(name));
    }
    form.PushButton2_Click();
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"fax page.jpg", "grey.old.jpg"}));
    const QImage fax(m_out.filePath("fax page.jpg"));
    QCOMPARE(fax.size(), QSize(1728, 2376));
    const QImage grey(m_out.filePath("grey.old.jpg"));
    QCOMPARE(grey.size(), QSize(1200, 900));

    const QStringList messages = m_fixture->dialogs.messageTexts();
    QCOMPARE(messages.size(), 1);
    const QStringList lines = messages[0].split('\n');
    QCOMPARE(lines.mid(0, 3), QStringList({"Done.", "", "2 of 4 files were not converted:"}));
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[3].startsWith(sample("broken.jbg") + ": "), qPrintable(lines[3]));
    QVERIFY2(lines[4].startsWith(sample("missing.jbg") + ": "), qPrintable(lines[4]));
    QVERIFY(!form.isRunning());
    QCOMPARE(form.pointer(), WindowPointer::Default);
}

void tst_ConversionRun::optionTwoWritesBesideEachInput() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    form.Option2->click();
    form.Text1->setText("nonsense that is no folder");
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    form.PushButton2_Click();
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
    QCOMPARE(jpegsIn(m_in.path()), QStringList{"fax page.jpg"});
    QVERIFY(jpegsIn(m_out.path()).isEmpty());
}

void tst_ConversionRun::secondRunReplacesNothing() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.old.jbg"));
    form.PushButton2_Click();
    const QDateTime written = QFileInfo(m_out.filePath("fax page.jpg")).lastModified();
    m_fixture->dialogs.clear();
    form.PushButton2_Click();
    QCOMPARE(QFileInfo(m_out.filePath("fax page.jpg")).lastModified(), written);
    QCOMPARE(m_fixture->dialogs.messageTexts(),
             QStringList{"Done.\n\n2 of 2 files were not converted:\n" + sample("fax page.jbg") +
                         ": output exists, not replaced\n" + sample("grey.old.jbg") +
                         ": output exists, not replaced"});
}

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
    form.PushButton2_Click();
    QCOMPARE(values.size(), 4);
    QCOMPARE(values[0][0].toDouble(), 1.0 / 3.0 * 100.0);
    QCOMPARE(values[1][0].toDouble(), 2.0 / 3.0 * 100.0);
    QCOMPARE(values[2][0].toDouble(), 100.0);
    QCOMPARE(values[3][0].toDouble(), 0.0);
    QCOMPARE(form.ProgressBar1->text(), QString("Progress Bar"));
    QCOMPARE(form.ProgressBar1->value(), 0.0);
}

void tst_ConversionRun::secondClickDuringARunIsIgnored() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.old.jbg"));
    int clicks = 0;
    QTimer::singleShot(0, &form, [&] {
        ++clicks;
        QVERIFY(form.isRunning());
        QTest::mouseClick(form.PushButton2, Qt::LeftButton);
    });
    QTest::mouseClick(form.PushButton2, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
    QCOMPARE(jpegsIn(m_out.path()).size(), 2);
}

void tst_ConversionRun::entriesRemovedMidRunAreSkipped() {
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
    form.PushButton2_Click();
    QVERIFY(!form.isRunning());
    QCOMPARE(m_fixture->dialogs.messageTexts(), QStringList{"Done."});
    QCOMPARE(jpegsIn(m_out.path()), QStringList{"fax page.jpg"});
}

void tst_ConversionRun::aFailingStepIsReportedAndTheRunGoesOn() {
    REQUIRE_CONVERTER();
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    // A file of the user's in the plug-in folder keeps the folder from being removed.
    QString plugInFolder;
    connect(
        form.ProgressBar1, &ProgressBar::valueSet, this,
        [&] {
            const QStringList folders = RunToolFolders();
            QCOMPARE(folders.size(), 1);
            plugInFolder = Main::ToolPathsIn(folders[0]).plugInFolder;
            QFile other(plugInFolder + "/notes.txt");
            QVERIFY(other.open(QIODevice::WriteOnly));
        },
        Qt::SingleShotConnection);
    form.PushButton2_Click();
    const QStringList messages = m_fixture->dialogs.messageTexts();
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages[0].contains("\nin Ostrevine2021/08/31.Form1.PushButton2_Click at line 156\n"),
             qPrintable(messages[0]));
    QCOMPARE(messages[1], QString("Done."));
    QVERIFY(!form.isRunning());
    QVERIFY(QFile::remove(plugInFolder + "/notes.txt"));
    QVERIFY(QDir().rmdir(plugInFolder));
    QVERIFY(QDir().rmdir(QFileInfo(plugInFolder).path()));
}

void tst_ConversionRun::runWithoutAWindow() {
    REQUIRE_CONVERTER();
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("broken.jbg"), sample("grey.old.jbg")};
    // Each outcome arrives before the next file is taken up.
    QStringList order;
    fixture.recordingBar.onText = [&](const QString& text) { order << text; };
    fixture.onDone = [&](const EntryResult& result) { order << "done " + result.input; };
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture);
    const RunSummary summary = run.execute(report);

    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(summary.ending, RunSummary::Ending::Done);
    QVERIFY(!summary.stopped);
    QCOMPARE(summary.results.size(), 3);
    QCOMPARE(summary.converted(), 2);
    const EntryResult broken = summary.results[1];
    QCOMPARE(broken.position, 2);
    QCOMPARE(broken.input, sample("broken.jbg"));
    QCOMPARE(broken.output, m_out.filePath("broken.jpg"));
    QVERIFY(!broken.converted);
    QVERIFY(!broken.reason.isEmpty());
    QCOMPARE(fixture.done.size(), 3);
    QCOMPARE(order.filter("done ").size(), 3);
    QVERIFY(order.indexOf("done " + sample("fax page.jbg")) <
            order.indexOf("Processing: broken.jbg"));
    QCOMPARE(fixture.pointerBusy, QList<bool>({true, true, true, true, false}));
    QCOMPARE(fixture.recordingBar.text(), QString("Progress Bar"));
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"fax page.jpg", "grey.old.jpg"}));
}

void tst_ConversionRun::stopKillsTheRunningConverter() {
    REQUIRE_CONVERTER();
    const QString pidFile = m_out.filePath("converter.pid");
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("grey.old.jbg")};
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture,
                      Main::EmbeddedTools(ScriptAsConverter("echo $$ > '" + pidFile.toUtf8() +
                                                            "'\nexec sleep 60\n")));
    // Stopped from an event handler while the stand-in converter sleeps.
    YieldHook stopper([&] {
        if (!run.isStopped() && !contentOf(pidFile).isEmpty()) {
            run.stop();
        }
    });
    const RunSummary summary = run.execute(report);

    QVERIFY(summary.stopped);
    QCOMPARE(summary.results.size(), 1);
    QCOMPARE(summary.results[0].reason, QString("the run was stopped"));
    QCOMPARE(summary.notStarted, 1);
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    const pid_t pid = contentOf(pidFile).trimmed().toInt();
    QVERIFY(pid > 0);
    QVERIFY2(::kill(pid, 0) != 0, "the converter still runs");
    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(fixture.recordingBar.text(), QString("Progress Bar"));
}

void tst_ConversionRun::stopBetweenFilesStartsNoMore() {
    REQUIRE_CONVERTER();
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("grey.old.jbg"), sample("broken.jbg")};
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture);
    fixture.onDone = [&](const EntryResult&) { run.stop(); };
    const RunSummary summary = run.execute(report);

    QVERIFY(summary.stopped);
    QCOMPARE(summary.results.size(), 1);
    QVERIFY(summary.results[0].converted);
    QCOMPARE(summary.notStarted, 2);
    QCOMPARE(jpegsIn(m_out.path()), QStringList({"fax page.jpg"}));
    QCOMPARE(fixture.pointerBusy.last(), false);
}

// Another user who may change TEMP could swap the converter between its check and its start.
// Each converter that starts writes down where it started from and the mode of that folder.
void tst_ConversionRun::convertersStartOnlyFromPrivateFolders_data() {
    QTest::addColumn<TempSituation>("situation");
    QTest::addColumn<QString>("startedIn");  // "temp", "runtime" or "" for none
    const auto tempWithMode = [](mode_t mode) {
        return TempSituation([mode](const QString& root, TempPlaces& places) {
            makeFolder(places.temp = root + "/temp", mode);
            return true;
        });
    };
    QTest::newRow("TEMP open to all without the sticky bit") << tempWithMode(0777) << "runtime";
    QTest::newRow("a folder above TEMP open to all")
        << TempSituation([](const QString& root, TempPlaces& places) {
               makeFolder(root + "/open", 0777);
               makeFolder(places.temp = root + "/open/temp", 0700);
               return true;
           })
        << "runtime";
    QTest::newRow("TEMP of another user")
        << TempSituation([](const QString& root, TempPlaces& places) {
               makeFolder(places.temp = root + "/temp", 0755);
               return ::chown(QFile::encodeName(places.temp).constData(), 65534, 65534) == 0;
           })
        << "runtime";
    QTest::newRow("a sticky TEMP open to all, as /tmp") << tempWithMode(01777) << "temp";
    QTest::newRow("TEMP and the runtime folder open to all: refused")
        << TempSituation([](const QString& root, TempPlaces& places) {
               makeFolder(places.temp = root + "/temp", 0777);
               makeFolder(root + "/open", 0777);
               makeFolder(places.runtime = root + "/open/runtime", 0700);
               return true;
           })
        << "";
}

void tst_ConversionRun::convertersStartOnlyFromPrivateFolders() {
    QFETCH(TempSituation, situation);
    QFETCH(QString, startedIn);
    QTemporaryDir root;
    TempPlaces places{QString(), root.filePath("runtime")};
    makeFolder(places.runtime, 0700);
    if (!situation(root.path(), places)) {
        QSKIP("this situation cannot be made by this user");
    }
    const QByteArray savedTemp = qgetenv("TEMP");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TEMP", QFile::encodeName(places.temp));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(places.runtime));

    const QString log = m_out.filePath("started.log");
    RunFixture fixture;
    fixture.folder = m_out.path();
    fixture.entries = {sample("fax page.jbg"), sample("grey.old.jbg")};
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture,
                      Main::EmbeddedTools(ScriptAsConverter(
                          "printf '%s %s\\n' \"$0\" \"$(stat -c %a \"${0%/*}\")\" >> '" +
                          log.toUtf8() + "'\n: > \"$7\"\n")));
    const RunSummary summary = run.execute(report);
    qputenv("TEMP", savedTemp);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    ::chown(QFile::encodeName(places.temp).constData(), ::geteuid(), ::getegid());

    const QStringList started = QString::fromUtf8(contentOf(log)).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(RunToolFolders(places.temp), QStringList());
    QCOMPARE(RunToolFolders(places.runtime), QStringList());
    if (startedIn.isEmpty()) {
        QCOMPARE(started, QStringList());
        QCOMPARE(summary.converted(), 0);
        // The closing message says why, naming the folder in the way.
        QVERIFY2(summary.results[0].reason.contains(places.temp + " is writable by others"),
                 qPrintable(summary.results[0].reason));
        return;
    }
    QCOMPARE(summary.converted(), 2);
    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(started.size(), 2);
    const QString base = startedIn == "temp" ? places.temp : places.runtime;
    for (const QString& line : started) {
        const QString program = line.section(' ', 0, -2);
        QCOMPARE(QFileInfo(program).fileName(), QString("nconvert.exe"));
        QCOMPARE(QFileInfo(QFileInfo(program).path()).path(), base);
        QCOMPARE(line.section(' ', -1), QString("700"));
    }
}

// Two windows converting at once: the second run starts, converts and ends while the first
// is between files. Neither may take away the other's tools.
void tst_ConversionRun::twoRunsAtOnceConvertEveryFile() {
    REQUIRE_CONVERTER();
    RunFixture first;
    first.folder = m_out.path() + "/first";
    first.entries = {sample("fax page.jbg"), sample("grey.old.jbg")};
    RunFixture second;
    second.folder = m_out.path() + "/second";
    second.entries = first.entries;
    QVERIFY(QDir().mkpath(first.folder) && QDir().mkpath(second.folder));
    FakeDialogs dialogs;
    StepReport firstReport(dialogs, nullptr, "in Test.First ");
    StepReport secondReport(dialogs, nullptr, "in Test.Second ");
    ConversionRun firstRun(first, first);
    ConversionRun secondRun(second, second);
    RunSummary secondSummary;
    first.onDone = [&](const EntryResult& result) {
        if (result.position == 1) {
            secondSummary = secondRun.execute(secondReport);
        }
    };
    const RunSummary firstSummary = firstRun.execute(firstReport);

    QVERIFY(dialogs.shown.isEmpty());
    QCOMPARE(firstSummary.converted(), 2);
    QCOMPARE(secondSummary.converted(), 2);
    for (const QString& folder : {first.folder, second.folder}) {
        QCOMPARE(jpegsIn(folder), QStringList({"fax page.jpg", "grey.old.jpg"}));
        QCOMPARE(QImage(folder + "/grey.old.jpg").size(), QSize(1200, 900));
    }
}

QTEST_MAIN(tst_ConversionRun)
#include "tst_conversionrun.moc"
