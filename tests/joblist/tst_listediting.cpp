// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/joblist.h"
#include "joblist/listediting.h"
#include "tests/support/formfixture.h"

#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

namespace {
// Reads the list the way the program holds it, through jobs(), so the checks do not depend on what
// the view has been told yet.
QStringList entries(const Form1& form) {
    return form.ListView1->jobs()->entries();
}

// Zero-pads each number to four digits, so 7 gives "/in/0007.jbg" and a count of 2000 gives
// "/in/0000.jbg" to "/in/1999.jbg". Every text is distinct, so an entry left in the wrong place
// always shows in a comparison.
QStringList Numbered(int count) {
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        texts.append(QStringLiteral("/in/%1.jbg").arg(i, 4, 10, QLatin1Char('0')));
    }
    return texts;
}

// What the user does to the list before the Delete key.
using Selecting = std::function<void(Form1&)>;
}  // namespace
// Registers the std::function type so it can be a column of a data table and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Selecting)

class tst_ListEditing : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before every test function and every data row. Each run therefore gets a
    // new FormFixture, and the previous one is destroyed here.
    void init();
    void draggingExchangesTexts_data();
    void draggingExchangesTexts();
    void sameTextIsNotExchanged();
    void releaseRestoresTheArrowAndClickShowsTheDragPointer();
    void scrolling_data();
    void scrolling();
    void removeKeys_data();
    void removeKeys();
    void doubleClickRemovesTheEntryUnderIt();
    void selectionRemoval_data();
    void selectionRemoval();
    void busyWindowRefusesRemovalButNotReordering();
    void emptyListAndNoSelection();
    void removedDraggedEntryDoesNotMove();

private:
    Form1& startWith(const QStringList& texts);
    QPoint centre(int row) const;
    void press(int row);
    void moveTo(int row);
    void release();
    std::unique_ptr<FormFixture> m_fixture;
};

void tst_ListEditing::init() {
    m_fixture = std::make_unique<FormFixture>();
}

Form1& tst_ListEditing::startWith(const QStringList& texts) {
    return m_fixture->startWith(texts);
}

// Gives the centre of the row's visual rectangle in viewport coordinates, which is where every
// simulated press, move and release lands.
QPoint tst_ListEditing::centre(int row) const {
    const Form1& form = *m_fixture->form;
    return form.ListView1->visualRect(form.ListView1->model()->index(row, 0)).center();
}

void tst_ListEditing::press(int row) {
    QTest::mousePress(m_fixture->form->ListView1->viewport(), Qt::LeftButton, {}, centre(row));
}

void tst_ListEditing::moveTo(int row) {
    QTest::mouseMove(m_fixture->form->ListView1->viewport(), centre(row));
}

void tst_ListEditing::release() {
    // Releases over row 0 whatever row was last moved to. The expected lists show that the release
    // itself exchanges nothing and only ends the drag.
    QTest::mouseRelease(m_fixture->form->ListView1->viewport(), Qt::LeftButton, {}, centre(0));
}

void tst_ListEditing::draggingExchangesTexts_data() {
    QTest::addColumn<int>("pressed");
    QTest::addColumn<QList<int>>("moves");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("selected");
    // B starts at row 1. Moving over row 2 exchanges B and C, giving A,C,B,D. Moving over row 3
    // then exchanges B and D, giving A,C,D,B. The selection follows B to row 3.
    QTest::newRow("B carried over C then D")
        << 1 << QList<int>{2, 3} << QStringList{"A", "C", "D", "B"} << 3;
    // Only the pressed row and the row under the pointer are exchanged. Rows 1 and 3 swap and C
    // stays at row 2, rather than everything shifting along.
    QTest::newRow("a jump straight onto D trades places")
        << 1 << QList<int>{3} << QStringList{"A", "D", "C", "B"} << 3;
    // Over row 1, A and B swap. Back over row 0, they swap again, so the list ends as it began.
    QTest::newRow("first down over second and back")
        << 0 << QList<int>{1, 0} << QStringList{"A", "B", "C", "D"} << 0;
    QTest::newRow("moving over the pressed entry changes nothing")
        << 2 << QList<int>{2} << QStringList{"A", "B", "C", "D"} << 2;
}

