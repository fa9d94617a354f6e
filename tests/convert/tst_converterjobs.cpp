// SPDX-License-Identifier: AGPL-3.0-or-later
// The run's side of the converter's jobs mode: the jobs it writes, the reports it accepts, and
// what becomes of a file when its converter misbehaves.
#include "convert/conversionrun.h"
#include "convert/converterexit.h"
#include "convert/converterjobs.h"
#include "core/errorreport.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/files.h"
#include "tests/support/privileges.h"
#include "tests/support/runfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

using ConverterJobs::Report;
using ConverterJobs::ReportReader;

namespace {

// Text with its NUL bytes.
template <std::size_t N>
QByteArray Raw(const char (&text)[N]) {
    return QByteArray(text, static_cast<qsizetype>(N - 1));
}

QString Shown(const Report& report) {
    return QString("%1/%2/%3/%4")
        .arg(report.job)
        .arg(report.exitCode)
        .arg(report.files)
        .arg(report.reason);
}

// Files of one name length in dir, each a few bytes, and the length of the job of each (the
// same for all): a script reads its jobs with "head -c".
struct QueuedFiles {
    QStringList inputs;
    int jobSize = 0;
};
QueuedFiles MakeFiles(const QString& dir, int count) {
    QueuedFiles files;
    for (int i = 1; i <= count; ++i) {
        const QString input = dir + QString("/f%1.jbg").arg(i);
        writeFile(input, "jbig");
        files.inputs << input;
        files.jobSize = static_cast<int>(
            ConverterJobs::JobRecord(input, OutputPathFor(input, true, dir), false).size());
    }
    return files;
}

// A shell line that writes one report.
QByteArray ReportLine(int job, int exitCode, int files, const QByteArray& reason = {}) {
    return "printf '%s\\000%s\\000%s\\000%s\\000' " + QByteArray::number(job) + ' ' +
           QByteArray::number(exitCode) + ' ' + QByteArray::number(files) + " '" + reason + "'\n";
}

}  // namespace

class tst_ConverterJobs : public QObject {
    Q_OBJECT
private slots:
    void reportsAreRead_data();
    void reportsAreRead();
    void jobRecords_data();
    void jobRecords();
    void misbehavingConverters_data();
    void misbehavingConverters();
    void oneConverterTakesFileAfterFile();
    void aConverterEndingWithFilesQueued_data();
    void aConverterEndingWithFilesQueued();
    void stopWithFilesQueued();
    void stopLeavesQueuedFilesNotStarted();
};

