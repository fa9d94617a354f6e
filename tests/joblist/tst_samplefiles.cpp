// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/joblist.h"
#include "joblist/samplefiles.h"
#include "joblist/scramble.h"
#include "tests/support/formfixture.h"

#include <QDir>
#include <QPushButton>
#include <QtTest>

namespace {
// Compared word for word with the text the fake dialogs record for the question.
const QString kQuestion =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";

// QVERIFY returns from this helper on failure, so a file that cannot be created fails the test
// without stopping the caller's loop.
void touch(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}
}  // namespace

class tst_SampleFiles : public QObject {
    Q_OBJECT
private slots:
    void recordedOnceAndLoadedInOrder();
    void emptyFolderIsRecordedAgainAtTheNextStart();
    void clicksAddOnlyWhatIsMissing();
    void yesOpensTheSamplesFolder();
    void samplesBesideAMovedProgramAreFound();

private:
    // The Samples folder always sits directly inside the fixture's program folder.
    QString samples(const FormFixture& fixture) const {
        return fixture.programFolder.path() + "/Samples";
    }
    QStringList entries(const Form1& form) const { return form.ListView1->jobs()->entries(); }
};

void tst_SampleFiles::recordedOnceAndLoadedInOrder() {
    FormFixture fixture;
    const QString folder = samples(fixture);
    QDir().mkpath(folder + "/sub");
    // The expected snapshot lists the files sorted by name, joined by '|'. It includes the hidden
    // file and notes.txt, but not the file in the subfolder.
    for (const char* name : {"b page.jbg", "a.jb2", ".hidden.jbg", "notes.txt", "sub/inner.jbg"}) {
        touch(folder + "/" + name);
    }
    Form1& form = fixture.start();
    const QString plain = UnscrambleText(fixture.store().text("Snapshot"), kSnapshotKey);
    const QStringList expected = {folder + "/.hidden.jbg", folder + "/a.jb2",
                                  folder + "/b page.jbg", folder + "/notes.txt"};
    QCOMPARE(plain, expected.join('|'));
    // Scrambled: the plain paths are not in the settings file.
    QVERIFY(!fixture.store().text("Snapshot").contains("Samples"));

    // PushButton7 adds the recorded files in recorded order and asks once. No answer is queued, so
    // no folder is opened.
    QTest::mouseClick(form.PushButton7, Qt::LeftButton);
    QCOMPARE(entries(form), expected);
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].kind, QString("question"));
    QCOMPARE(fixture.dialogs.shown[0].text, kQuestion);
    QCOMPARE(fixture.dialogs.shown[0].caption, QString("Ostrevine"));
    QVERIFY(fixture.dialogs.openedUrls.isEmpty());

    // Files added later are not offered: the list was recorded once.
    touch(folder + "/later.jbg");
    // A second start keeps the first snapshot, so later.jbg is not recorded.
    fixture.start();
    QCOMPARE(UnscrambleText(fixture.store().text("Snapshot"), kSnapshotKey), expected.join('|'));
}

void tst_SampleFiles::emptyFolderIsRecordedAgainAtTheNextStart() {
    FormFixture fixture;
    QDir().mkpath(samples(fixture));
    Form1& form = fixture.start();
    // Even with a non-empty default, the snapshot read back is empty, so the empty folder recorded
    // nothing usable.
    QCOMPARE(fixture.store().text("Snapshot", "absent"), QString());
    form.PushButton7_Click();
    QCOMPARE(JobList::Count(form.ListView1), 0);
    QCOMPARE(fixture.dialogs.shown.size(), 1);  // the question comes all the same

    touch(samples(fixture) + "/first.jbg");
    // The restart records again because the earlier snapshot was empty.
    Form1& restarted = fixture.start();
    QCOMPARE(UnscrambleText(fixture.store().text("Snapshot"), kSnapshotKey),
             samples(fixture) + "/first.jbg");
    restarted.PushButton7_Click();
    QCOMPARE(entries(restarted), QStringList{samples(fixture) + "/first.jbg"});
}

void tst_SampleFiles::clicksAddOnlyWhatIsMissing() {
    FormFixture fixture;
    const QString folder = samples(fixture);
    QDir().mkpath(folder);
    for (const char* name : {"one.jbg", "two.jbg", "gone.jbg"}) {
        touch(folder + "/" + name);
    }
    Form1& form = fixture.start();
    // gone.jbg is recorded but deleted before the clicks, and ONE.JBG is listed in capitals.
    QFile::remove(folder + "/gone.jbg");
    JobList::Append(form.ListView1, folder.toUpper() + "/ONE.JBG");
    form.PushButton7_Click();
    form.PushButton7_Click();
    // The case-different entry does not count as listed; the removed file is skipped; the
    // second click adds nothing.
    QCOMPARE(entries(form), QStringList({folder.toUpper() + "/ONE.JBG", folder + "/one.jbg",
                                         folder + "/two.jbg"}));
    // Each click asks the question, even the one that adds nothing.
    QCOMPARE(fixture.dialogs.shown.size(), 2);
}

void tst_SampleFiles::yesOpensTheSamplesFolder() {
    FormFixture fixture;
    QDir().mkpath(samples(fixture));
    touch(samples(fixture) + "/one.jbg");
    Form1& form = fixture.start();
    // A queued yes makes the click open the Samples folder, with a trailing slash, and the entry
    // is still added.
    fixture.dialogs.questionAnswers.push_back(true);
    form.PushButton7_Click();
    QCOMPARE(fixture.dialogs.openedUrls, QList<QUrl>{QUrl::fromLocalFile(samples(fixture) + "/")});
    QCOMPARE(JobList::Count(form.ListView1), 1);
}

// The recorded paths point to where the program was; the files are beside it now.
void tst_SampleFiles::samplesBesideAMovedProgramAreFound() {
    FormFixture fixture;
    const QString recorded = "/no/longer/here/Samples";
    // The snapshot names files under a folder that no longer exists. The clicks find the same
    // names in the current Samples folder, skip gone.jbg, and add nothing the second time.
    fixture.store().save("Snapshot", ScrambleText(recorded + "/one.jbg|" + recorded + "/gone.jbg|" +
                                                      recorded + "/two.jb2",
                                                  kSnapshotKey));
    QDir().mkpath(samples(fixture));
    touch(samples(fixture) + "/one.jbg");
    touch(samples(fixture) + "/two.jb2");
    Form1& form = fixture.start();
    form.PushButton7_Click();
    form.PushButton7_Click();
    QCOMPARE(entries(form),
             QStringList({samples(fixture) + "/one.jbg", samples(fixture) + "/two.jb2"}));
}

QTEST_MAIN(tst_SampleFiles)
#include "tst_samplefiles.moc"
