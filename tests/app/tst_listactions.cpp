// SPDX-License-Identifier: AGPL-3.0-or-later
// What the window offers around the job list: the preview beside it (Space, the context menu,
// following the current entry), the context menu, opening an entry's folder, the keys of the
// window, and fitting a screen that is too low for it.
#include "app/previewwindow.h"
#include "joblist/joblist.h"
#include "tests/converter/support/bitmap.h"
#include "tests/converter/support/jbig1encoder.h"
#include "tests/converter/support/jbig2writer.h"
#include "tests/converter/testfiles.h"
#include "tests/support/formfixture.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include <functional>

// What a row does to the window.
using Act = std::function<void(Form1&)>;
Q_DECLARE_METATYPE(Act)

namespace {

QString Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
    return WriteFileBytes(path.toStdString(), bytes) ? path : QString();
}

void SelectRow(Form1& form, int row) {
    form.ListView1->selectionModel()->setCurrentIndex(
        form.ListView1->model()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Waits until the preview shows file (a picture or a refusal).
bool Shows(const PreviewWindow* preview, const QString& file) {
    return QTest::qWaitFor([&] { return preview->file() == file && !preview->isBusy(); }, 60000);
}

}  // namespace

class tst_ListActions : public QObject {
    Q_OBJECT
private slots:
    void init();
    void previewFollowsTheList();
    void contextMenu_data();
    void contextMenu();
    void openFolderThatCannotOpen_data();
    void openFolderThatCannotOpen();
    void keys_data();
    void keys();
    void fitsLowScreens_data();
    void fitsLowScreens();

private:
    Form1& startWith(const QStringList& texts);
    std::unique_ptr<FormFixture> m_fixture;
    QTemporaryDir m_files;
};

void tst_ListActions::init() {
    m_fixture = std::make_unique<FormFixture>();
}

Form1& tst_ListActions::startWith(const QStringList& texts) {
    return m_fixture->startWith(texts);
}

// Space opens the preview of the current entry beside the window; while it is open it shows
// whatever entry becomes current (a JBIG1 page, a JBIG2 file of two pages, a file that is not
// JBIG); Space again closes it.
void tst_ListActions::previewFollowsTheList() {
    const Bitmap page = TextLikePage(64, 48, 3);
    std::vector<Jbig2Page> pages(2);
    pages[0].bitmap = TextLikePage(40, 30, 4);
    pages[1].bitmap = TextLikePage(41, 30, 5);
    const QStringList files = {Write(m_files.filePath("a.jbg"), EncodeJbig1(page)),
                               Write(m_files.filePath("b.jb2"), WriteJbig2(pages)),
                               Write(m_files.filePath("notes.jbg"), {'h', 'i', '\n'})};
    Form1& form = startWith(files);
    SelectRow(form, 0);
    QTest::keyClick(form.ListView1, Qt::Key_Space);
    PreviewWindow* preview = form.preview();
    QVERIFY(preview != nullptr);
    QVERIFY(preview->isVisible());
    QVERIFY(Shows(preview, files[0]));
    QCOMPARE(preview->picture().size(), QSize(64, 48));
    // The keyboard stays with the list: Down moves on and the preview follows.
    QTest::keyClick(form.ListView1, Qt::Key_Down);
    QVERIFY(Shows(preview, files[1]));
    QCOMPARE(preview->pageCount(), 2);
    preview->showPage(2);
    QVERIFY(QTest::qWaitFor([&] { return preview->page() == 2 && !preview->isBusy(); }, 60000));
    QCOMPARE(preview->picture().size(), QSize(41, 30));
    QTest::keyClick(form.ListView1, Qt::Key_Down);
    QVERIFY(Shows(preview, files[2]));
    QVERIFY(preview->picture().isNull());
    QVERIFY2(preview->refusalText().contains("not a JBIG image"),
             qPrintable(preview->refusalText()));
    QTest::keyClick(form.ListView1, Qt::Key_Space);
    QVERIFY(!preview->isVisible());
    // Closed, it follows no more.
    SelectRow(form, 0);
    QApplication::processEvents();
    QVERIFY(!preview->isVisible());
    QVERIFY(!preview->isBusy());
}

void tst_ListActions::contextMenu_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("clickedRow");  // -1: below the entries
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("enabled");  // P(review) R(emove) O(pen folder)
    QTest::addColumn<QString>("trigger");  // the action then triggered, "" none
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("opened");  // the folder handed to the desktop
    const QStringList three = {"/in/a.jbg", "/in/sub/b.jbg", "/in/c.jbg"};
    QTest::newRow("Remove the entry clicked")
        << three << 1 << false << "PRO"
        << "RemoveAction" << QStringList{"/in/a.jbg", "/in/c.jbg"} << QString();
    QTest::newRow("Open Containing Folder") << three << 1 << false << "PRO"
                                            << "OpenFolderAction" << three << "/in/sub";
    QTest::newRow("busy: no removal") << three << 0 << true << "PO"
                                      << "" << three << QString();
    QTest::newRow("empty list: nothing") << QStringList{} << -1 << false << ""
                                         << "" << QStringList{} << QString();
}