void tst_ConverterJobs::reportsAreRead_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<bool>("malformed");  // after the reports

    const QByteArray success =
        Raw("1\0"
            "0\0"
            "1\0"
            "\0");
    const QByteArray failure =
        Raw("2\0"
            "4\0"
            "0\0"
            "a\nb.jbg: not JBIG\0");
    QTest::newRow("a success") << QList<QByteArray>{success} << QStringList{"1/0/1/"} << false;
    QTest::newRow("two reports in one piece, the reason with a line break")
        << QList<QByteArray>{success + failure} << QStringList{"1/0/1/", "2/4/0/a\nb.jbg: not JBIG"}
        << false;
    QList<QByteArray> bytes;
    for (const char c : success + failure) {
        bytes << QByteArray(1, c);
    }
    QTest::newRow("byte by byte") << bytes << QStringList{"1/0/1/", "2/4/0/a\nb.jbg: not JBIG"}
                                  << false;
    QTest::newRow("a page file count") << QList<QByteArray>{Raw("3\0"
                                                                "0\0"
                                                                "12\0"
                                                                "\0")}
                                       << QStringList{"3/0/12/"} << false;
    QTest::newRow("a report cut short waits for the rest") << QList<QByteArray>{Raw("4\0"
                                                                                    "5\0"
                                                                                    "0\0"
                                                                                    "output ex")}
                                                           << QStringList{} << false;
    QTest::newRow("more than a report may hold without its end")
        << QList<QByteArray>{QByteArray(ConverterJobs::kMaxReport + 1, '7')} << QStringList{}
        << true;
    QTest::newRow("a whole report longer than the bound")
        << QList<QByteArray>{Raw("1\0"
                                 "4\0"
                                 "0\0") +
                             QByteArray(ConverterJobs::kMaxReport, 'r') + '\0'}
        << QStringList{} << true;
    const auto bad = [](const QByteArray& report) { return QList<QByteArray>{report}; };
    QTest::newRow("a job number that is no number") << bad(Raw("x\0"
                                                               "0\0"
                                                               "1\0"
                                                               "\0"))
                                                    << QStringList{} << true;
    QTest::newRow("job 0") << bad(Raw("0\0"
                                      "0\0"
                                      "1\0"
                                      "\0"))
                           << QStringList{} << true;
    QTest::newRow("a negative exit code") << bad(Raw("1\0"
                                                     "-1\0"
                                                     "0\0"
                                                     "x\0"))
                                          << QStringList{} << true;
    QTest::newRow("an exit code above 255") << bad(Raw("1\0"
                                                       "256\0"
                                                       "0\0"
                                                       "x\0"))
                                            << QStringList{} << true;
    QTest::newRow("a success with a reason") << bad(Raw("1\0"
                                                        "0\0"
                                                        "1\0"
                                                        "but\0"))
                                             << QStringList{} << true;
    QTest::newRow("a success without files") << bad(Raw("1\0"
                                                        "0\0"
                                                        "0\0"
                                                        "\0"))
                                             << QStringList{} << true;
    QTest::newRow("a failure that wrote files") << bad(Raw("1\0"
                                                           "4\0"
                                                           "1\0"
                                                           "x\0"))
                                                << QStringList{} << true;
    QTest::newRow("more files than a file may have pages") << bad(Raw("1\0"
                                                                      "0\0"
                                                                      "10001\0"
                                                                      "\0"))
                                                           << QStringList{} << true;
    QTest::newRow("nothing is read after garbage") << QList<QByteArray>{Raw("1\0"
                                                                            "0\0"
                                                                            "one\0"
                                                                            "\0"),
                                                                        success}
                                                   << QStringList{} << true;
}

void tst_ConverterJobs::reportsAreRead() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, reports);
    QFETCH(bool, malformed);
    ReportReader reader;
    QStringList read;
    ReportReader::Status status = ReportReader::Status::NeedMore;
    for (const QByteArray& piece : pieces) {
        reader.append(piece);
        Report report;
        while ((status = reader.next(report)) == ReportReader::Status::Report) {
            read << Shown(report);
        }
        if (status == ReportReader::Status::Malformed) {
            break;
        }
    }
    QCOMPARE(read, reports);
    QCOMPARE(status == ReportReader::Status::Malformed, malformed);
}

void tst_ConverterJobs::jobRecords_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("plain") << "/in/a.jbg"
                           << "/out/a.jpg" << false << Raw("/in/a.jbg\0/out/a.jpg\0\0");
    QTest::newRow("replace") << "/in/a.jbg"
                             << "/out/a.jpg" << true << Raw("/in/a.jbg\0/out/a.jpg\0replace\0");
    QTest::newRow("line breaks, quotes, spaces and non-ASCII pass unchanged")
        << "/in/1\n0\n\"q\" 'x' é.jbg"
        << "/out/2\n0\n1\n.jpg" << false
        << QByteArray("/in/1\n0\n\"q\" 'x' \xc3\xa9.jbg") + '\0' + "/out/2\n0\n1\n.jpg" + '\0' +
               '\0';
    QTest::newRow("a relative name is made absolute, never an option")
        << "-q.jbg"
        << "out/-q.jpg" << false
        << QFile::encodeName(QDir::currentPath()) + "/-q.jbg" + '\0' +
               QFile::encodeName(QDir::currentPath()) + "/out/-q.jpg" + '\0' + '\0';
    QTest::newRow("a NUL in a name: no record") << QString("/in/a") + QChar(0) + "b.jbg"
                                                << "/out/a.jpg" << false << QByteArray();
    QTest::newRow("a NUL in the output: no record")
        << "/in/a.jbg" << QString("/out/a") + QChar(0) + ".jpg" << true << QByteArray();
}

void tst_ConverterJobs::jobRecords() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(bool, replace);
    QFETCH(QByteArray, record);
    QCOMPARE(ConverterJobs::JobRecord(input, output, replace), record);
}

