// SPDX-License-Identifier: AGPL-3.0-or-later
// The message box of the running program: whatever the text, it and its OK button stay on the
// screen, and a text taller than the screen scrolls.
#include "app/messagedialog.h"
#include "app/startup.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

// Checks, row by row, where the message box lands on the screen, whether its OK button is
// reachable, and whether its text area scrolls.
class tst_MessageDialog : public QObject {
    Q_OBJECT
private slots:
    void fitsTheScreen_data();
    void fitsTheScreen();
};

void tst_MessageDialog::fitsTheScreen_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("a short message") << "Done." << int(MessageIcon::None) << false;
    QTest::newRow("a warning") << "Folder does not exist." << int(MessageIcon::Warning) << false;
    // Four hundred copies of "word " trimmed make a single line of 1999 characters with no break,
    // which is expected to wrap inside the box and not to need scrolling.
    QTest::newRow("one long line wraps")
        << QString("word ").repeated(400).trimmed() << int(MessageIcon::None) << false;
    QStringList lines;
    // Three hundred joined lines are meant to exceed any screen's height, so this row expects the
    // text area's scroll bar to have room to move.
    for (int i = 1; i <= 300; ++i) {
        lines << QString("line %1 of a long report").arg(i);
    }
    QTest::newRow("taller than the screen") << lines.join('\n') << int(MessageIcon::None) << true;
    QTest::newRow("Help") << HelpText("https://example.org/viewer") << int(MessageIcon::None)
                          << false;
}

void tst_MessageDialog::fitsTheScreen() {
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(bool, scrolls);
    // The box is given a shown owner window, as it is when the program itself raises a message.
    QWidget owner;
    owner.resize(536, 541);
    owner.show();
    MessageDialog box(&owner, text, "Ostrevine", static_cast<MessageIcon>(icon));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The available geometry leaves out panels and taskbars, and the frame geometry includes the
    // title bar, so the whole window must fit inside the part of the screen that can be used.
    const QRect screen = box.screen()->availableGeometry();
    QVERIFY2(screen.contains(box.frameGeometry()), qPrintable(QString("%1,%2 %3x%4 on %5x%6")
                                                                  .arg(box.frameGeometry().x())
                                                                  .arg(box.frameGeometry().y())
                                                                  .arg(box.frameGeometry().width())
                                                                  .arg(box.frameGeometry().height())
                                                                  .arg(screen.width())
                                                                  .arg(screen.height())));
    QVERIFY(box.okButton()->isVisible());
    // Visibility alone would hold even for a clipped button, so the button's rectangle, mapped
    // into the box's coordinates, must lie wholly inside the box.
    QVERIFY(
        box.rect().contains(QRect(box.okButton()->mapTo(&box, QPoint()), box.okButton()->size())));
    // The button holds the focus, so the Return key sent below reaches it without a click.
    QVERIFY(box.okButton()->hasFocus());
    QCOMPARE(box.textLabel()->text(), text);
    QCOMPARE(box.windowTitle(), QString("Ostrevine"));
    // The maximum stays at zero while the text fits the visible area and grows above zero only
    // once it overflows.
    QCOMPARE(box.textArea()->verticalScrollBar()->maximum() > 0, scrolls);
    // Enter is OK.
    QTest::keyClick(&box, Qt::Key_Return);
    QVERIFY(!box.isVisible());
    QCOMPARE(box.result(), int(QDialog::Accepted));
}

QTEST_MAIN(tst_MessageDialog)
#include "tst_messagedialog.moc"
