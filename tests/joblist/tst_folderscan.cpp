// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/form1.h"
#include "joblist/folderscan.h"
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"
#include "tests/support/tree.h"

#include <QMimeData>
#include <QPushButton>
#include <QtTest>

#include <memory>

using ByteList = QList<QByteArray>;

// "Add All JBIG File(s) In Folder" and drops onto the list, on the real window.
class tst_FolderScan : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void dialogsAndSettings_data();
    void dialogsAndSettings();
    void addsTheTreeUnderTheHourglass_data();
    void addsTheTreeUnderTheHourglass();
    void failuresAreReportedWithTheirSteps_data();
    void failuresAreReportedWithTheirSteps();
    void dragWithoutFilesIsRefused_data();
    void dragWithoutFilesIsRefused();
    void drop_data();
    void drop();
    void dropGoesOnAfterAFailedFolder();

private:
    // The window, on the fixture's store or on the store at storePath.
    Form1* makeForm(const QString& storePath = QString());
    // Reads the fixture's store on each call, so it sees whatever the window has saved.
    SettingsStore store() const { return m_fx->store(); }
    QStringList entries(const Form1& form) const;
    // Sends a drag over the list's viewport and then the drop; true when the drag was accepted.
    bool dragAndDrop(Form1& form, const QMimeData& data, Qt::DropActions actions = Qt::CopyAction);

    // One temporary folder for the whole run; each row gets its own t<N> under it.
    QTemporaryDir m_dir;
    QString m_base;  // the trees of one test
    // Made afresh for every row in init and dropped in cleanup.
    std::unique_ptr<FormFixture> m_fx;
};

// The fixture and its window are destroyed first, so nothing from the window outlives the row when
// its tree is removed.
void tst_FolderScan::cleanup() {
    m_fx.reset();
    RemoveTree(m_base);
}

void tst_FolderScan::init() {
    // A new fixture for each row, so stored values and queued answers never carry over.
    m_fx = std::make_unique<FormFixture>();
    static int run = 0;
    m_base = m_dir.filePath(QString("t%1").arg(++run));
    QVERIFY(QDir().mkpath(m_base));
}

// Without a path, the fixture starts its usual window; with one, the window is built on a store at
// that path, with the program folder set and drawPercent fixed at 50. Either way the startup
// dialogs are cleared, and the fixture keeps ownership of the window it returns.
Form1* tst_FolderScan::makeForm(const QString& storePath) {
    if (storePath.isEmpty()) {
        m_fx->start();
    } else {
        Form1Seams seams;
        seams.programFolder = m_fx->programFolder.path();
        seams.drawPercent = [] { return 50; };
        m_fx->form = std::make_unique<Form1>(m_fx->dialogs, SettingsStore(storePath), seams);
    }
    m_fx->dialogs.clear();
    return m_fx->form.get();
}

QStringList tst_FolderScan::entries(const Form1& form) const {
    QStringList texts;
    // Entries are counted from 1 through Count, and the paths are made relative to the base.
    for (int i = 1; i <= JobList::Count(form.ListView1); ++i) {
        texts.append(JobList::EntryText(form.ListView1, i));
    }
    return RelativeTo(m_base, texts);
}

bool tst_FolderScan::dragAndDrop(Form1& form, const QMimeData& data, Qt::DropActions actions) {
    QWidget* viewport = form.ListView1->viewport();
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // A drag counts as accepted only when both enter and move were accepted.
    const bool accepted = enter.isAccepted() && move.isAccepted();
    // What the list accepts it takes as a copy: a file manager must never delete the source.
    if (accepted) {
        // An accepted drag must turn the offered action into Copy; anything else returns false
        // before the drop is sent.
        if (enter.dropAction() != Qt::CopyAction || move.dropAction() != Qt::CopyAction) {
            return false;
        }
    } else if (enter.dropAction() != Qt::IgnoreAction || move.dropAction() != Qt::IgnoreAction) {
        return false;
    }
    // The drop is sent even after a refusal, so a refused drag is also shown to add nothing.
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    // ListWorkDone is evaluated first, so the list's work is awaited even for a refused drag.
    return ListWorkDone(form) && accepted;
}