void tst_ListEditing::draggingExchangesTexts() {
    QFETCH(int, pressed);
    QFETCH(QList<int>, moves);
    QFETCH(QStringList, expected);
    QFETCH(int, selected);
    Form1& form = startWith({"A", "B", "C", "D"});
    press(pressed);
    for (const int row : moves) {
        moveTo(row);
    }
    release();
    QCOMPARE(entries(form), expected);
    QCOMPARE(form.ListView1->selectionModel()->selectedRows().value(0).row(), selected);
    // After the release the drag is disarmed and no hit row is remembered, so a later move cannot
    // exchange anything.
    QVERIFY(!form.listEditing()->DragArmed);
    QVERIFY(!form.listEditing()->HitItem.isValid());
}

void tst_ListEditing::sameTextIsNotExchanged() {
    // Moving the first B over the second B changes nothing, and DraggedItem stays at row 1. The
    // next move over row 3 exchanges rows 1 and 3, giving A,C,B,B.
    Form1& form = startWith({"A", "B", "B", "C"});
    press(1);
    moveTo(2);
    QCOMPARE(entries(form), QStringList({"A", "B", "B", "C"}));
    QCOMPARE(form.listEditing()->DraggedItem.row(), 1);
    moveTo(3);
    QCOMPARE(entries(form), QStringList({"A", "C", "B", "B"}));
    release();
}

