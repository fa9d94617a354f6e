// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/apptitle.h"
#include "app/form1.h"
#include "app/progressbar.h"
#include "app/startup.h"
#include "joblist/joblist.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/privileges.h"

#include <QAccessible>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include <sys/stat.h>

#include <functional>
#include <memory>

// Damages the settings file at a path; the result, when there is one, keeps its folder
// read-only while it lives.
using SettingsDamage = std::function<std::shared_ptr<ReadOnlyFolder>(const QString& file)>;
// The registration lets a std::function serve as a QTest data column.
Q_DECLARE_METATYPE(SettingsDamage)

class tst_Form1Startup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void firstStartWithAnEmptyStore();
    void defaultOutputFolder_data();
    void defaultOutputFolder();
    void storedValues_data();
    void storedValues();
    void unreadableSliderValueIsReportedAndKeeps85_data();
    void unreadableSliderValueIsReportedAndKeeps85();
    void layoutFollowsTheFormTable_data();
    void layoutFollowsTheFormTable();
    void tabOrder();
    void skinFileTurnsBackgroundsToButtonFace();
    void handCursor_data();
    void handCursor();
    void makerSiteOpensOnlyOnSeven();
    void help_data();
    void help();
    void everyControlHasAnAccessibleName();
    void enterPressesTheFocusedButton();
    void changesAreStoredAtOnce();
    void damagedSettingsFile_data();
    void damagedSettingsFile();

private:
    // The draw is fixed at 50 by default, so the site-opening draw never fires in tests that are
    // not about it. Each form uses the test's own empty program folder.
    std::unique_ptr<Form1> makeForm(int draw = 50, const Form1Seams& extra = {});
    // A separate store on the same file, so each check reads what the form saved rather than what
    // the form holds.
    SettingsStore store() const { return SettingsStore(m_dir.filePath("Velmorant.conf")); }
    QTemporaryDir m_dir;
    QTemporaryDir m_programFolder;
    FakeDialogs m_dialogs;
};

// removeRecursively also deletes the folder itself, so mkpath makes it again; this keeps a skin or
// cursor file from an earlier test from affecting the next form.
void tst_Form1Startup::init() {
    QFile::remove(m_dir.filePath("Velmorant.conf"));
    m_dialogs = FakeDialogs();
    QDir(m_programFolder.path()).removeRecursively();
    QDir().mkpath(m_programFolder.path());
}

std::unique_ptr<Form1> tst_Form1Startup::makeForm(int draw, const Form1Seams& extra) {
    Form1Seams seams = extra;
    seams.programFolder = m_programFolder.path();
    seams.drawPercent = [draw] { return draw; };
    return std::make_unique<Form1>(m_dialogs, store(), seams);
}

// With no stored values the form starts with quality 85, the first option chosen and its folder
// box enabled, no report shown, and a fixed window size.
void tst_Form1Startup::firstStartWithAnEmptyStore() {
    auto form = makeForm();
    QVERIFY2(m_dialogs.shown.isEmpty(), qPrintable(m_dialogs.messageTexts().join("|")));
    QCOMPARE(form->Text1->text(), DefaultOutputFolder());
    QVERIFY(form->Text1->text().endsWith('/'));
    // Filling the box at start-up is a change, so the default folder is stored at once.
    QCOMPARE(store().text("Text1", "absent"), DefaultOutputFolder());
    QCOMPARE(form->Slider1->value(), 85);
    QCOMPARE(form->Frame1->title(), QString("Output JPG image quality: 85%"));
    QVERIFY(form->Option1->isChecked());
    QVERIFY(!form->Option2->isChecked());
    QVERIFY(form->Frame3->isEnabled());
    QCOMPARE(form->windowTitle(), QString("Ostrevine"));
    QCOMPARE(ApplicationTitle(), QString("Ostrevine"));
    QCOMPARE(form->ListView1->model()->columnCount(), 1);
    QCOMPARE(form->ListView1->model()->headerData(0, Qt::Horizontal).toString(),
             QString("JBIG File(s)"));
    QCOMPARE(form->ListView1->columnWidth(0), 467);
    QCOMPARE(JobList::Count(form->ListView1), 0);
    QCOMPARE(form->ProgressBar1->text(), QString("Progress Bar"));
    QCOMPARE(form->size(), QSize(536, 541));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    const QIcon icon = form->windowIcon();
    for (const int size : {32, 48, 128, 256}) {
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
    }
}