// Each row is a converter (a shell script) that goes wrong with the first file it is given.
// Both files of the list fail with the row's reason, the second in a converter of its own,
// and nothing is left running.
void tst_ConverterJobs::misbehavingConverters_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("exitCode");
    const QString unreadable = "the converter's report on this file could not be read";
    QTest::newRow("a report longer than a report may be")
        << QByteArray("head -c 100000 /dev/zero | tr '\\0' 7\ncat > /dev/null\n") << unreadable
        << -1;
    QTest::newRow("a report on a file it was not given")
        << ReportLine(7, 0, 1) + "cat > /dev/null\n"
        << unreadable << -1;
    QTest::newRow("a report that is not one") << ReportLine(1, 0, 0, "done") + "cat > /dev/null\n"
                                              << unreadable << -1;
    QTest::newRow("killed in the middle of a file")
        << QByteArray("kill -9 $$\n") << "the converter stopped unexpectedly" << 128 + SIGKILL;
    QTest::newRow("a converter that takes no jobs says why")
        << QByteArray(
               "echo 'ostrevine-convert: unknown option --jobs-from-stdin (see "
               "ostrevine-convert --help)' >&2\nexit 2\n")
        << "unknown option --jobs-from-stdin (see ostrevine-convert --help)" << 2;
    QTest::newRow("ended in the middle of a file without a word")
        << QByteArray("exit 0\n") << "the converter ended before finishing this file (exit code 0)"
        << 0;
}

void tst_ConverterJobs::misbehavingConverters() {
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    QFETCH(int, exitCode);
    if (!QResource(QStringLiteral(":/CUSTOM/103")).isValid()) {
        QSKIP("the plug-in is not built into this program");
    }
    QTemporaryDir dir;
    const QString pids = dir.filePath("pids");
    RunFixture fixture;
    fixture.folder = dir.path();
    for (const char* name : {"a.jbg", "b.jbg"}) {
        writeFile(dir.filePath(name), "jbig");
        fixture.entries << dir.filePath(name);
    }
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(
        fixture, fixture,
        Main::EmbeddedTools(ScriptAsConverter("echo $$ >> '" + pids.toUtf8() + "'\n" + script)));
    run.jobs = 1;
    const RunSummary summary = run.execute(report);

    QCOMPARE(summary.results.size(), 2);
    for (const EntryResult& result : summary.results) {
        QCOMPARE(result.reason, reason);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY(!result.converted && !result.skipped);
    }
    QCOMPARE(contentOf(pids).count('\n'), 2);
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    QCOMPARE(RunToolFolders(), QStringList());
    QVERIFY(dialogs.shown.isEmpty());
}

// A converter that answers file after file is given the next file when it has reported the
// last: one process for the whole list at one file at a time, the results in list order.
void tst_ConverterJobs::oneConverterTakesFileAfterFile() {
    if (!QResource(QStringLiteral(":/CUSTOM/103")).isValid()) {
        QSKIP("the plug-in is not built into this program");
    }
    QTemporaryDir dir;
    const QString pids = dir.filePath("pids");
    RunFixture fixture;
    fixture.folder = dir.path();
    QByteArray script = "echo $$ >> '" + pids.toUtf8() + "'\n";
    // The names are as long as each other: each job is as long as the first.
    const QStringList names = {"a.jbg", "b.jbg", "c.jbg"};
    for (int i = 0; i < names.size(); ++i) {
        const QString input = dir.filePath(names[i]);
        writeFile(input, "jbig");
        fixture.entries << input;
        const QByteArray job =
            ConverterJobs::JobRecord(input, OutputPathFor(input, true, dir.path()), false);
        script += "head -c " + QByteArray::number(job.size()) + " > /dev/null\n";
        // The second file is "damaged", the third is a document of three pages.
        script += i == 1 ? ReportLine(2, ConverterExit::DataRejected, 0, "not JBIG")
                         : ReportLine(i + 1, 0, i == 2 ? 3 : 1);
    }
    script += "cat > /dev/null\n";
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture, Main::EmbeddedTools(ScriptAsConverter(script)));
    run.jobs = 1;
    const RunSummary summary = run.execute(report);

    QCOMPARE(contentOf(pids).count('\n'), 1);
    QCOMPARE(summary.results.size(), 3);
    QVERIFY(summary.results[0].converted);
    QCOMPARE(summary.results[1].reason, QString("not JBIG"));
    QCOMPARE(summary.results[1].exitCode, ConverterExit::DataRejected);
    QVERIFY(summary.results[2].converted);
    QCOMPARE(summary.results[2].pages,
             QStringList({dir.filePath("c-2.jpg"), dir.filePath("c-3.jpg")}));
    QCOMPARE(ChildProcesses(), QList<pid_t>());
}