void tst_ListEditing::releaseRestoresTheArrowAndClickShowsTheDragPointer() {
    // Puts the pointer image in the fixture's program folder. With it there, the press shows a
    // bitmap cursor.
    QFile::copy(QFINDTESTDATA("../../resources/cursors/drag.ico"),
                m_fixture->programFolder.filePath("drag.ico"));
    Form1& form = startWith({"A", "B"});
    press(0);
    QCOMPARE(form.ListView1->viewport()->cursor().shape(), Qt::BitmapCursor);
    release();
    QCOMPARE(form.ListView1->viewport()->cursor().shape(), Qt::ArrowCursor);

    // Once the file is removed, the press keeps the arrow but still records row 1 as the dragged
    // entry.
    QFile::remove(m_fixture->programFolder.filePath("drag.ico"));
    press(1);  // a missing pointer file must not fail the click
    QCOMPARE(form.ListView1->viewport()->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(form.listEditing()->DraggedItem.row(), 1);
    release();
}

void tst_ListEditing::scrolling_data() {
    QTest::addColumn<int>("count");
    // In the row names, "position N" counts from 1, while the integer columns are 0-based rows.
    QTest::addColumn<int>("top");  // row scrolled to the top first
    QTest::addColumn<int>("dragged");
    QTest::addColumn<int>("hit");
    // This is the vertical cursor position the form is given through its seam. It is what decides
    // scrolling, not the point passed to MouseMove. By these rows the lower threshold lies between
    // 364 (no scroll) and 365 (scroll).
    QTest::addColumn<int>("screenY");
    QTest::addColumn<int>("broughtIntoView");  // -1: no scrolling
    QTest::newRow("high, at position 1: none") << 10 << 0 << 1 << 0 << 100 << -1;
    QTest::newRow("high, at position 4: position 3") << 10 << 3 << 4 << 3 << 100 << 2;
    QTest::newRow("low, at the last: none") << 10 << 8 << 8 << 9 << 400 << -1;
    QTest::newRow("low, at position 2 of 10: position 3") << 10 << 0 << 0 << 1 << 365 << 2;
    QTest::newRow("between the thresholds: none") << 10 << 3 << 4 << 3 << 305 << -1;
    QTest::newRow("just above the lower threshold: none") << 10 << 0 << 0 << 1 << 364 << -1;
}

void tst_ListEditing::scrolling() {
    QFETCH(int, count);
    QFETCH(int, top);
    QFETCH(int, dragged);
    QFETCH(int, hit);
    QFETCH(int, screenY);
    QFETCH(int, broughtIntoView);
    // Builds the form directly instead of through the fixture, so the cursor-position seam can be
    // fixed at screenY.
    Form1Seams seams;
    seams.programFolder = m_fixture->programFolder.path();
    seams.cursorPos = [screenY] { return QPoint(500, screenY); };
    Form1 form(m_fixture->dialogs, m_fixture->store(), seams);
    // Rows so tall that under two fit: every scroll shows.
    form.ListView1->setFont(QFont("Arial", 60));
    form.ListView1->header()->hide();
    for (int i = 0; i < count; ++i) {
        JobList::Append(form.ListView1, QString("entry %1").arg(i + 1));
    }
    // Pushes the appended rows to the view at once, so they exist there before the scroll and the
    // row rectangles are read.
    form.ListView1->jobs()->announce();
    form.show();
    QApplication::processEvents();
    auto* model = form.ListView1->model();
    form.ListView1->scrollTo(model->index(top, 0), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    const int before = form.ListView1->verticalScrollBar()->value();

    ListEditing& editing = *form.listEditing();
    // Arms the drag by setting the editing state directly, as a press would, so that only
    // MouseMove is exercised.
    editing.DraggedItem = model->index(dragged, 0);
    editing.DragArmed = true;
    // Offsets the point 5 pixels into the hit row so it maps to that row and not to the one above.
    editing.MouseMove(form.ListView1->visualRect(model->index(hit, 0)).topLeft() + QPoint(5, 5));
    // EntryText counts from 1, so the hit row is read at hit + 1. For dragged 4 and hit 3,
    // EntryText(4) must be "entry 5".
    QCOMPARE(JobList::EntryText(form.ListView1, hit + 1), QString("entry %1").arg(dragged + 1));
    if (broughtIntoView < 0) {
        QCOMPARE(form.ListView1->verticalScrollBar()->value(), before);
    } else {
        const QRect row = form.ListView1->visualRect(model->index(broughtIntoView, 0));
        // The row must lie wholly inside the viewport, and the scroll bar must have moved. A row
        // already visible would pass the first check alone.
        QVERIFY2(form.ListView1->viewport()->rect().contains(row), "row not in view");
        QVERIFY(form.ListView1->verticalScrollBar()->value() != before);
    }
}

void tst_ListEditing::removeKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("expected");
    const QStringList removed{"A", "C"};
    const QStringList kept{"A", "B", "C"};
    // Press and release on row 1 select B. Delete removes it whatever the modifier.
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << removed;
    QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << removed;
    QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier) << removed;
    QTest::newRow("Alt+Delete") << int(Qt::Key_Delete) << int(Qt::AltModifier) << removed;
    // Only Delete removes entries, so B stays for every other key.
    QTest::newRow("Backspace does nothing")
        << int(Qt::Key_Backspace) << int(Qt::NoModifier) << kept;
    QTest::newRow("X does nothing") << int(Qt::Key_X) << int(Qt::NoModifier) << kept;
}

void tst_ListEditing::removeKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, expected);
    Form1& form = startWith({"A", "B", "C"});
    press(1);
    release();
    QTest::keyClick(form.ListView1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(entries(form), expected);
}

void tst_ListEditing::doubleClickRemovesTheEntryUnderIt() {
    Form1& form = startWith({"A", "B", "C"});
    // Only the entry double-clicked goes, whatever else was selected.
    QTest::keyClick(form.ListView1, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton, {}, centre(2));
    QCOMPARE(entries(form), QStringList({"A", "B"}));
}

