// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/formfixture.h"

#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

// Drives the output part of the form through a FormFixture (picking the output folder, where the
// picker opens, the radio pair that turns folder output off and on, the quality slider and typing
// in the folder box), checking both the widgets and the values kept in the fixture's store.
class tst_OutputOptions : public QObject {
    Q_OBJECT
private slots:
    void chooseOutputFolder_data();
    void chooseOutputFolder();
    void pickerStartFolder_data();
    void pickerStartFolder();
    void optionInvariantAfterClicksAndRestart();
    void sliderKeys_data();
    void sliderKeys();
    void typingStoresEveryKeystroke();
};

// Each row gives the picker's answer, the box text and stored Text1 that must follow, and the
// stored LastFolderDot. A folder gains one trailing separator in the box but is remembered without
// it, so "/data/out" gives "/data/out/" and "/data/out"; the root "/" stays "/" in both. On cancel
// the box keeps its seeded "/before/" and LastFolderDot stays absent, so the store returns the
// default "unset".
void tst_OutputOptions::chooseOutputFolder_data() {
    QTest::addColumn<QString>("chosen");  // what the picker gives; empty: cancel
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("lastFolderDot");
    QTest::newRow("folder gains its separator") << "/data/out"
                                                << "/data/out/"
                                                << "/data/out";
    QTest::newRow("root keeps its one separator") << "/"
                                                  << "/"
                                                  << "/";
    QTest::newRow("a trailing separator from the picker goes") << "/data/out/"
                                                               << "/data/out/"
                                                               << "/data/out";
    QTest::newRow("cancel changes nothing") << ""
                                            << "/before/"
                                            << "unset";
}

void tst_OutputOptions::chooseOutputFolder() {
    QFETCH(QString, chosen);
    QFETCH(QString, text1);
    QFETCH(QString, lastFolderDot);
    FormFixture fixture;
    // Seeded before start so the form loads it; the cancel row shows that the box keeps this
    // value.
    fixture.store().save("Text1", "/before/");
    Form1& form = fixture.start();
    // Queued before the click, since the dialog is shown and answered within the click: exactly
    // one dialog is recorded right after it.
    fixture.dialogs.folderAnswers.push_back(chosen);
    QTest::mouseClick(form.PushButton9, Qt::LeftButton);
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].text, QString("Please select folder:"));
    QCOMPARE(form.Text1->text(), text1);
    QCOMPARE(fixture.store().text("Text1"), text1);
    QCOMPARE(fixture.store().text("LastFolderDot", "unset"), lastFolderDot);
    QVERIFY(fixture.dialogs.messages().isEmpty());
}

// The test swaps "TMP" for a real temporary folder, so rows can name a folder or a file that
// exists. The picker opens at the box's folder only when it exists as a folder, otherwise at
// LastFolderDot, and with neither the initial folder is empty.
void tst_OutputOptions::pickerStartFolder_data() {
    QTest::addColumn<QString>("box");   // Text1; "TMP" stands for an existing folder
    QTest::addColumn<QString>("last");  // LastFolderDot; empty: never chosen
    QTest::addColumn<QString>("initial");
    QTest::newRow("the folder in the box when it exists") << "TMP/"
                                                          << "/data/last"
                                                          << "TMP/";
    QTest::newRow("a box naming no folder: the last one chosen") << "/no/such/folder/"
                                                                 << "/data/last"
                                                                 << "/data/last";
    QTest::newRow("a box naming a file: the last one chosen") << "TMP/file.txt"
                                                              << "/data/last"
                                                              << "/data/last";
    QTest::newRow("an empty box: the last one chosen") << ""
                                                       << "/data/last"
                                                       << "/data/last";
    QTest::newRow("nothing known: the picker's own start") << "/no/such/"
                                                           << ""
                                                           << "";
}