// Rows give what is stored before the click, the input-box answers and whether a folder is picked,
// then what the dialogs showed and what is stored afterwards.
void tst_FolderScan::dialogsAndSettings_data() {
    QTest::addColumn<QString>("storedExtension");  // empty: not stored
    QTest::addColumn<QString>("storedFolder");
    QTest::addColumn<QStringList>("inputAnswers");  // none: Cancel
    QTest::addColumn<bool>("pickFolder");
    QTest::addColumn<QString>("shownDefault");
    QTest::addColumn<bool>("pickerShown");
    QTest::addColumn<QString>("extension");   // "absent": not stored
    QTest::addColumn<QString>("lastFolder");  // "R": the picked folder
    QTest::addColumn<int>("count");
    // With no answer queued, the input box is cancelled: nothing is stored and the folder picker
    // never opens.
    QTest::newRow("cancel at the input box: nothing stored, no picker")
        << ""
        << "" << QStringList{} << true << "jbg;jbig;jb2;jb2e" << false << "absent"
        << "absent" << 0;
    // An empty answer also stops before the picker; the stored "jb2" stays, and it is what the box
    // showed.
    QTest::newRow("empty answer ends like cancel")
        << "jb2"
        << "/old" << QStringList{""} << true << "jb2" << false << "jb2"
        << "/old" << 0;
    // The extension is saved as soon as the box is answered, before the picker opens, so
    // cancelling the picker keeps only "/old" unchanged.
    QTest::newRow("cancel at the picker: extension stored, folder not")
        << "jb2"
        << "/old" << QStringList{"jbig"} << false << "jb2" << true << "jbig"
        << "/old" << 0;
    // With nothing stored, the box shows the default list; only R/a.jb2 matches "jb2", which gives
    // one entry.
    QTest::newRow("both answered: both stored")
        << ""
        << "" << QStringList{"jb2"} << true << "jbg;jbig;jb2;jb2e" << true << "jb2"
        << "R" << 1;
}

void tst_FolderScan::dialogsAndSettings() {
    QFETCH(QString, storedExtension);
    QFETCH(QString, storedFolder);
    QFETCH(QStringList, inputAnswers);
    QFETCH(bool, pickFolder);
    QFETCH(QString, shownDefault);
    QFETCH(bool, pickerShown);
    QFETCH(QString, extension);
    QFETCH(QString, lastFolder);
    QFETCH(int, count);
    QVERIFY(MakeTree(m_base, {"R/a.jb2", "R/b.jbg"}));
    if (!storedExtension.isEmpty()) {
        store().save("Extension", storedExtension);
    }
    if (!storedFolder.isEmpty()) {
        store().save("LastFolder", storedFolder);
    }
    auto form = makeForm();
    for (const QString& answer : inputAnswers) {
        m_fx->dialogs.inputAnswers.push_back(answer);
    }
    if (pickFolder) {
        m_fx->dialogs.folderAnswers.push_back(m_base + "/R");
    }
    // A real click, after which ListWorkDone waits until the list's work is over.
    QTest::mouseClick(form->PushButton4, Qt::LeftButton);
    QVERIFY(ListWorkDone(*form));

    QVERIFY(!m_fx->dialogs.shown.isEmpty());
    const FakeDialogs::Shown input = m_fx->dialogs.shown.first();
    QCOMPARE(input.kind, QString("inputBox"));
    QCOMPARE(input.text, QString("Enter file extension to load:\n\n(* for all files, txt for all "
                                 "txt files, doc for all doc files, etc.)"));
    QCOMPARE(input.caption, QString("Ostrevine"));
    QCOMPARE(input.initial, shownDefault);
    QCOMPARE(m_fx->dialogs.shown.size(), pickerShown ? 2 : 1);
    if (pickerShown) {
        const FakeDialogs::Shown picker = m_fx->dialogs.shown.at(1);
        QCOMPARE(picker.kind, QString("chooseFolder"));
        QCOMPARE(picker.text, QString("Please select folder:"));
        // The picker opens at the stored folder, which is empty when none was stored.
        QCOMPARE(picker.initial, storedFolder);
    }
    QCOMPARE(store().text("Extension", "absent"), extension);
    // An "R" in the row stands for the real picked folder.
    QCOMPARE(store().text("LastFolder", "absent"), lastFolder == "R" ? m_base + "/R" : lastFolder);
    QCOMPARE(JobList::Count(form->ListView1), count);
    // The pointer must be back to the default after every row, cancelled ones included.
    QCOMPARE(form->pointer(), WindowPointer::Default);
}

