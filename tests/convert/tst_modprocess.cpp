// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/modprocess.h"
#include "tests/support/files.h"
#include "tests/support/runfixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

using namespace std::chrono_literals;
using modProcess::RunAndWait;

namespace {

// Every run in this file goes through the test child at testChildPath(); its first argument names
// the behaviour each row relies on, such as sleep, kill, read-input or wait-for.
CommandLine child(const QStringList& arguments) {
    return {QString(), testChildPath(), arguments};
}

// Only the file's existence matters: the longWaitAnimatesTheBar test passes its path as the stop
// signal of the wait-for child.
void touch(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// The poll number a wait text stands for ("..., Please wait.. 12" is poll 62).
int pollOf(const QString& waitText) {
    // Static, so the pattern is built once for every call; the $ anchor means text without the
    // trailing count yields -1.
    static const QRegularExpression count(QStringLiteral("Please wait\\.\\. (\\d+)$"));
    const auto match = count.match(waitText);
    return match.hasMatch() ? match.captured(1).toInt() + modProcess::kPollsBeforeWaitText : -1;
}

}  // namespace

// Data-driven tests: each slot reads the rows its _data slot adds. The pure helpers are checked
// against fixed numbers, and RunAndWait is checked by running the test child and recording what it
// does to a RecordingBar.
class tst_ModProcess : public QObject {
    Q_OBJECT
private slots:
    void windowStyle_data();
    void windowStyle();
    void roundHalfEven_data();
    void roundHalfEven();
    void waitText_data();
    void waitText();
    void barValue_data();
    void barValue();
    void result_data();
    void result();
    void startFailure_data();
    void startFailure();
    void longWaitAnimatesTheBar_data();
    void longWaitAnimatesTheBar();
    void shortRunLeavesTheTextAlone_data();
    void shortRunLeavesTheTextAlone();
};

// Rows expect 0 and 6 to pass through, while values outside that range and an absent value all
// become 6.
void tst_ModProcess::windowStyle_data() {
    QTest::addColumn<int>("given");  // -100: absent
    QTest::addColumn<int>("used");
    QTest::newRow("hidden") << 0 << 0;
    QTest::newRow("minimised without focus") << 6 << 6;
    QTest::newRow("7 is out of range") << 7 << 6;
    QTest::newRow("-1 is out of range") << -1 << 6;
    QTest::newRow("absent") << -100 << 6;
}

void tst_ModProcess::windowStyle() {
    QFETCH(int, given);
    QFETCH(int, used);
    // The -100 sentinel becomes std::nullopt, so the absent row reaches NormalizedWindowStyle as
    // an empty optional.
    QCOMPARE(
        modProcess::NormalizedWindowStyle(given == -100 ? std::nullopt : std::optional<int>(given)),
        used);
}

// Ties go to the nearest even whole number on both signs. 100/3 = 33.33 is not a tie, so it rounds
// to 33.
void tst_ModProcess::roundHalfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    QTest::newRow("2.5 down to even") << 2.5 << 2.0;
    QTest::newRow("3.5 up to even") << 3.5 << 4.0;
    QTest::newRow("-2.5 to even") << -2.5 << -2.0;
    QTest::newRow("not a half") << 2.6 << 3.0;
    QTest::newRow("33.33 of three files") << 100.0 / 3 << 33.0;
    QTest::newRow("whole") << 94.0 << 94.0;
}

void tst_ModProcess::roundHalfEven() {
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(modProcess::RoundHalfEven(value), rounded);
}

// The count starts at poll 50, so poll 173 gives 173 - 50 = 123. The ", " joiner appears only when
// the bar text is non-empty.
void tst_ModProcess::waitText_data() {
    QTest::addColumn<QString>("barText");
    QTest::addColumn<int>("poll");
    QTest::addColumn<QString>("text");
    QTest::newRow("first wait text counts from 0")
        << "Processing: a.jbg" << 50 << "Processing: a.jbg, Please wait.. 0";
    QTest::newRow("one more per poll")
        << "Processing: a.jbg" << 173 << "Processing: a.jbg, Please wait.. 123";
    QTest::newRow("empty bar text has no leading comma") << "" << 51 << "Please wait.. 1";
}

void tst_ModProcess::waitText() {
    QFETCH(QString, barText);
    QFETCH(int, poll);
    QFETCH(QString, text);
    QCOMPARE(modProcess::WaitText(barText, poll), text);
}

