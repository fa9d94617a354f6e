// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/qtdialogs.h"
#include "core/failure.h"
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"

#include <QPushButton>
#include <QtTest>

namespace {
// Reads the list's entry texts in order; JobList counts entries from 1 through Count, so an empty
// list gives an empty result.
QStringList entries(const JobListView* list) {
    QStringList texts;
    for (int i = 1; i <= JobList::Count(list); ++i) {
        texts << JobList::EntryText(list, i);
    }
    return texts;
}
// Builds a multi-select answer in the form the open-files dialog gives it: the folder first, then
// each bare name, joined by NUL. For example {"/in", "a.jbg", "b.jbg"} becomes "/in", NUL,
// "a.jbg", NUL, "b.jbg".
QString explorerResult(const QStringList& parts) {
    return parts.join(QChar(u'\0'));
}
}  // namespace

class tst_AddByDialog : public QObject {
    Q_OBJECT
private slots:
    void picks_data();
    void picks();
    void dialogSettings();
    void startsWhereFilesCameFrom_data();
    void startsWhereFilesCameFrom();
    void tooManyFilesAppendsNothing();
    void otherDialogFailureIsReported();
    void openFilesResult_data();
    void openFilesResult();
};

// Each answer is queued just before its own click, so a row with two answers shows two dialogs and
// its expected list holds the entries of both clicks in order.
void tst_AddByDialog::picks_data() {
    QTest::addColumn<QStringList>("answers");  // one dialog result per click
    QTest::addColumn<QStringList>("expected");
    // An empty answer is the dialog's Cancel.
    QTest::newRow("cancel appends nothing") << QStringList{""} << QStringList{};
    // A single path is listed exactly as the dialog returned it, and the double slash stays.
    QTest::newRow("one file as returned, not collapsed")
        << QStringList{"/in//scan 1.jbg"} << QStringList{"/in//scan 1.jbg"};
    QTest::newRow("three files in the dialog's order")
        << QStringList{explorerResult({"/in", "c.jbg", "a.jb2", "b.jbig"})}
        << QStringList{"/in/c.jbg", "/in/a.jb2", "/in/b.jbig"};
    // The root "/" already ends in a separator, so the join gives "/a.jbg", not "//a.jbg".
    QTest::newRow("several in the root get one separator")
        << QStringList{explorerResult({"/", "a.jbg", "b.jbg"})} << QStringList{"/a.jbg", "/b.jbg"};
    // There is no duplicate test, so the a.jbg from the first click and the a.jbg from the second
    // click both stay.
    QTest::newRow("the same file twice stands twice")
        << QStringList{"/in/a.jbg", explorerResult({"/in", "b.jbg", "a.jbg"})}
        << QStringList{"/in/a.jbg", "/in/b.jbg", "/in/a.jbg"};
}

// The clicks go through QTest::mouseClick on the real button, so the button's connection is
// exercised too; no row may show a message.
void tst_AddByDialog::picks() {
    QFETCH(QStringList, answers);
    QFETCH(QStringList, expected);
    FormFixture fixture;
    Form1& form = fixture.start();
    for (const QString& answer : answers) {
        fixture.dialogs.openFilesAnswers.push_back(answer);
        QTest::mouseClick(form.PushButton1, Qt::LeftButton);
    }
    QCOMPARE(entries(form.ListView1), expected);
    QVERIFY(fixture.dialogs.messages().isEmpty());
}

// Calls the slot directly; the fake records each dialog it shows with its kind, text, caption and
// starting folder.
void tst_AddByDialog::dialogSettings() {
    FormFixture fixture;
    Form1& form = fixture.start();
    form.PushButton1_Click();
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].kind, QString("openFiles"));
    QCOMPARE(fixture.dialogs.shown[0].text,
             QString("Add File(s) - Hold Ctrl to select multiple files"));
    QCOMPARE(fixture.dialogs.shown[0].caption,
             QString("JBIG Files and scanned PDFs (*.jbg;*.jbig;*.jb2;*.jb2e;*.pdf)"));
}

// An empty stored value means no key is saved, so the first dialog opens with an empty starting
// folder.
void tst_AddByDialog::startsWhereFilesCameFrom_data() {
    QTest::addColumn<QString>("stored");  // the remembered folder before; empty: none
    QTest::addColumn<QString>("answer");  // the first dialog's result
    QTest::addColumn<QString>("next");    // where the next dialog opens
    QTest::newRow("first use: where the platform puts it") << ""
                                                           << ""
                                                           << "";
    // With one file, the remembered folder is the part before its last separator: "/in/deep/a.jbg"
    // gives "/in/deep".
    QTest::newRow("one file: its folder") << ""
                                          << "/in/deep/a.jbg"
                                          << "/in/deep";
    // With several names, the first NUL-separated part is the folder, so "/in" replaces "/old".
    QTest::newRow("several: their folder")
        << "/old" << explorerResult({"/in", "a.jbg", "b.jbg"}) << "/in";
    QTest::newRow("a pick in the root") << "/old" << explorerResult({"/", "a.jbg", "b.jbg"}) << "/";
    // After a cancel the store keeps what it had, so the restarted window opens at "/kept" again.
    QTest::newRow("cancel keeps the remembered folder") << "/kept"
                                                        << ""
                                                        << "/kept";
}