void tst_ListActions::contextMenu() {
    QFETCH(QStringList, entries);
    QFETCH(int, clickedRow);
    QFETCH(bool, busy);
    QFETCH(QString, enabled);
    QFETCH(QString, trigger);
    QFETCH(QStringList, left);
    QFETCH(QString, opened);
    Form1& form = startWith(entries);
    if (busy) {
        form.setPointer(WindowPointer::Busy);
    }
    const QPoint at =
        clickedRow >= 0
            ? form.ListView1->visualRect(form.ListView1->model()->index(clickedRow, 0)).center()
            : QPoint(20, form.ListView1->viewport()->height() - 5);
    QMenu* menu = form.showListMenu(at);
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 4);  // three and a separator
    QString shownEnabled;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isEnabled()) {
            shownEnabled += action->text().remove('&').at(0);
        }
    }
    QCOMPARE(shownEnabled, enabled);
    if (!trigger.isEmpty()) {
        form.findChild<QAction*>(trigger)->trigger();
    }
    menu->close();
    QCOMPARE(form.ListView1->jobs()->entries(), left);
    const QList<QUrl> expectedUrls =
        opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl::fromLocalFile(opened)};
    QCOMPARE(m_fixture->dialogs.openedUrls, expectedUrls);
    QVERIFY(m_fixture->dialogs.messages().isEmpty());
}

void tst_ListActions::openFolderThatCannotOpen_data() {
    QTest::addColumn<Act>("open");
    QTest::addColumn<QString>("folder");
    QTest::newRow("Open Containing Folder") << Act([](Form1& form) {
        form.showListMenu(form.ListView1->visualRect(form.ListView1->model()->index(0, 0)).center())
            ->close();
        form.OpenFolderAction->trigger();
    }) << "/in/sub folder";
    QTest::newRow("the closing message's Open Folder") << Act([this](Form1& form) {
        const QString input = m_files.filePath("page.jbg");
        QVERIFY(!Write(input, EncodeJbig1(TextLikePage(40, 30, 2))).isEmpty());
        form.ListView1->jobs()->clear();
        JobList::Append(form.ListView1, input);
        form.Text1->setText(m_files.path() + "/out");
        QVERIFY(QDir().mkpath(m_files.path() + "/out"));
        m_fixture->dialogs.runReportAnswers.push_back(true);
        QVERIFY(ConvertAll(form));
    }) << "OUT";
    QTest::newRow("the samples question's Yes") << Act([this](Form1& form) {
        m_fixture->dialogs.questionAnswers.push_back(true);
        form.PushButton7_Click();
    }) << "SAMPLES";
}