// The answer is what the input box returns; the folder picker always returns R.
void tst_FolderScan::addsTheTreeUnderTheHourglass_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("nothingFound");  // the message when nothing was added
    // "jbg" matches "a.JBG" but not "~r.jbg" or ".r.jbg"; R's own files come first, then those of
    // A and B, then those of A1.
    QTest::newRow("jbg: R, A, B, A1")
        << "jbg" << QStringList{"R/r.jbg", "R/A/a.JBG", "R/B/b.jbg", "R/A/A1/a1.jbg"} << "";
    QTest::newRow("the default: every JBIG file")
        << QString(kDefaultExtensions)
        << QStringList{"R/r.jbg",   "R/A/a.JBG",  "R/A/d.JBIG",   "R/B/b.jbg",
                       "R/B/c.jb2", "R/B/e.jb2e", "R/A/A1/a1.jbg"}
        << "";
    // Commas and blanks separate the entries, "." and "*." are dropped and case is ignored, so the
    // answer gives jb2 and jbig, and the repeated jb2 lists no file twice.
    QTest::newRow("commas, blanks, dots, letter case and a repeat")
        << " .JB2, *.jbig  jb2" << QStringList{"R/A/d.JBIG", "R/B/c.jb2"} << "";
    // "*" lists every file, "noext" included, but still leaves out "~r.jbg" and ".r.jbg";
    // "notes.txt" sorts before "r.jbg".
    QTest::newRow("star: every file")
        << "*" << QStringList{"R/notes.txt", "R/r.jbg",    "R/A/a.JBG", "R/A/d.JBIG",   "R/B/b.jbg",
                              "R/B/c.jb2",   "R/B/e.jb2e", "R/B/noext", "R/A/A1/a1.jbg"}
        << "";
    // The extensions are joined with ", "; BASE is replaced by the real base before the
    // comparison.
    QTest::newRow("no match is said, naming folder and extensions")
        << "pdf;ps" << QStringList{}
        << "No files with the extensions pdf, ps were found in BASE/R or its sub-folders.";
}

void tst_FolderScan::addsTheTreeUnderTheHourglass() {
    QFETCH(QString, answer);
    QFETCH(QStringList, files);
    QFETCH(QString, nothingFound);
    QVERIFY(MakeTree(
        m_base, {"R/B/b.jbg", "R/B/noext", "R/A/A1/a1.jbg", "R/A/a.JBG", "R/r.jbg", "R/notes.txt",
                 "R/~r.jbg", "R/.r.jbg", "R/B/c.jb2", "R/A/d.JBIG", "R/B/e.jb2e"}));
    auto form = makeForm();
    QList<bool> busyDuringScan;
    // Queues both answers and an isBusy check, then clicks; the queued check runs only once events
    // are processed after the click.
    const auto clickOnce = [&] {
        m_fx->dialogs.inputAnswers.push_back(answer);
        m_fx->dialogs.folderAnswers.push_back(m_base + "/R");
        QMetaObject::invokeMethod(
            this, [&] { busyDuringScan.append(form->isBusy()); }, Qt::QueuedConnection);
        QTest::mouseClick(form->PushButton4, Qt::LeftButton);
        QVERIFY(ListWorkDone(*form));
    };
    clickOnce();
    QCOMPARE(entries(*form), files);
    // Exactly one value is recorded, and it must be true.
    QCOMPARE(busyDuringScan, QList<bool>{true});
    QCOMPARE(form->pointer(), WindowPointer::Default);
    nothingFound.replace("BASE", m_base);
    QCOMPARE(m_fx->dialogs.messageTexts(),
             nothingFound.isEmpty() ? QStringList{} : QStringList{nothingFound});
    m_fx->dialogs.clear();
    // No duplicate test: a second click lists every file again.
    clickOnce();
    QCOMPARE(entries(*form), files + files);
}

