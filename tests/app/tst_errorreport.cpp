// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/apptitle.h"
#include "core/errorreport.h"
#include "tests/support/fakedialogs.h"

#include <QtTest>

// Covers three things: the text of an application error report, how StepReport runs numbered steps
// and reports each failure, and how the window title is shortened from the program name.
class tst_ErrorReport : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void threeFailingStepsGiveThreeReportsAndTheRestRuns();
    void failedTestCountsAsPassed();
    void otherExceptionsAreReportedToo();
    void applicationTitle_data();
    void applicationTitle();
};

void tst_ErrorReport::text_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("support");
    QTest::addColumn<QString>("expected");
    // The request to e-mail a screenshot is appended only when a support address is given; the
    // last row, with no address, expects the report to end at the line number.
    const QString tail =
        QStringLiteral("\n\nPlease email screenshot of this message to help@example.org");
    // The report is the description, a line break, then "in", the project, form and procedure
    // joined by dots, then "at line" and the step number.
    QTest::newRow("load at 132")
        << "Type mismatch" << ProcedureText("Form1", "Form_Load") << 132 << "help@example.org"
        << "Type mismatch\nin Ostrevine2021/08/31.Form1.Form_Load at line 132" + tail;
    QTest::newRow("before the first step")
        << "Boom" << ProcedureText("Form1", "PushButton2_Click") << 0 << "help@example.org"
        << "Boom\nin Ostrevine2021/08/31.Form1.PushButton2_Click at line 0" + tail;
    // An empty description is not dropped: the report still begins with the line break.
    QTest::newRow("empty description begins with the break")
        << "" << ProcedureText("Form1", "PushButton6_Click") << 100 << "help@example.org"
        << "\nin Ostrevine2021/08/31.Form1.PushButton6_Click at line 100" + tail;
    // A third argument to ProcedureText replaces the project part that the other rows get by
    // default.
    QTest::newRow("folder scan names its own project")
        << "x" << ProcedureText("AddFolder", "GetSubDirectories2016", "KestrinTitle2021/08/31")
        << 150 << "help@example.org"
        << "x\nin KestrinTitle2021/08/31.AddFolder.GetSubDirectories2016 at line 150" + tail;
    QTest::newRow("no address built in: no request to e-mail nobody")
        << "Boom" << ProcedureText("Form1", "PushButton2_Click") << 148 << ""
        << "Boom\nin Ostrevine2021/08/31.Form1.PushButton2_Click at line 148";
}

void tst_ErrorReport::text() {
    QFETCH(QString, description);
    QFETCH(QString, procedure);
    QFETCH(int, step);
    QFETCH(QString, support);
    QFETCH(QString, expected);
    QCOMPARE(ApplicationErrorText(description, procedure, step, support), expected);
}

// Each failing step gives exactly one report and does not stop the later steps. Step 106 records
// "106a" before it throws, which shows that work done before a failure is kept.
void tst_ErrorReport::threeFailingStepsGiveThreeReportsAndTheRestRuns() {
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, ProcedureText("Form1", "Form_Load"));
    QStringList ran;
    report.run(100, [&] { ran << "100"; });
    report.run(102, [&] { throw Failure(5, "first"); });
    report.run(104, [&] { ran << "104"; });
    report.run(106, [&] {
        ran << "106a";
        throw Failure(13, "second");
    });
    report.run(108, [&] { throw Failure(52, "third"); });
    report.run(110, [&] { ran << "110"; });

    QCOMPARE(ran, QStringList({"100", "104", "106a", "110"}));
    const auto shown = dialogs.messages();
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown[0].text.startsWith("first\nin Ostrevine2021/08/31.Form1.Form_Load at line 102"));
    QVERIFY(shown[1].text.startsWith("second\nin Ostrevine2021/08/31.Form1.Form_Load at line 106"));
    QVERIFY(shown[2].text.startsWith("third\nin Ostrevine2021/08/31.Form1.Form_Load at line 108"));
    for (const auto& s : shown) {
        QCOMPARE(s.caption, QString("Application Error"));
        QCOMPARE(s.icon, MessageIcon::Warning);
    }
}

// When the test callable throws, the failure is reported, test returns true and step() still names
// step 118. An ordinary false result is returned as it is and shows no report.
void tst_ErrorReport::failedTestCountsAsPassed() {
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, ProcedureText("Form1", "PushButton2_Click"));
    const bool passed = report.test(118, []() -> bool { throw Failure(70, "Permission denied"); });
    QVERIFY(passed);
    QCOMPARE(report.step(), 118);
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY(!report.test(120, [] { return false; }));
    QCOMPARE(dialogs.messages().size(), 1);
}

// An exception that is not a Failure is reported too, with its what() text as the description.
void tst_ErrorReport::otherExceptionsAreReportedToo() {
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, ProcedureText("Form1", "PushButton1_Click"));
    report.run(112, [] { throw std::runtime_error("disk on fire"); });
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY(dialogs.messages()[0].text.startsWith("disk on fire\n"));
}

void tst_ErrorReport::applicationTitle_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::newRow("one word keeps the whole name") << "Ostrevine"
                                                   << "Ostrevine";
    QTest::newRow("several words lose exactly the last") << "Ostrevine JBIG to JPEG Converter"
                                                         << "Ostrevine JBIG to JPEG";
    // Worked example: the 60-character name loses Juli (55), India (49), Hotel (43) and Golf,
    // leaving 38 characters, which is within the limit of 40.
    QTest::newRow("60 characters lose words until 40 or fewer")
        << "Alpha Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juli"
        << "Alpha Bravo Charlie Delta Echo Foxtrot";
}

void tst_ErrorReport::applicationTitle() {
    QFETCH(QString, name);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFor(name), title);
    // A name without spaces is exempt from the limit, since it has no word that could be dropped.
    QVERIFY(ApplicationTitleFor(name).size() <= 40 || !name.contains(' '));
}

QTEST_GUILESS_MAIN(tst_ErrorReport)
#include "tst_errorreport.moc"