void tst_OutputOptions::pickerStartFolder() {
    QFETCH(QString, box);
    QFETCH(QString, last);
    QFETCH(QString, initial);
    QTemporaryDir existing;
    QFile file(existing.filePath("file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    box.replace("TMP", existing.path());
    initial.replace("TMP", existing.path());
    FormFixture fixture;
    fixture.store().save("Text1", box);
    // Left out rather than saved empty, so the last row has no LastFolderDot at all.
    if (!last.isEmpty()) {
        fixture.store().save("LastFolderDot", last);
    }
    Form1& form = fixture.start();
    form.PushButton9_Click();
    // QList::value gives a default entry when no dialog was shown, so a missing dialog fails the
    // comparison instead of reading past the list.
    QCOMPARE(fixture.dialogs.shown.value(0).kind, QString("chooseFolder"));
    QCOMPARE(fixture.dialogs.shown.value(0).initial, initial);
}

// Choosing Option2 disables Frame3, the box and its button but keeps the box text; the pair is
// stored as the strings "True" and "False", and a restart restores it before Option1 turns
// everything back on.
void tst_OutputOptions::optionInvariantAfterClicksAndRestart() {
    FormFixture fixture;
    Form1& form = fixture.start();
    form.Text1->setText("/kept/");
    QTest::mouseClick(form.Option2, Qt::LeftButton);
    QVERIFY(form.Option2->isChecked() && !form.Option1->isChecked());
    QVERIFY(!form.Frame3->isEnabled());
    QVERIFY(!form.Text1->isEnabled() && !form.PushButton9->isEnabled());
    QCOMPARE(form.Text1->text(), QString("/kept/"));
    QCOMPARE(fixture.store().text("Option1"), QString("False"));
    QCOMPARE(fixture.store().text("Option2"), QString("True"));

    // Starting again from the same fixture keeps its store, so the state seen here comes only from
    // what the clicks saved.
    Form1& restarted = fixture.start();
    QVERIFY(restarted.Option2->isChecked() && !restarted.Frame3->isEnabled());
    QCOMPARE(restarted.Text1->text(), QString("/kept/"));
    QTest::mouseClick(restarted.Option1, Qt::LeftButton);
    QVERIFY(restarted.Option1->isChecked() && restarted.Frame3->isEnabled());
    QVERIFY(restarted.Text1->isEnabled() && restarted.PushButton9->isEnabled());
    QCOMPARE(fixture.store().text("Option1"), QString("True"));
    QCOMPARE(fixture.store().text("Option2"), QString("False"));
}

// Arrow keys step by 1 and page keys by 5, and the range clamps: 98 plus 5 gives 100, and 3 minus
// 5 gives 1.
void tst_OutputOptions::sliderKeys_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");
    QTest::newRow("right arrow +1") << 85 << int(Qt::Key_Right) << 86;
    QTest::newRow("left arrow -1") << 85 << int(Qt::Key_Left) << 84;
    QTest::newRow("page up +5") << 85 << int(Qt::Key_PageUp) << 90;
    QTest::newRow("page down -5") << 85 << int(Qt::Key_PageDown) << 80;
    QTest::newRow("top is 100") << 98 << int(Qt::Key_PageUp) << 100;
    QTest::newRow("bottom is 1") << 3 << int(Qt::Key_PageDown) << 1;
}

void tst_OutputOptions::sliderKeys() {
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    FormFixture fixture;
    Form1& form = fixture.start();
    form.Slider1->setValue(start);
    QTest::keyClick(form.Slider1, Qt::Key(key));
    QCOMPARE(form.Slider1->value(), expected);
    // Each change also rewrites the frame title with the value, e.g. "Output JPG image quality:
    // 86%", and stores the value as text.
    QCOMPARE(form.Frame1->title(), QString("Output JPG image quality: %1%").arg(expected));
    QCOMPARE(fixture.store().text("Slider1"), QString::number(expected));
    QCOMPARE(form.Slider1->tickInterval(), 1);
}

void tst_OutputOptions::typingStoresEveryKeystroke() {
    FormFixture fixture;
    Form1& form = fixture.start();
    form.Text1->clear();
    // Clearing the box already stores a value, so the default "absent" is not returned.
    QCOMPARE(fixture.store().text("Text1", "absent"), QString());
    const QString typed = "/tmp/out dir/";
    for (int i = 0; i < typed.size(); ++i) {
        QTest::keyClick(form.Text1, typed[i].toLatin1());
        // After each key the store holds the typed prefix, e.g. "/" after the first key and
        // "/tmp/out dir/" after all 13, space included.
        QCOMPARE(fixture.store().text("Text1"), typed.left(i + 1));
    }
    // Deleting is stored too: the trailing separator disappears from the stored value.
    QTest::keyClick(form.Text1, Qt::Key_Backspace);
    QCOMPARE(fixture.store().text("Text1"), QString("/tmp/out dir"));
}

QTEST_MAIN(tst_OutputOptions)
#include "tst_outputoptions.moc"