// Values are stored as text, exactly as the settings file holds them. In the third row "0" reads
// as false and "-1" as true.
void tst_Form1Startup::storedValues_data() {
    QTest::addColumn<QString>("option1");
    QTest::addColumn<QString>("option2");
    QTest::addColumn<QString>("text1");
    QTest::addColumn<QString>("slider");
    QTest::addColumn<bool>("selected1");
    QTest::addColumn<bool>("selected2");
    QTest::newRow("option2 chosen") << "False"
                                    << "True"
                                    << "/out/"
                                    << "90" << false << true;
    // With both options stored as False, start-up leaves both unchecked; it does not force one on.
    QTest::newRow("edited store: neither") << "False"
                                           << "False"
                                           << "/out/"
                                           << "1" << false << false;
    QTest::newRow("numbers as truth values") << "0"
                                             << "-1"
                                             << "/x/"
                                             << "100" << false << true;
    QTest::newRow("empty stored folder stays empty") << "True"
                                                     << "False"
                                                     << ""
                                                     << "85" << true << false;
}

// The values are saved before the form exists, so they are what Form_Load reads.
void tst_Form1Startup::storedValues() {
    QFETCH(QString, option1);
    QFETCH(QString, option2);
    QFETCH(QString, text1);
    QFETCH(QString, slider);
    QFETCH(bool, selected1);
    QFETCH(bool, selected2);
    store().save("Option1", option1);
    store().save("Option2", option2);
    store().save("Text1", text1);
    store().save("Slider1", slider);

    auto form = makeForm();
    QVERIFY2(m_dialogs.shown.isEmpty(), qPrintable(m_dialogs.messageTexts().join("|")));
    QCOMPARE(form->Option1->isChecked(), selected1);
    QCOMPARE(form->Option2->isChecked(), selected2);
    // The folder frame is enabled only while the first option is checked.
    QCOMPARE(form->Frame3->isEnabled(), selected1);
    QCOMPARE(form->Text1->text(), text1);
    QCOMPARE(form->Slider1->value(), slider.toInt());
    QCOMPARE(form->Frame1->title(), "Output JPG image quality: " + slider + "%");
    // Loading does not overwrite the stored folder, even when it is empty.
    QCOMPARE(store().text("Text1", "absent"), text1);
}

void tst_Form1Startup::unreadableSliderValueIsReportedAndKeeps85_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("description");
    QTest::newRow("abc") << "abc"
                         << "Type mismatch";
    QTest::newRow("above the range") << "101"
                                     << "Invalid property value";
    QTest::newRow("below the range") << "0"
                                     << "Invalid property value";
}

// A stored quality that cannot be used gives one report at step 134 of Form_Load, the slider keeps
// 85, and the steps after it still run.
void tst_Form1Startup::unreadableSliderValueIsReportedAndKeeps85() {
    QFETCH(QString, stored);
    QFETCH(QString, description);
    store().save("Slider1", stored);
    auto form = makeForm();
    const auto shown = m_dialogs.messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].caption, QString("Application Error"));
    QVERIFY2(shown[0].text.startsWith(description +
                                      "\nin Ostrevine2021/08/31.Form1.Form_Load at line 134"),
             qPrintable(shown[0].text));
    QCOMPARE(form->Slider1->value(), 85);
    QCOMPARE(form->Frame1->title(), QString("Output JPG image quality: 85%"));
    // Loading went on after the failure.
    QVERIFY(form->Option1->isChecked());
    QVERIFY(form->Frame3->isEnabled());
}