// Each row is a converter (a shell script) that takes its first file and reports it, is then
// handed more files, and goes wrong with the second when it has read the third as well. The
// second file fails with the row's reason; the files queued behind it were never taken up and
// go to a new converter, which converts the third and goes wrong with the fourth, and so on:
// odd files converted, even files failed, four converters.
void tst_ConverterJobs::aConverterEndingWithFilesQueued_data() {
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("killed") << QByteArray("kill -9 $$\n") << "the converter stopped unexpectedly"
                            << 128 + SIGKILL;
    QTest::newRow("ended without a word")
        << QByteArray("exit 0\n") << "the converter ended before finishing this file (exit code 0)"
        << 0;
    QTest::newRow("a report on a file it was not given")
        << ReportLine(3, 0, 1) + "cat > /dev/null\n"
        << "the converter's report on this file could not be read" << -1;
}

void tst_ConverterJobs::aConverterEndingWithFilesQueued() {
    QFETCH(QByteArray, failure);
    QFETCH(QString, reason);
    QFETCH(int, exitCode);
    if (!QResource(QStringLiteral(":/CUSTOM/103")).isValid()) {
        QSKIP("the plug-in is not built into this program");
    }
    QTemporaryDir dir;
    const QString pids = dir.filePath("pids");
    RunFixture fixture;
    fixture.folder = dir.path();
    const QueuedFiles files = MakeFiles(dir.path(), 7);
    fixture.entries = files.inputs;
    const QByteArray job = QByteArray::number(files.jobSize);
    // The second file is taken up only when it has been handed over with the files behind it.
    const QByteArray script = "echo $$ >> '" + pids.toUtf8() + "'\nhead -c " + job +
                              " > /dev/null\n" + ReportLine(1, 0, 1) + "head -c " +
                              QByteArray::number(files.jobSize * 2) + " > /dev/null\n" + failure;
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture, Main::EmbeddedTools(ScriptAsConverter(script)));
    run.jobs = 1;
    QStringList order;
    fixture.recordingBar.onText = [&](const QString& text) { order << text; };
    fixture.onDone = [&](const EntryResult& result) {
        order << "done " + QFileInfo(result.input).fileName();
    };
    const RunSummary summary = run.execute(report);

    QCOMPARE(summary.results.size(), 7);
    for (int i = 0; i < 7; ++i) {
        const EntryResult& result = summary.results[i];
        QCOMPARE(result.input, files.inputs[i]);
        QCOMPARE(result.converted, i % 2 == 0);
        QCOMPARE(result.reason, i % 2 == 0 ? QString() : reason);
        QCOMPARE(result.exitCode, i % 2 == 0 ? 0 : exitCode);
    }
    QVERIFY(summary.notStarted.isEmpty());
    QCOMPARE(contentOf(pids).count('\n'), 4);
    // One file at a time in list order, each shown when its converter takes it up.
    QStringList expected;
    for (int i = 1; i <= 7; ++i) {
        expected << QString("Converting %1 of 7: f%1.jbg").arg(i) << QString("done f%1.jbg").arg(i);
    }
    expected << "Progress Bar";
    QCOMPARE(order, expected);
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    QCOMPARE(RunToolFolders(), QStringList());
    QVERIFY(dialogs.shown.isEmpty());
}