// A second window is started to show that the folder is kept in the store and not only in the
// first window.
void tst_AddByDialog::startsWhereFilesCameFrom() {
    QFETCH(QString, stored);
    QFETCH(QString, answer);
    QFETCH(QString, next);
    FormFixture fixture;
    // The value is saved before start so that the window reads it at startup.
    if (!stored.isEmpty()) {
        fixture.store().save("LastFileFolder", stored);
    }
    fixture.start();
    // This clears what startup showed, so index 0 is this click's dialog; value(0) gives an empty
    // record instead of failing when no dialog appeared.
    fixture.dialogs.clear();
    fixture.dialogs.openFilesAnswers = {answer};
    fixture.form->PushButton1_Click();
    QCOMPARE(fixture.dialogs.shown.value(0).initial, stored);
    // A restart reads it from the store.
    Form1& restarted = fixture.start();
    // Cleared again so that index 0 is the restarted window's open-files dialog.
    fixture.dialogs.clear();
    restarted.PushButton1_Click();
    QCOMPARE(fixture.dialogs.shown.value(0).kind, QString("openFiles"));
    QCOMPARE(fixture.dialogs.shown.value(0).initial, next);
    QVERIFY(fixture.dialogs.messages().isEmpty());
}

// A dialog whose openFiles fails as the real one does when the names overflow its buffer.
class FailingDialogs : public FakeDialogs {
public:
    // Set per test: the default number leads to the too-many-files message, and any other number
    // leads to the general failure report.
    int number = FailureNumber::FileBufferTooSmall;
    QString openFiles(QWidget*, const QString&, const QString&, const QString&) override {
        throw Failure(number, QStringLiteral("failed"));
    }
};

// The window is built by hand on the failing dialogs instead of through the fixture, with only the
// program folder set in its seams.
void tst_AddByDialog::tooManyFilesAppendsNothing() {
    FormFixture fixture;
    FailingDialogs dialogs;
    Form1Seams seams;
    seams.programFolder = fixture.programFolder.path();
    Form1 failing(dialogs, fixture.store(), seams);
    dialogs.clear();
    failing.PushButton1_Click();
    QCOMPARE(JobList::Count(failing.ListView1), 0);
    // Exactly one message is shown, with its own text, caption and no icon, and nothing is
    // appended.
    QCOMPARE(dialogs.messages().size(), 1);
    QCOMPARE(dialogs.messages()[0].text,
             QString("You've selected too many files to add.\n\nPlease try adding via the \"Add "
                     "All\" button."));
    QCOMPARE(dialogs.messages()[0].caption, QString("Ostrevine"));
    QCOMPARE(dialogs.messages()[0].icon, MessageIcon::None);
}

// A failure number other than the buffer one goes to the general report, whose text starts with
// the failure's own text and then names the procedure and the step where it was caught; QVERIFY2
// prints the whole text when it does not match.
void tst_AddByDialog::otherDialogFailureIsReported() {
    FormFixture fixture;
    FailingDialogs dialogs;
    dialogs.number = FailureNumber::InvalidProcedureCall;
    Form1Seams seams;
    seams.programFolder = fixture.programFolder.path();
    Form1 form(dialogs, fixture.store(), seams);
    dialogs.clear();
    form.PushButton1_Click();
    QCOMPARE(dialogs.messages().size(), 1);
    QVERIFY2(dialogs.messages()[0].text.startsWith(
                 "failed\nin Ostrevine2021/08/31.Form1.PushButton1_Click at line 112"),
             qPrintable(dialogs.messages()[0].text));
    QCOMPARE(JobList::Count(form.ListView1), 0);
}

// Each row gives the paths the user picked and the single string OpenFilesResult must build from
// them; "overflow" means the call must throw instead.
void tst_AddByDialog::openFilesResult_data() {
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QString>("result");  // "overflow": the buffer condition
    // With no pick the result is a null string.
    QTest::newRow("cancel") << QStringList{} << QString();
    QTest::newRow("one file") << QStringList{"/in/a.jbg"} << QString("/in/a.jbg");
    QTest::newRow("several") << QStringList{"/in/a.jbg", "/in/b.jb2"}
                             << explorerResult({"/in", "a.jbg", "b.jb2"});
    QTest::newRow("several in the root")
        << QStringList{"/a.jbg", "/b.jbg"} << explorerResult({"/", "a.jbg", "b.jbg"});
    // Folder "/in" (3) + 1000 x (NUL + 26-character name) = 27003 fits; 1200 x 27 does not.
    QStringList overflows;
    // Numbers are padded to four digits so every name is 26 characters long: i = 7 gives
    // "scan-0007-abcdefghijkl.jbg".
    for (int i = 0; i < 1200; ++i) {
        overflows << QString("/in/scan-%1-abcdefghijkl.jbg").arg(i, 4, 10, QChar('0'));
    }
    // The expected result is rebuilt from the first 1000 picks: mid(4) strips "/in/", and each
    // bare name follows a NUL.
    const QStringList fits = overflows.mid(0, 1000);
    QString fitsResult = "/in";
    for (const QString& p : fits) {
        fitsResult += QChar(u'\0') + p.mid(4);
    }
    QTest::newRow("1000 names fit") << fits << fitsResult;
    // 1200 names need 3 + 1200 x 27 = 32403 characters.
    QTest::newRow("1200 names overflow") << overflows << QString("overflow");
}

void tst_AddByDialog::openFilesResult() {
    QFETCH(QStringList, picked);
    QFETCH(QString, result);
    // OpenFilesResult must throw FileBufferTooSmall here; QFAIL reports the case where it returns.
    if (result == "overflow") {
        try {
            OpenFilesResult(picked);
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QCOMPARE(failure.number(), FailureNumber::FileBufferTooSmall);
        }
        return;
    }
    QCOMPARE(OpenFilesResult(picked), result);
}

// QTEST_MAIN makes a full application, which the window and the mouse clicks need.
QTEST_MAIN(tst_AddByDialog)
#include "tst_addbydialog.moc"