// Each row gives a control's object name, its parent's object name, its caption and its rectangle
// in twips.
void tst_Form1Startup::layoutFollowsTheFormTable_data() {
    // Twips from the form's table; 15 twips to the pixel, relative to the container.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    const auto row = [](const char* name, const char* container, const char* caption, int l, int t,
                        int w, int h) {
        QTest::newRow(name) << QString(name) << QString(container) << QString(caption)
                            << QRect(l, t, w, h);
    };
    // Example: 120, 120, 7800, 405 twips divided by 15 give 8, 8, 520 and 27 pixels.
    row("PushButton3", "Form1", "&Help", 120, 120, 7800, 405);
    row("ListView1", "Form1", "", 120, 630, 7800, 2535);
    row("PushButton1", "Form1", "&Add JBIG File(s)", 120, 3250, 3840, 405);
    row("PushButton4", "Form1", "Add All JBIG File(s) In &Folder", 4080, 3250, 3840, 405);
    row("PushButton6", "Form1", "&Clear List", 120, 3760, 3840, 405);
    row("PushButton7", "Form1", "&Load Sample/Example Files", 4080, 3760, 3840, 405);
    row("Frame1", "Form1", "Output JPG image quality: 85%", 120, 4220, 7800, 885);
    row("Slider1", "Frame1", "", 120, 240, 7560, 540);
    row("Frame2", "Form1", "Save Option", 120, 5145, 7800, 1815);
    row("Option1", "Frame2", "Save results &to this folder:", 240, 300, 3615, 255);
    row("Frame3", "Frame2", "", 480, 510, 6840, 810);
    row("Text1", "Frame3", "", 240, 300, 5670, 345);
    row("PushButton9", "Frame3", "...", 6000, 300, 600, 345);
    row("Option2", "Frame2", "Save results in folder of &original file", 240, 1410, 3615, 255);
    row("PushButton2", "Form1", "&Start Converting", 120, 7080, 7800, 405);
    row("ProgressBar1", "Form1", "", 120, 7605, 7800, 405);
}

void tst_Form1Startup::layoutFollowsTheFormTable() {
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    auto form = makeForm();
    auto* control = form->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), container);
    // The result is rounded, so for instance 2535 twips become 169 pixels and 885 become 59.
    const auto px = [](int t) { return qRound(t / 15.0); };
    QCOMPARE(control->geometry(),
             QRect(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height())));
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), caption);
    } else if (auto* frame = qobject_cast<QGroupBox*>(control)) {
        QCOMPARE(frame->title(), caption);
    }
    // Push buttons use bold Arial at 11.25 points; every other control checked here is bold at 9
    // points; group boxes and radio buttons also have a white background.
    if (qobject_cast<QPushButton*>(control)) {
        QCOMPARE(control->font().family(), QString("Arial"));
        QCOMPARE(control->font().pointSizeF(), 11.25);
        QVERIFY(control->font().bold());
    }
    if (!qobject_cast<QPushButton*>(control)) {
        QCOMPARE(control->font().pointSizeF(), 9.0);
        QVERIFY(control->font().bold());
    }
    if (qobject_cast<QGroupBox*>(control) || qobject_cast<QRadioButton*>(control)) {
        QCOMPARE(control->palette().color(QPalette::Window), QColor(Qt::white));
    }
}

// Walks the focus chain from the list and expects to come back round to it after Help.
void tst_Form1Startup::tabOrder() {
    auto form = makeForm();
    // Top to bottom as the controls stand, from the list, which has the focus first, round to
    // Help at the top.
    const QStringList expected = {"ListView1",   "PushButton1", "PushButton4", "PushButton6",
                                  "PushButton7", "Slider1",     "Option1",     "Text1",
                                  "PushButton9", "Option2",     "PushButton2", "PushButton3",
                                  "ListView1"};
    QCOMPARE(form->focusWidget(), form->ListView1);
    QWidget* widget = form->ListView1;
    for (const QString& name : expected) {
        QCOMPARE(widget->objectName(), name);
        widget = widget->nextInFocusChain();
        // Widgets that take no focus or have no object name, such as the list's inner parts, are
        // skipped, so only named controls are compared.
        while (widget->focusPolicy() == Qt::NoFocus || !widget->objectName().size()) {
            widget = widget->nextInFocusChain();
        }
    }
    QCOMPARE(form->ListView1->toolTip(),
             QString("Drag and drop files here. Double-click item to remove it. Move | line to "
                     "right and out of window to reveal full names."));
}

// An empty file x/o.cjs in the program folder is enough to switch the window, the frame and the
// option to the application's button colour; without it they stay white.
void tst_Form1Startup::skinFileTurnsBackgroundsToButtonFace() {
    auto plain = makeForm();
    QCOMPARE(plain->palette().color(QPalette::Window), QColor(Qt::white));
    QDir(m_programFolder.path()).mkpath("x");
    QFile skin(m_programFolder.filePath("x/o.cjs"));
    QVERIFY(skin.open(QIODevice::WriteOnly));
    skin.close();
    auto skinned = makeForm();
    const QColor face = QApplication::palette().color(QPalette::Button);
    QCOMPARE(skinned->palette().color(QPalette::Window), face);
    QCOMPARE(skinned->Frame2->palette().color(QPalette::Window), face);
    QCOMPARE(skinned->Option1->palette().color(QPalette::Window), face);
}