// Nothing on this computer opens folders: the user is told, with the path to copy.
void tst_ListActions::openFolderThatCannotOpen() {
    QFETCH(Act, open);
    QFETCH(QString, folder);
    Form1& form = startWith({"/in/sub folder/a.jbg"});
    if (folder == "SAMPLES") {
        folder = m_fixture->programFolder.path() + "/Samples/";
    } else if (folder == "OUT") {
        folder = m_files.path() + "/out/";
    }
    m_fixture->dialogs.openUrlAnswers.push_back(false);
    open(form);
    QCOMPARE(m_fixture->dialogs.openedUrls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QCOMPARE(m_fixture->dialogs.messageTexts().mid(folder.endsWith("/out/") ? 1 : 0),
             QStringList{"The folder could not be opened: no program on this computer is set up "
                         "to open folders.\n\nIts path, to copy:\n" +
                         folder});
}

void tst_ListActions::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("shown");  // the kind of dialog the key brings up
    QTest::newRow("F1: Help") << int(Qt::Key_F1) << int(Qt::NoModifier) << "message";
    QTest::newRow("Alt+H: Help") << int(Qt::Key_H) << int(Qt::AltModifier) << "message";
    QTest::newRow("Ctrl+O: Add JBIG File(s)")
        << int(Qt::Key_O) << int(Qt::ControlModifier) << "openFiles";
    QTest::newRow("Alt+A: Add JBIG File(s)")
        << int(Qt::Key_A) << int(Qt::AltModifier) << "openFiles";
    QTest::newRow("Alt+F: Add All ... In Folder")
        << int(Qt::Key_F) << int(Qt::AltModifier) << "inputBox";
    QTest::newRow("Alt+L: Load Sample/Example Files")
        << int(Qt::Key_L) << int(Qt::AltModifier) << "question";
    // An empty list: the run ends at once with its message.
    QTest::newRow("Ctrl+Return: Start Converting")
        << int(Qt::Key_Return) << int(Qt::ControlModifier) << "message";
    QTest::newRow("Ctrl+Enter: Start Converting")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier) << "message";
    QTest::newRow("Alt+S: Start Converting") << int(Qt::Key_S) << int(Qt::AltModifier) << "message";
    QTest::newRow("a plain O: nothing") << int(Qt::Key_O) << int(Qt::NoModifier) << "";
}

void tst_ListActions::keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, shown);
    Form1& form = startWith({});
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.ListView1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // A mnemonic presses its button as a click does, a moment later.
    QTest::qWait(300);
    QStringList kinds;
    for (const FakeDialogs::Shown& dialog : m_fixture->dialogs.shown) {
        kinds.append(dialog.kind);
    }
    QCOMPARE(kinds.value(0), shown);
}

void tst_ListActions::fitsLowScreens_data() {
    QTest::addColumn<int>("screenHeight");  // logical pixels: the height over the scale
    QTest::addColumn<int>("listGivesUp");
    // The room for the client area: the screen less a title bar of 32 pixels.
    QTest::newRow("1920x1080 at 100 %") << 1080 << 0;
    QTest::newRow("1280x1024 at 150 %") << 683 << 0;
    QTest::newRow("1920x1080 at 150 %") << 720 << 0;
    QTest::newRow("1920x1080 at 200 %") << 540 << 33;
    QTest::newRow("1280x1024 at 200 %") << 512 << 61;
    QTest::newRow("lower still: the list keeps a few rows")
        << 400 << Form1::px(2535) - Form1::kMinListHeight;
}

void tst_ListActions::fitsLowScreens() {
    QFETCH(int, screenHeight);
    QFETCH(int, listGivesUp);
    Form1& form = startWith({"/in/a.jbg"});
    QMap<QWidget*, QRect> designed;
    const QList<QWidget*> controls =
        form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) {
        designed.insert(control, control->geometry());
    }
    form.fitToHeight(screenHeight - 32);
    QCOMPARE(form.size(), QSize(Form1::kClientWidth, Form1::kClientHeight - listGivesUp));
    QCOMPARE(form.ListView1->height(), designed.value(form.ListView1).height() - listGivesUp);
    const QRect client = form.rect();
    for (QWidget* control : controls) {
        if (!control->isVisible() || control->objectName().isEmpty()) {
            continue;
        }
        QVERIFY2(client.contains(control->geometry()), qPrintable(control->objectName()));
        const QRect before = designed.value(control);
        // What stands below the list moves up by what it gave up; nothing else moves.
        const int up = before.top() > designed.value(form.ListView1).bottom() ? listGivesUp : 0;
        QCOMPARE(control->pos(), before.topLeft() - QPoint(0, up));
    }
    // A screen with room brings the designed layout back.
    form.fitToHeight(1000);
    for (QWidget* control : controls) {
        QCOMPARE(control->geometry(), designed.value(control));
    }
    QCOMPARE(form.size(), QSize(Form1::kClientWidth, Form1::kClientHeight));
}

QTEST_MAIN(tst_ListActions)
#include "tst_listactions.moc"