void tst_ListEditing::selectionRemoval_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<Selecting>("select");
    QTest::addColumn<QList<int>>("removed");  // rows, in the list before

    // Builds a Selecting that clicks the centre of one row with the given modifiers. The rectangle
    // is looked up when the step runs, after the form exists.
    const auto click = [](int row, Qt::KeyboardModifiers modifiers) {
        return [row, modifiers](Form1& form) {
            const QRect rect = form.ListView1->visualRect(form.ListView1->model()->index(row, 0));
            QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, modifiers, rect.center());
        };
    };
    QTest::newRow("Ctrl+A removes all 2 000") << 2000 << Selecting([](Form1& form) {
        QTest::keyClick(form.ListView1, Qt::Key_A, Qt::ControlModifier);
    })
                                              << [] {
                                                     QList<int> all;
                                                     for (int i = 0; i < 2000; ++i) {
                                                         all.append(i);
                                                     }
                                                     return all;
                                                 }();
    // Clicking row 1 sets the anchor, and each Shift+Down extends the selection by one row,
    // covering rows 1 to 3.
    QTest::newRow("Shift+Down twice from the second") << 5 << Selecting([click](Form1& form) {
        click(1, Qt::NoModifier)(form);
        QTest::keyClick(form.ListView1, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(form.ListView1, Qt::Key_Down, Qt::ShiftModifier);
    }) << QList<int>{1, 2, 3};
    QTest::newRow("Ctrl+clicks, first and last included") << 6 << Selecting([click](Form1& form) {
        click(0, Qt::NoModifier)(form);
        click(3, Qt::ControlModifier)(form);
        click(5, Qt::ControlModifier)(form);
    }) << QList<int>{0, 3, 5};
    // Row 4 becomes the anchor, and the Shift+click on row 2 selects back to it, giving rows 2, 3
    // and 4.
    QTest::newRow("Shift+click a range") << 6 << Selecting([click](Form1& form) {
        click(4, Qt::NoModifier)(form);
        click(2, Qt::ShiftModifier)(form);
    }) << QList<int>{2, 3, 4};
    // 50 scattered over 2 000, some of them neighbours: every run of rows goes, nothing else.
    QList<int> scattered;
    for (int i = 0; i < 25; ++i) {
        // For i from 0 to 24 this adds i*79 and i*79+1: 0,1, 79,80, and so on up to 1896,1897.
        // That is 50 rows in 25 runs of two, all below 2000.
        scattered << i * 79 << i * 79 + 1;
    }
    QTest::newRow("50 of 2 000") << 2000 << Selecting([scattered](Form1& form) {
        QItemSelection selection;
        for (const int row : scattered) {
            const QModelIndex index = form.ListView1->model()->index(row, 0);
            selection.select(index, index);
        }
        // ClearAndSelect with Rows replaces whatever the form had selected with exactly these
        // whole rows.
        form.ListView1->selectionModel()->select(
            selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }) << scattered;
}

void tst_ListEditing::selectionRemoval() {
    QFETCH(int, count);
    QFETCH(Selecting, select);
    QFETCH(QList<int>, removed);
    const QStringList before = Numbered(count);
    Form1& form = startWith(before);
    select(form);
    QStringList expected;
    // Keeps the entries whose rows were not removed, in their old order. This is the list the
    // Delete key must leave.
    for (int row = 0; row < count; ++row) {
        if (!removed.contains(row)) {
            expected.append(before.at(row));
        }
    }
    QTest::keyClick(form.ListView1, Qt::Key_Delete);
    QCOMPARE(entries(form), expected);
    QCOMPARE(form.ListView1->model()->rowCount(), expected.size());
    // The heading must follow the new count at once. For example, 2000 minus 50 gives "JBIG
    // File(s): 1 950".
    QCOMPARE(form.ListView1->model()->headerData(0, Qt::Horizontal).toString(),
             HeadingWithCount("JBIG File(s)", static_cast<int>(expected.size())));
    // The drag still carries an entry when several were selected before.
    if (expected.size() >= 2) {
        // Dragging row 0 over row 1 exchanges them, so the old first entry must be found at row 1.
        const QString first = expected.at(0);
        press(0);
        moveTo(1);
        release();
        QCOMPARE(entries(form).at(1), first);
    }
}

void tst_ListEditing::busyWindowRefusesRemovalButNotReordering() {
    Form1& form = startWith({"A", "B", "C"});
    press(0);
    release();
    // While the pointer is busy, Delete, the double click and PushButton6 all leave the three
    // entries in place.
    form.setPointer(WindowPointer::Busy);
    QTest::keyClick(form.ListView1, Qt::Key_Delete);
    QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton, {}, centre(1));
    QTest::mouseClick(form.PushButton6, Qt::LeftButton);
    QCOMPARE(entries(form), QStringList({"A", "B", "C"}));
    // Reordering by drag still works while busy, and the busy pointer is kept afterwards.
    press(0);
    moveTo(1);
    release();
    QCOMPARE(entries(form), QStringList({"B", "A", "C"}));
    QCOMPARE(form.pointer(), WindowPointer::Busy);
    form.setPointer(WindowPointer::Default);
    // Once the pointer is back to default, the same button empties the list. No message is shown
    // at any point.
    QTest::mouseClick(form.PushButton6, Qt::LeftButton);
    QCOMPARE(JobList::Count(form.ListView1), 0);
    QVERIFY(m_fixture->dialogs.messages().isEmpty());
}