// Stopped while a converter holds files ahead: a report it had written before the stop counts
// even though the run had not read it yet; the file it was on then is stopped; the files never
// taken up are not started.
void tst_ConverterJobs::stopWithFilesQueued() {
    if (!QResource(QStringLiteral(":/CUSTOM/103")).isValid()) {
        QSKIP("the plug-in is not built into this program");
    }
    QTemporaryDir dir;
    const QString queued = dir.filePath("queued");
    const QString go = dir.filePath("go");
    const QString written = dir.filePath("written");
    RunFixture fixture;
    fixture.folder = dir.path();
    // After its first report a converter is handed one file ahead until its pace is known.
    constexpr int kAhead = 1;
    const QueuedFiles files = MakeFiles(dir.path(), kAhead + 4);
    fixture.entries = files.inputs;
    // It reads the second file and every file queued behind it, then waits for the test before
    // it reports the second.
    const QByteArray script =
        "head -c " + QByteArray::number(files.jobSize) + " > /dev/null\n" + ReportLine(1, 0, 1) +
        "head -c " + QByteArray::number(files.jobSize * (kAhead + 1)) + " > /dev/null\ntouch '" +
        queued.toUtf8() + "'\nwhile [ ! -e '" + go.toUtf8() + "' ]; do sleep 0.01; done\n" +
        ReportLine(2, 0, 1) + "touch '" + written.toUtf8() + "'\nexec sleep 60\n";
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture, Main::EmbeddedTools(ScriptAsConverter(script)));
    run.jobs = 1;
    QSignalSpy finished(&run, &ConversionRun::finished);
    run.start(report);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(queued), 60000);
    QCOMPARE(fixture.done.size(), 1);
    // The rest happens without the event loop: the run cannot read the second report before
    // the stop.
    writeFile(go, "");
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(written) && waited.elapsed() < 60000) {
        QThread::msleep(5);
    }
    QVERIFY(QFileInfo::exists(written));
    QCOMPARE(fixture.done.size(), 1);
    run.stop();
    QCOMPARE(finished.size(), 1);
    const RunSummary summary = run.summary();

    QVERIFY(summary.stopped);
    QCOMPARE(summary.results.size(), kAhead + 2);
    QVERIFY(summary.results[0].converted);
    QVERIFY(summary.results[1].converted);
    for (int i = 2; i < kAhead + 2; ++i) {
        QCOMPARE(summary.results[i].input, files.inputs[i]);
        QCOMPARE(summary.results[i].reason, QString("the run was stopped"));
    }
    QCOMPARE(summary.notStarted, files.inputs.mid(kAhead + 2));
    QCOMPARE(ClosingReportFor(summary).text,
             QString("Stopped.\n\n2 converted, 1 not converted, 2 not started:\n1 file: the run "
                     "was stopped"));
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    QCOMPARE(RunToolFolders(), QStringList());
}

// A converter that keeps up is handed several files ahead. Stopped while it is on one of them,
// that one is stopped; those queued behind it, which it never read, are not started.
void tst_ConverterJobs::stopLeavesQueuedFilesNotStarted() {
    if (!QResource(QStringLiteral(":/CUSTOM/103")).isValid()) {
        QSKIP("the plug-in is not built into this program");
    }
    QTemporaryDir dir;
    const QString queued = dir.filePath("queued");
    RunFixture fixture;
    fixture.folder = dir.path();
    // Names of one length: f1.jbg to f9.jbg.
    const QueuedFiles files = MakeFiles(dir.path(), 9);
    fixture.entries = files.inputs;
    // It reads the second and third file at once and reports both at once, a pace that may earn
    // it files ahead; then it stays on the fourth.
    const auto readJobs = [&](int count) {
        return "head -c " + QByteArray::number(files.jobSize * count) + " > /dev/null\n";
    };
    const QByteArray script = readJobs(1) + ReportLine(1, 0, 1) + readJobs(2) +
                              ReportLine(2, 0, 1) + ReportLine(3, 0, 1) + readJobs(1) + "touch '" +
                              queued.toUtf8() + "'\nexec sleep 60\n";
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, "in Test.Run ");
    ConversionRun run(fixture, fixture, Main::EmbeddedTools(ScriptAsConverter(script)));
    run.jobs = 1;
    QSignalSpy finished(&run, &ConversionRun::finished);
    run.start(report);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(queued), 60000);
    // Time for the run to hand it what its pace allows.
    QTest::qWait(100);
    run.stop();
    QCOMPARE(finished.size(), 1);
    const RunSummary summary = run.summary();

    QVERIFY(summary.stopped);
    QCOMPARE(summary.results.size(), 4);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(summary.results[i].converted);
    }
    QCOMPARE(summary.results[3].input, files.inputs[3]);
    QCOMPARE(summary.results[3].reason, QString("the run was stopped"));
    QCOMPARE(summary.notStarted, files.inputs.mid(4));
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    QCOMPARE(RunToolFolders(), QStringList());
}

QTEST_MAIN(tst_ConverterJobs)
#include "tst_converterjobs.moc"