// storeBroken puts the store below a plain file; folder is "R" or a path that cannot be listed;
// steps are the step numbers each report must name, in order.
void tst_FolderScan::failuresAreReportedWithTheirSteps_data() {
    QTest::addColumn<bool>("storeBroken");
    QTest::addColumn<QString>("folder");  // "R" for the test tree
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("count");
    QTest::newRow("settings cannot be written: reported at 100 and 110, files still added")
        << true << "R" << QList<int>{100, 110} << 2;
    // A 5000-character name cannot be listed, so nothing is added and a nothing-found message
    // follows the report.
    QTest::newRow("folder the system cannot list: reported at 126")
        << false << "/" + QString(5000, 'a') << QList<int>{126} << 0;
}

void tst_FolderScan::failuresAreReportedWithTheirSteps() {
    QFETCH(bool, storeBroken);
    QFETCH(QString, folder);
    QFETCH(QList<int>, steps);
    QFETCH(int, count);
    QVERIFY(MakeTree(m_base, {"R/a.jbg", "R/A/b.jbg", "notAFolder"}));
    // A store below a plain file can be read (it has no values) but never written.
    auto form = makeForm(storeBroken ? m_base + "/notAFolder/Velmorant.conf" : QString());
    m_fx->dialogs.inputAnswers.push_back("jbg");
    m_fx->dialogs.folderAnswers.push_back(folder == "R" ? m_base + "/R" : folder);
    form->PushButton4_Click();
    QVERIFY(ListWorkDone(*form));
    const QStringList texts = m_fx->dialogs.messageTexts();
    // A scan that added nothing says so after the reports.
    QCOMPARE(texts.size(), steps.size() + (count == 0 ? 1 : 0));
    // Each report names the procedure and the step where it was caught, in the order given by
    // steps.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString line =
            QString("\nin Ostrevine2021/08/31.Form1.PushButton4_Click at line %1").arg(steps[i]);
        QVERIFY2(texts[i].contains(line), qPrintable(texts[i]));
    }
    // The closing message names the single extension "jbg".
    if (count == 0) {
        QVERIFY2(texts.last().startsWith("No files with the extensions jbg were found in "),
                 qPrintable(texts.last()));
    }
    QCOMPARE(JobList::Count(form->ListView1), count);
    QCOMPARE(form->pointer(), WindowPointer::Default);
}

// A drag is accepted only when at least one offered address is a local file.
void tst_FolderScan::dragWithoutFilesIsRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("text without files") << "/etc/hostname" << QStringList{} << false;
    // A web address alone is refused, even one that ends in .jbg.
    QTest::newRow("web address only") << "" << QStringList{"https://example.org/a.jbg"} << false;
    // Only the local file is listed; the web address is left out.
    QTest::newRow("a local file among others")
        << "" << QStringList{"https://example.org/a.jbg", "file:///x/a.jbg"} << true;
}

void tst_FolderScan::dragWithoutFilesIsRefused() {
    QFETCH(QString, text);
    QFETCH(QStringList, urls);
    QFETCH(bool, accepted);
    auto form = makeForm();
    QVERIFY(form->ListView1->viewport()->acceptDrops());
    QMimeData data;
    // An empty value means that format is not offered at all.
    if (!text.isEmpty()) {
        data.setText(text);
    }
    if (!urls.isEmpty()) {
        data.setUrls(QList<QUrl>(urls.cbegin(), urls.cend()));
    }
    // Offered as a move too: what the list accepts it takes as a copy.
    QCOMPARE(dragAndDrop(*form, data, Qt::CopyAction | Qt::MoveAction), accepted);
    // The local file need not exist, because dropped files are listed as given.
    QCOMPARE(entries(*form), accepted ? QStringList{"/x/a.jbg"} : QStringList{});
}