// A value is expected only at poll 50 and at every 150th poll after it. With 4 items from 25, the
// step is 2, so poll 350 = 50 + 2*150 gives 25 + 2*2 = 29. The value climbs to 47 at step 11, then
// holds at 48.
void tst_ModProcess::barValue_data() {
    QTest::addColumn<int>("poll");
    QTest::addColumn<int>("barStart");   // -1: none
    QTest::addColumn<int>("itemCount");  // -1: none
    QTest::addColumn<double>("value");   // -1: the bar is left alone
    QTest::newRow("before the wait text") << 49 << 25 << 4 << -1.0;
    QTest::newRow("4 items: the start after five seconds") << 50 << 25 << 4 << 25.0;
    QTest::newRow("between nudges") << 51 << 25 << 4 << -1.0;
    QTest::newRow("4 items: step 2 after twenty seconds") << 200 << 25 << 4 << 27.0;
    QTest::newRow("4 items: after thirty-five seconds") << 350 << 25 << 4 << 29.0;
    QTest::newRow("4 items: last step below the top") << 50 + 11 * 150 << 25 << 4 << 47.0;
    QTest::newRow("4 items: top 48 is never passed") << 50 + 12 * 150 << 25 << 4 << 48.0;
    QTest::newRow("4 items: much later still 48") << 50 + 40 * 150 << 25 << 4 << 48.0;
    // With no count, the step is 6, so poll 200 gives 40 + 6 = 46. The top is 94 = 40 + 9*6,
    // reached at step 9.
    QTest::newRow("no count from 40: step 6") << 200 << 40 << -1 << 46.0;
    QTest::newRow("no count from 40: top 94") << 50 + 9 * 150 << 40 << -1 << 94.0;
    QTest::newRow("no count from 40: stays at 94") << 50 + 20 * 150 << 40 << -1 << 94.0;
    QTest::newRow("no bar start, no value") << 200 << -1 << 4 << -1.0;
    // The start is not clamped to 100: from 100, two steps of 2 give 104, and the top is 123.
    QTest::newRow("last of 4 files passes 100") << 350 << 100 << 4 << 104.0;
    QTest::newRow("last of 4 files tops at 123") << 50 + 30 * 150 << 100 << 4 << 123.0;
    QTest::newRow("3 items: step 3.33 rounds to 3, top 63.33 to 63")
        << 50 + 20 * 150 << 33 << 3 << 63.0;
    // A count of 0 is expected to behave like no count, giving the same 46 as the row from 40
    // without a count.
    QTest::newRow("a count of 0 divides by nothing") << 200 << 40 << 0 << 46.0;
}

void tst_ModProcess::barValue() {
    QFETCH(int, poll);
    QFETCH(int, barStart);
    QFETCH(int, itemCount);
    QFETCH(double, value);
    const auto start = barStart < 0 ? std::nullopt : std::optional<qint32>(barStart);
    const auto count = itemCount < 0 ? std::nullopt : std::optional<qint32>(itemCount);
    // Without a start, no value is expected at any poll.
    const auto actual = modProcess::WaitBarValue(poll, start, count);
    if (value < 0) {
        QCOMPARE(actual, std::nullopt);
    } else {
        QCOMPARE(actual, std::optional<double>(value));
    }
}

void tst_ModProcess::result_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QByteArray>("standardError");
    QTest::newRow("success") << QStringList{"sleep", "0"} << 0 << false << QByteArray();
    QTest::newRow("exit code kept")
        << QStringList{"sleep", "20", "3"} << 3 << false << QByteArray();
    QTest::newRow("standard error captured")
        << QStringList{"stderr", "ostrevine-convert: /in/a.jbg: not a JBIG file", "2"} << 2 << false
        << QByteArray("ostrevine-convert: /in/a.jbg: not a JBIG file\n");
    // A child killed by signal 9 is expected to report 128 + 9 = 137 with crashed set, so
    // succeeded() is false.
    QTest::newRow("killed child is a failure, not 0")
        << QStringList{"kill"} << 128 + 9 << true << QByteArray();
    // The child reads its input and must finish with 0, so the run is expected to give it an input
    // that ends at once.
    QTest::newRow("input is empty, never waited for")
        << QStringList{"read-input"} << 0 << false << QByteArray();
}

void tst_ModProcess::result() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, crashed);
    QFETCH(QByteArray, standardError);
    // A null bar, with empty text, start and count, leaves no progress output to check; only the
    // result fields are compared.
    const auto result = RunAndWait(child(arguments), 0, nullptr, {}, {}, {}, 5ms);
    QVERIFY(result.started);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.crashed, crashed);
    QCOMPARE(result.standardError, standardError);
    // succeeded() must agree with a zero exit code and no crash, in every row.
    QCOMPARE(result.succeeded(), exitCode == 0 && !crashed);
}

void tst_ModProcess::startFailure_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("errorNumber");
    QTest::newRow("missing program") << "missing" << ENOENT;
    QTest::newRow("not executable") << "plain" << EACCES;
    QTest::newRow("a folder") << "folder" << EACCES;
}