void tst_Form1Startup::handCursor_data() {
    QTest::addColumn<QByteArray>("file");  // empty: no file
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("reported");
    // A 2x2 cursor with its hot spot at (1, 0).
    QByteArray cur;
    QDataStream out(&cur, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(2) << quint16(1);
    out << quint8(2) << quint8(2) << quint8(0) << quint8(0) << quint16(1) << quint16(0)
        << quint32(40 + 8 + 8 + 8) << quint32(22);
    out << quint32(40) << qint32(2) << qint32(4) << quint16(1) << quint16(1) << quint32(0)
        << quint32(0) << qint32(0) << qint32(0) << quint32(2) << quint32(0);
    out << quint32(0x000000) << quint32(0xffffff);      // palette
    out << quint32(0x40000000) << quint32(0x80000000);  // XOR rows, padded to 4 bytes
    out << quint32(0) << quint32(0);                    // AND mask
    // No file means no hand cursor and no report; the cursor file loads; bytes that are not a
    // picture give a report at step 104.
    QTest::newRow("no file") << QByteArray() << false << false;
    QTest::newRow("cursor file") << cur << true << false;
    QTest::newRow("not a picture") << QByteArray("garbage bytes here") << false << true;
}

void tst_Form1Startup::handCursor() {
    QFETCH(QByteArray, file);
    QFETCH(bool, loaded);
    QFETCH(bool, reported);
    // The cursor file is written only for rows with bytes, so the first row tests a missing file.
    if (!file.isEmpty()) {
        QFile cursor(m_programFolder.filePath("HAND-M.CUR"));
        QVERIFY(cursor.open(QIODevice::WriteOnly));
        cursor.write(file);
    }
    auto form = makeForm();
    QCOMPARE(form->hasHandCursor(), loaded);
    QCOMPARE(m_dialogs.messages().size(), reported ? 1 : 0);
    if (reported) {
        QVERIFY(m_dialogs.messages()[0].text.contains("Form_Load at line 104"));
    }
    // Asking for the hand pointer is always recorded, but without a loaded cursor the shape shown
    // stays the arrow.
    form->setPointer(WindowPointer::Hand);
    QCOMPARE(form->pointer(), WindowPointer::Hand);
    if (loaded) {
        QCOMPARE(form->cursor().hotSpot(), QPoint(1, 0));
    } else {
        QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    }
}

// Each form is built and dropped at once, because the draw and any opening happen during
// construction. Draws of 8, 1 and 100 open nothing, and only 7 opens the address.
void tst_Form1Startup::makerSiteOpensOnlyOnSeven() {
    Form1Seams maker;
    maker.makerSite = QString("https://maker.example.org/");
    makeForm(8, maker);
    makeForm(1, maker);
    makeForm(100, maker);
    QVERIFY(m_dialogs.openedUrls.isEmpty());
    makeForm(7, maker);
    QCOMPARE(m_dialogs.openedUrls, QList<QUrl>({QUrl("https://maker.example.org/")}));
    // Without an address (the build's default) no draw ever opens anything.
    Form1Seams none;
    none.makerSite = QString();
    m_dialogs.openedUrls.clear();
    makeForm(7, none);
    QVERIFY(m_dialogs.openedUrls.isEmpty());
    // The real draw stays within 1 to 100.
    for (int i = 0; i < 1000; ++i) {
        const int draw = DrawPercent();
        QVERIFY(draw >= 1 && draw <= 100);
    }
}

void tst_Form1Startup::help_data() {
    QTest::addColumn<QString>("viewer");
    QTest::newRow("no viewer address: no link") << "";
    QTest::newRow("a viewer address: named with its link") << "https://viewer.example.org/";
}

void tst_Form1Startup::help() {
    QFETCH(QString, viewer);
    Form1Seams seams;
    seams.viewerAddress = viewer;
    auto form = makeForm(50, seams);
    QTest::mouseClick(form->PushButton3, Qt::LeftButton);
    const auto shown = m_dialogs.messages();
    QCOMPARE(shown.size(), 1);
    const QString text = shown[0].text;
    QVERIFY(text.startsWith("How to use Ostrevine\n\n"));
    // Every listed fragment must appear in the help text; the version string is pasted in at build
    // time.
    for (const char* part : {"\"Start Converting\"", "Esc stops the run", "replace",
                             "\n\nAbout\n\nOstrevine " OSTREVINE_VERSION, "AGPL-3.0-or-later",
                             "Qt ", "our own JBIG1 and JBIG2 decoders", "libjpeg-turbo"}) {
        QVERIFY2(text.contains(part), part);
    }
    // The paragraph about the viewer, and the viewer's name, appear only when a viewer address is
    // set.
    const QString link = "You can use 'Glassmere' software to view JBIG files.\n\n" + viewer;
    QCOMPARE(text.contains(link), !viewer.isEmpty());
    QCOMPARE(text.contains("Glassmere"), !viewer.isEmpty());
    QCOMPARE(shown[0].caption, QString("Ostrevine"));
    QCOMPARE(shown[0].icon, MessageIcon::None);
}

// Checks focusable controls plus the progress bar. Hidden controls, parentless ones and children
// of scroll areas are left out.
void tst_Form1Startup::everyControlHasAnAccessibleName() {
    auto form = makeForm();
    for (QWidget* control : form->findChildren<QWidget*>()) {
        if (control->focusPolicy() == Qt::NoFocus && !qobject_cast<QProgressBar*>(control)) {
            continue;
        }
        if (!control->isVisibleTo(form.get()) || control->parentWidget() == nullptr ||
            qobject_cast<QAbstractScrollArea*>(control->parentWidget())) {
            continue;  // the list's own viewport and scroll bars
        }
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible != nullptr);
        QVERIFY2(!accessible->text(QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(control->objectName()));
    }
    // The "..." button gets a spoken name of its own, since its caption says nothing.
    QCOMPARE(QAccessible::queryAccessibleInterface(form->PushButton9)->text(QAccessible::Name),
             QString("Choose the output folder"));
}

// Return and Enter each press the focused Help button, and each press shows one message.
void tst_Form1Startup::enterPressesTheFocusedButton() {
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        m_dialogs.clear();
        form->PushButton3->setFocus();
        QTest::keyClick(form->PushButton3, key);
        QCOMPARE(m_dialogs.messages().size(), 1);
    }
}