// Dropped folders are expanded into their trees; dropped files are listed as they are.
void tst_FolderScan::drop_data() {
    QTest::addColumn<QStringList>("dropped");  // relative to the test's trees
    QTest::addColumn<QStringList>("listed");
    // Within F1 the names sort with case ignored, so the read-only dot-file comes first.
    QTest::newRow("two folders, each tree once, in drop order")
        << QStringList{"F2", "F1"} << QStringList{"F2/z.jbg", "F2/sub/y.jbg", "F1/.ro",
                                                  "F1/a.txt", "F1/b.jbg",     "F1/sub/c.jb2"};
    QTest::newRow("a file and a folder, in drop order")
        << QStringList{"F1/a.txt", "F2"} << QStringList{"F1/a.txt", "F2/z.jbg", "F2/sub/y.jbg"};
    // Names skipped when a folder is scanned, such as "~t.jbg" and ".h", are kept when dropped as
    // files, and a missing path is listed too.
    QTest::newRow("files as given: no filter, no duplicate test")
        << QStringList{"F1/~t.jbg", "F1/.h", "F1/~t.jbg", "missing.jbg"}
        << QStringList{"F1/~t.jbg", "F1/.h", "F1/~t.jbg", "missing.jbg"};
    // The trailing separator makes no difference to the expansion.
    QTest::newRow("folder given with its separator")
        << QStringList{"F2/"} << QStringList{"F2/z.jbg", "F2/sub/y.jbg"};
}

void tst_FolderScan::drop() {
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, listed);
    // A dropped F1 gives every file but "~" and plain dot-files.
    QVERIFY(MakeTree(m_base, {"F1/b.jbg", "F1/a.txt", "F1/~t.jbg", "F1/.h", "F1/.ro:ro",
                              "F1/sub/c.jb2", "F2/z.jbg", "F2/sub/y.jbg"}));
    auto form = makeForm();
    QList<QUrl> urls;
    for (const QString& path : dropped) {
        urls.append(QUrl::fromLocalFile(m_base + "/" + path));
    }
    QMimeData data;
    data.setUrls(urls);
    // Offered as a copy only; a drop must show no dialog and store neither setting.
    QVERIFY(dragAndDrop(*form, data));
    QCOMPARE(entries(*form), listed);
    QCOMPARE(form->pointer(), WindowPointer::Default);
    QCOMPARE(m_fx->dialogs.shown.size(), 0);
    QCOMPARE(store().text("Extension", "absent"), QString("absent"));
    QCOMPARE(store().text("LastFolder", "absent"), QString("absent"));
}

void tst_FolderScan::dropGoesOnAfterAFailedFolder() {
    QVERIFY(MakeTree(m_base, {"F1/a.jbg", "F2/b.jbg"}));
    auto form = makeForm();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(m_base + "/F1"), QUrl::fromLocalFile(m_base + "/F2"),
                  QUrl::fromLocalFile(m_base + "/F1")});
    // F1 goes before the drop is worked through: a path that is no folder any more is a path
    // like any other, and the drop goes on in its order.
    QVERIFY(QDir(m_base + "/F1").removeRecursively());
    QVERIFY(dragAndDrop(*form, data));
    // Each removed F1 stands as a plain entry in its place, F2 is expanded between them, and no
    // message is shown.
    QCOMPARE(entries(*form), (QStringList{"F1", "F2/b.jbg", "F1"}));
    QVERIFY(m_fx->dialogs.messageTexts().isEmpty());
}

// QTEST_MAIN is needed because the tests use a real window and send it real events.
QTEST_MAIN(tst_FolderScan)
#include "tst_folderscan.moc"