void tst_ListEditing::emptyListAndNoSelection() {
    Form1& form = startWith({});
    QTest::keyClick(form.ListView1, Qt::Key_Delete);
    // A double click on an empty list hits no row and must do nothing.
    QTest::mouseDClick(form.ListView1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(form.PushButton6, Qt::LeftButton);
    QCOMPARE(JobList::Count(form.ListView1), 0);
    JobList::Append(form.ListView1, "A");
    // Announces the new row so the view holds it before the selection is cleared.
    form.ListView1->jobs()->announce();
    form.ListView1->selectionModel()->clearSelection();
    QTest::keyClick(form.ListView1, Qt::Key_Delete);  // entries but none selected
    QCOMPARE(entries(form), QStringList({"A"}));
    QVERIFY(m_fixture->dialogs.messages().isEmpty());
}

void tst_ListEditing::removedDraggedEntryDoesNotMove() {
    Form1& form = startWith({"A", "B", "C"});
    press(1);
    release();
    QTest::keyClick(form.ListView1, Qt::Key_Delete);
    QCOMPARE(entries(form), QStringList({"A", "C"}));
    // A press below the entries arms the drag without a click on an entry.
    QTest::mousePress(form.ListView1->viewport(), Qt::LeftButton, {},
                      QPoint(20, form.ListView1->viewport()->height() - 5));
    // The press set no dragged row, and the deleted B is not carried, so moving over rows 0 and 1
    // exchanges nothing.
    moveTo(0);
    moveTo(1);
    release();
    QCOMPARE(entries(form), QStringList({"A", "C"}));

    press(0);
    release();
    // Clears the list, which leaves row 0 of the earlier press pointing at nothing before X and Y
    // are added.
    QTest::mouseClick(form.PushButton6, Qt::LeftButton);
    JobList::Append(form.ListView1, "X");
    JobList::Append(form.ListView1, "Y");
    form.ListView1->jobs()->announce();
    // Lets the view lay out the new rows so the viewport height and row rectangles are current
    // before the press.
    QApplication::processEvents();
    QTest::mousePress(form.ListView1->viewport(), Qt::LeftButton, {},
                      QPoint(20, form.ListView1->viewport()->height() - 5));
    moveTo(1);
    release();
    QCOMPARE(entries(form), QStringList({"X", "Y"}));
}

QTEST_MAIN(tst_ListEditing)
#include "tst_listediting.moc"