void tst_Form1Startup::defaultOutputFolder_data() {
    QTest::addColumn<QStringList>("folders");  // made in the home folder
    QTest::addColumn<QString>("expected");
    QTest::newRow("the desktop when it exists") << QStringList{"Desktop", "Pictures"} << "Desktop/";
    QTest::newRow("no desktop: the pictures folder") << QStringList{"Pictures"} << "Pictures/";
    QTest::newRow("neither: the home folder") << QStringList{} << "";
}

void tst_Form1Startup::defaultOutputFolder() {
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QTemporaryDir home;
    for (const QString& folder : folders) {
        QVERIFY(QDir(home.path()).mkdir(folder));
    }
    // HOME is changed only while the form is built and is restored before the checks. Desktop is
    // preferred over Pictures; with neither, the home folder followed by "/" is used.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    auto form = makeForm();
    qputenv("HOME", savedHome);
    QCOMPARE(form->Text1->text(), home.path() + "/" + expected);
    // A stored folder is kept, even a missing one; the run then names it.
    store().save("Text1", home.path() + "/gone/");
    form = makeForm();
    JobList::Append(form->ListView1, "/in/a.jbg");
    m_dialogs.clear();
    // With one job listed and a missing folder, the run stops at the folder check and shows only
    // that message.
    form->PushButton2_Click();  // ends at the folder check, at once
    QCOMPARE(m_dialogs.messageTexts(),
             QStringList{"Folder does not exist. Please select another folder.\n\n" + home.path() +
                         "/gone/"});
}

