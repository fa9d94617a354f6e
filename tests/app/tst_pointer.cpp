// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/formfixture.h"

#include "app/progressbar.h"
#include "joblist/joblist.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

// Checks which pointer the window reports after the mouse moves from one control onto another, and
// that a busy pointer outlasts any hovering.
class tst_Pointer : public QObject {
    Q_OBJECT
private slots:
    void hover_data();
    void hover();
    void busyIsNeverReplaced();
};

namespace {
// The name "Form1" stands for the window itself, since a search of its children would never return
// the window.
QWidget* control(Form1& form, const QString& name) {
    return name == "Form1" ? &form : form.findChild<QWidget*>(name);
}
// The list view is a scroll area, so the move is sent to its viewport, where it takes its mouse
// events; the event is delivered directly, with no real mouse involved.
void hoverOver(Form1& form, const QString& name) {
    QWidget* widget = control(form, name);
    if (auto* list = qobject_cast<JobListView*>(widget)) {
        widget = list->viewport();
    }
    const QPointF local(3, 3);
    QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
}  // namespace

// Each button reached from the bare window gives the hand pointer, each plain area reached from a
// button gives the default pointer, and each quiet control reached from a button leaves the hand
// pointer in place.
void tst_Pointer::hover_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("over");
    QTest::addColumn<int>("pointer");  // WindowPointer after the move
    const int hand = int(WindowPointer::Hand);
    const int arrow = int(WindowPointer::Default);
    for (const char* button : {"PushButton1", "PushButton2", "PushButton3", "PushButton4",
                               "PushButton6", "PushButton7", "PushButton9"}) {
        QTest::newRow(button) << "Form1" << button << hand;
    }
    for (const char* plain : {"Form1", "Frame1", "Frame2", "Frame3", "ListView1"}) {
        QTest::newRow(plain) << "PushButton1" << plain << arrow;
    }
    // No feedback of their own: the state stays as it was.
    for (const char* quiet : {"Slider1", "Option1", "Option2", "Text1", "ProgressBar1"}) {
        QTest::newRow(quiet) << "PushButton1" << quiet << hand;
    }
}

void tst_Pointer::hover() {
    QFETCH(QString, from);
    QFETCH(QString, over);
    QFETCH(int, pointer);
    // Each row builds its own fixture, so the pointer starts at the default whatever earlier rows
    // did.
    FormFixture fixture;
    Form1& form = fixture.start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.pointer(), WindowPointer::Default);
    hoverOver(form, from);
    hoverOver(form, over);
    QCOMPARE(int(form.pointer()), pointer);
}

void tst_Pointer::busyIsNeverReplaced() {
    FormFixture fixture;
    Form1& form = fixture.start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.setPointer(WindowPointer::Busy);
    for (const char* name : {"PushButton2", "Form1", "Frame2", "ListView1", "PushButton9"}) {
        hoverOver(form, name);
        QCOMPARE(form.pointer(), WindowPointer::Busy);
        QCOMPARE(form.cursor().shape(), Qt::WaitCursor);
    }
    // Once the busy state is cleared, hovering a button gives the hand pointer again, which shows
    // that hover handling was held back and not switched off.
    form.setPointer(WindowPointer::Default);
    hoverOver(form, "PushButton2");
    QCOMPARE(form.pointer(), WindowPointer::Hand);
}

QTEST_MAIN(tst_Pointer)
#include "tst_pointer.moc"