// All three cases share one temporary folder: a missing name, a script without execute permission
// and a directory.
void tst_ModProcess::startFailure() {
    QFETCH(QString, program);
    QFETCH(int, errorNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\nexit 0\n");
    plain.close();
    // Owner read and write only, with no execute bit, so starting the script fails with EACCES
    // despite its shebang line.
    QVERIFY(plain.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QDir(dir.path()).mkdir("folder"));

    RecordingBar bar;
    const auto result =
        RunAndWait({QString(), dir.filePath(program), {}}, 0, &bar, "Processing", 50, 2, 5ms);
    QVERIFY(!result.started);
    // A failed start is reported as kStartFailureBase plus the errno, for example ENOENT for the
    // missing program.
    QCOMPARE(result.exitCode, modProcess::kStartFailureBase + errorNumber);
    // Bar settings are given, yet a failed start must leave the bar with no text and no value.
    QVERIFY(bar.texts.isEmpty());
    QVERIFY(bar.values.isEmpty());
}

// The child runs until the bar's text has counted the given number of polls.
void tst_ModProcess::longWaitAnimatesTheBar_data() {
    QTest::addColumn<QString>("barText");
    QTest::addColumn<int>("barStart");
    QTest::addColumn<int>("itemCount");  // -1: none
    QTest::addColumn<int>("polls");
    QTest::addColumn<QList<double>>("values");
    QTest::newRow("4 items from 25: 25, 27, 29, never above 48")
        << "Processing: a.jbg" << 25 << 4 << 50 + 13 * 150
        << QList<double>{25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 48, 48};
    QTest::newRow("no item count from 40: step 6, top 94")
        << "" << 40 << -1 << 50 + 10 * 150
        << QList<double>{40, 46, 52, 58, 64, 70, 76, 82, 88, 94, 94};
}

void tst_ModProcess::longWaitAnimatesTheBar() {
    QFETCH(QString, barText);
    QFETCH(int, barStart);
    QFETCH(int, itemCount);
    QFETCH(int, polls);
    QFETCH(QList<double>, values);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stop = dir.filePath("stop");

    RecordingBar bar;
    // The callback stops the child once the wait text reaches the row's poll. In the first row,
    // that is 50 + 13*150 = 2000, the poll of the fourteenth value.
    bar.onText = [&](const QString& text) {
        if (pollOf(text) == polls) {
            touch(stop);
        }
    };
    const auto count = itemCount < 0 ? std::nullopt : std::optional<qint32>(itemCount);
    const auto result =
        RunAndWait(child({"wait-for", stop, "0"}), 0, &bar, barText, barStart, count, 1ms);
    QVERIFY(result.succeeded());

    // The child notices the stop a few polls late; the values up to the stop are exact.
    QVERIFY2(bar.values.size() >= values.size(), qPrintable(QString::number(bar.values.size())));
    // Only the leading values are compared, because the polls after the stop may add more.
    QCOMPARE(bar.values.mid(0, values.size()), values);
    for (const double value : bar.values) {
        // Values after the stop may repeat, but they must never pass the top the row ends on.
        QVERIFY(value <= values.last());
    }
    // One wait text per poll from poll 50 on, counting from 0, then the text as it was.
    const QString prefix = barText.isEmpty() ? QString() : barText + ", ";
    // The last text is left out of the loop because it restores the bar text rather than counting.
    for (qsizetype i = 0; i + 1 < bar.texts.size(); ++i) {
        QCOMPARE(bar.texts[i], prefix + "Please wait.. " + QString::number(i));
    }
    QCOMPARE(bar.texts.last(), barText.isEmpty() ? QString("Progress Bar") : barText);
}

void tst_ModProcess::shortRunLeavesTheTextAlone_data() {
    QTest::addColumn<QString>("barText");
    QTest::addColumn<QString>("finalText");
    QTest::newRow("text put back") << "Processing: a.jbg"
                                   << "Processing: a.jbg";
    QTest::newRow("empty text ends as Progress Bar") << ""
                                                     << "Progress Bar";
}

void tst_ModProcess::shortRunLeavesTheTextAlone() {
    QFETCH(QString, barText);
    QFETCH(QString, finalText);
    RecordingBar bar;
    // The final duration is omitted, so RunAndWait's default applies. The child ends before poll
    // 50, so only the closing text is set.
    const auto result = RunAndWait(child({"sleep", "10"}), 0, &bar, barText, 25, 4);
    QVERIFY(result.succeeded());
    // Exactly one text is expected: the restored text, or "Progress Bar" when the text was empty.
    QCOMPARE(bar.texts, QStringList{finalText});
    QVERIFY(bar.values.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ModProcess)
#include "tst_modprocess.moc"