// Each edit is saved as it happens. Clearing the box stores an empty value rather than removing
// the key, so the "absent" default is not returned.
void tst_Form1Startup::changesAreStoredAtOnce() {
    auto form = makeForm();
    form->Text1->clear();
    QTest::keyClicks(form->Text1, "/o");
    QCOMPARE(store().text("Text1"), QString("/o"));
    form->Text1->clear();
    QCOMPARE(store().text("Text1", "absent"), QString());
    form->Slider1->setValue(100);
    QCOMPARE(form->Frame1->title(), QString("Output JPG image quality: 100%"));
    QCOMPARE(store().text("Slider1"), QString("100"));
    form->Option2->click();
    QCOMPARE(store().text("Option1"), QString("False"));
    QCOMPARE(store().text("Option2"), QString("True"));
    QVERIFY(!form->Frame3->isEnabled());
    form->Option1->click();
    QCOMPARE(store().text("Option1"), QString("True"));
    QCOMPARE(store().text("Option2"), QString("False"));
    QVERIFY(form->Frame3->isEnabled());
}

void tst_Form1Startup::damagedSettingsFile_data() {
    // Each row damages the settings file in its folder; what it returns keeps the damage in
    // place until the window has started.
    QTest::addColumn<SettingsDamage>("damage");
    QTest::addColumn<int>("quality");           // what the slider shows
    QTest::addColumn<QString>("failedAction");  // what every report says of the file
    // A fixed pattern of 4096 bytes that is not valid settings text.
    QTest::newRow("binary garbage") << SettingsDamage([](const QString& file) {
        QByteArray bytes;
        for (int i = 0; i < 4096; ++i) {
            bytes.append(static_cast<char>((i * 7919) % 256));
        }
        QFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(bytes);
        }
        return std::shared_ptr<ReadOnlyFolder>();
    }) << 85 << "";
    // A folder stands where the file should be, so it cannot be opened as a file.
    QTest::newRow("unreadable: a folder in its place") << SettingsDamage([](const QString& file) {
        QDir().mkpath(file + "/inner");
        return std::shared_ptr<ReadOnlyFolder>();
    }) << 85 << "";
    // Opening a FIFO for reading waits for a writer that never comes.
    QTest::newRow("a FIFO in its place") << SettingsDamage([](const QString& file) {
        ::mkfifo(QFile::encodeName(file).constData(), 0600);
        return std::shared_ptr<ReadOnlyFolder>();
    }) << 85 << "";
    // Parsing it made the window wait 40 seconds and take 1.5 GB.
    QTest::newRow("400 MB, sparse") << SettingsDamage([](const QString& file) {
        QFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            out.write("[Ostrevine]\nSlider1=40\n");
            out.resize(qint64{400} << 20);
        }
        return std::shared_ptr<ReadOnlyFolder>();
    }) << 85 << "";
    // The value is saved while the folder can still be written; after that, reads give 40 but
    // every write fails, so the reports say "written".
    QTest::newRow("read-only, with a stored quality") << SettingsDamage([](const QString& file) {
        SettingsStore(file).save("Slider1", "40");
        return std::make_shared<ReadOnlyFolder>(QFileInfo(file).path());
    }) << 40 << "written";
}

void tst_Form1Startup::damagedSettingsFile() {
    QFETCH(SettingsDamage, damage);
    QFETCH(int, quality);
    QFETCH(QString, failedAction);
    const QString file = m_dir.filePath("Velmorant.conf");
    // The returned guard keeps the folder read-only until reset; the other rows return none.
    auto readOnly = damage(file);
    QVERIFY2(!readOnly || readOnly->active(), "cannot make a folder read-only");
    auto form = makeForm();
    const QStringList messages = m_dialogs.messageTexts();
    // Making the folder writable again first lets the damaged file be removed. Both a folder
    // removal and a file removal are done, because the damage may be either.
    readOnly.reset();
    QDir(file).removeRecursively();
    QFile::remove(file);
    // The window starts; each failed read or write of the file is an error report that names
    // it, and a read-only file still gives its stored values.
    QVERIFY(!messages.isEmpty());
    for (const QString& message : messages) {
        // Rows with an empty action accept whatever follows "cannot be ", so both read and write
        // failures pass there.
        QVERIFY2(message.startsWith("The settings file " + file + " cannot be " + failedAction) &&
                     message.contains("\nin Ostrevine2021/08/31.Form1."),
                 qPrintable(message));
    }
    QCOMPARE(form->Slider1->value(), quality);
    QCOMPARE(form->Frame1->title(), QString("Output JPG image quality: %1%").arg(quality));
    // The first option is still checked, so start-up went on past every failed read or write.
    QVERIFY(form->Option1->isChecked());
}

QTEST_MAIN(tst_Form1Startup)
#include "tst_form1_startup.moc"
