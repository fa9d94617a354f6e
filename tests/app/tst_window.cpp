// SPDX-License-Identifier: AGPL-3.0-or-later
// The window as a person meets it: themes, the closing message on a small screen, the list's
// long paths and tooltips, and the command line.
#include "app/form1.h"
#include "app/progressbar.h"
#include "app/runreportdialog.h"
#include "convert/conversionrun.h"
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"
#include "tests/support/tree.h"

#include <QElapsedTimer>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QtTest>

namespace {

// Builds a palette whose window, button and text roles come from the given colours, for the active
// and inactive groups.
QPalette themePalette(const QColor& window, const QColor& text, const QColor& base,
                      const QColor& baseText) {
    // Built from one colour, the palette takes its other roles and shades from it; the roles below
    // then override some of them.
    QPalette palette(window);  // derives the shades the style needs
    // Only active and inactive colours are set; the disabled group keeps the shades derived from
    // the window colour.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Text, baseText);
    }
    return palette;
}

// The value and text a bar showed each time it was painted.
class PaintedBar : public QObject {
public:
    // Watches the bar through an event filter, so nothing in the bar changes.
    explicit PaintedBar(ProgressBar& bar) : m_bar(bar) { bar.installEventFilter(this); }
    QList<std::pair<int, QString>> painted;

protected:
    // Records the bar's state each time a paint reaches it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_bar && event->type() == QEvent::Paint) {
            // Reads the base class's whole-number value, which is what the widget paints, together
            // with the text being shown.
            painted.append({m_bar.QProgressBar::value(), m_bar.format()});
        }
        // Returning false lets the paint go on to the bar.
        return false;
    }

private:
    ProgressBar& m_bar;
};

}  // namespace

class tst_Window : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void textReadsInEveryTheme_data();
    void textReadsInEveryTheme();
    void closingMessageFitsTheScreen();
    void closingMessageButtons();
    void longPathsKeepBothEndsAndTellTheWholePath();
    void theBarShowsTheLastOfManyChanges();
    void commandLineWithoutADisplay_data();
    void commandLineWithoutADisplay();
    void filesFromTheCommandLine_data();
    void filesFromTheCommandLine();
};

// Each test function ends with the standard palette, so a theme set in one row does not carry into
// the next.
void tst_Window::cleanup() {
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void tst_Window::textReadsInEveryTheme_data() {
    QTest::addColumn<QPalette>("theme");
    // True when the window background must stay exactly white in that theme.
    QTest::addColumn<bool>("white");  // the design-time white stays
    QTest::newRow("light") << QApplication::style()->standardPalette() << true;
    // The colours of a common dark scheme: light text on dark grey.
    QTest::newRow("dark") << themePalette(QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1),
                                          QColor(0x23, 0x26, 0x29), QColor(0xef, 0xf0, 0xf1))
                          << false;
    QTest::newRow("high contrast, yellow on black")
        << themePalette(Qt::black, Qt::yellow, Qt::black, Qt::white) << false;
    QTest::newRow("high contrast, black on white")
        << themePalette(Qt::white, Qt::black, Qt::white, Qt::black) << true;
}

// Every caption sits on a background of the same theme as its text, also when the theme
// changes while the window is open.
void tst_Window::textReadsInEveryTheme() {
    // Each row is checked twice: once with the theme set before the window opens, and once with it
    // changed while the window is open.
    QFETCH(QPalette, theme);
    QFETCH(bool, white);
    for (const bool changedWhileOpen : {false, true}) {
        FormFixture fixture;
        if (!changedWhileOpen) {
            QApplication::setPalette(theme);
        }
        Form1& form = fixture.start();
        if (changedWhileOpen) {
            QApplication::setPalette(theme);
            // Lets the palette change reach the open window's widgets before they are checked.
            QCoreApplication::processEvents();
        }
        // The form itself and each widget that shows a caption on the window background.
        const QList<QWidget*> captions = {&form,       form.Frame1,  form.Frame2,
                                          form.Frame3, form.Option1, form.Option2};
        for (QWidget* widget : captions) {
            const QPalette p = widget->palette();
            // A ratio of at least 4.5 between text and background colours; the failure message
            // names the widget, both colours and the ratio.
            const double contrast =
                ContrastRatio(p.color(QPalette::WindowText), p.color(QPalette::Window));
            QVERIFY2(contrast >= 4.5,
                     qPrintable(QString("%1: %2 on %3, contrast %4")
                                    .arg(widget->objectName(), p.color(QPalette::WindowText).name(),
                                         p.color(QPalette::Window).name())
                                    .arg(contrast)));
            // A white background stays only in the themes whose row says so.
            QCOMPARE(p.color(QPalette::Window) == QColor(Qt::white), white);
        }
        // The text box and the list draw text on their base colour, so that pair is checked
        // instead.
        for (QWidget* box : QList<QWidget*>{form.Text1, form.ListView1}) {
            const QPalette p = box->palette();
            QVERIFY(ContrastRatio(p.color(QPalette::Text), p.color(QPalette::Base)) >= 4.5);
        }
        // Reset before the second pass so that it starts from the standard palette again.
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
}

void tst_Window::closingMessageFitsTheScreen() {
    // 2 000 failures under a long folder, each with its own long reason.
    const QString deep = "/home/user/" + QString("a long folder of scanned pages/").repeated(10);
    // The summary holds 2000 failed results, so both the text and the details are far larger than
    // a screen.
    RunSummary summary;
    for (int i = 1; i <= 2000; ++i) {
        const QString input = deep + QString("page %1.jbg").arg(i);
        // Odd numbers get the short reason, even numbers the long one that repeats the long
        // folder.
        summary.results.append({i,
                                input,
                                deep + QString("page %1.jpg").arg(i),
                                false,
                                i % 2 ? QString("output exists, not replaced")
                                      : "cannot write the output file " + deep +
                                            QString("page %1.jpg: the disk is full").arg(i),
                                false,
                                {},
                                0});
    }
    // The closing report is built from the summary in the same way as after a run.
    const ClosingReport report = ClosingReportFor(summary);
    RunReportDialog box(nullptr, report.text, report.details, "Ostrevine", true);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QRect screen = box.screen()->availableGeometry();
    // Shows, hides and shows the details again; the dialog must fit the free part of the screen
    // each time, including after the details are hidden again.
    for (const bool details : {false, true, false}) {
        box.showDetails(details);
        QCoreApplication::processEvents();
        QVERIFY2(screen.contains(box.frameGeometry()),
                 qPrintable(QString("%1x%2 on %3x%4")
                                .arg(box.frameGeometry().width())
                                .arg(box.frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));
        // The OK button stays within the dialog, so it can be reached.
        QVERIFY(box.rect().contains(box.okButton()->geometry()));
        QCOMPARE(box.detailsArea()->isVisible(), details);
    }
    // Every file is in the details, which can be selected and copied.
    QCOMPARE(box.detailsArea()->blockCount(), 2000 + 1);
    QVERIFY(box.detailsArea()->isReadOnly());
    QVERIFY(box.detailsArea()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // The main message stays short however many files failed; the long list goes into the details.
    QVERIFY(box.textLabel()->text().count('\n') < 12);
}

void tst_Window::closingMessageButtons() {
    // OK is the default; Esc closes as OK does; the folder button answers with OpenFolder.
    RunReportDialog plain(nullptr, "Done.", "", "Ostrevine", false);
    // With no details and the last argument false, neither the details button nor the folder
    // button is offered.
    QVERIFY(!plain.detailsButton()->isVisibleTo(&plain));
    QVERIFY(!plain.openFolderButton()->isVisibleTo(&plain));
    QVERIFY(plain.okButton()->isDefault());

    RunReportDialog box(nullptr, "Done.", "converted: /in/a.jbg -> /out/a.jpg\n", "Ostrevine",
                        true);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Escape gives the rejected result.
    QTest::keyClick(&box, Qt::Key_Escape);
    QCOMPARE(box.result(), int(QDialog::Rejected));
    box.show();
    QTest::mouseClick(box.openFolderButton(), Qt::LeftButton);
    // Clicking the folder button ends the dialog with its own result, OpenFolder.
    QCOMPARE(box.result(), RunReportDialog::OpenFolder);
}

// A run of small files changes the bar hundreds of times a second: it shows a few of the changes,
// and always the last, a long name shortened in the middle to one line.
void tst_Window::theBarShowsTheLastOfManyChanges() {
    // 300 pixels is far narrower than the long text set below, so the text must be shortened.
    ProgressBar bar;
    bar.resize(300, 20);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QStringList shown;
    // Records the text at every change of the widget's value, which is how often the changes are
    // counted.
    connect(&bar, &QProgressBar::valueChanged, this, [&] { shown << bar.format(); });
    // Made after the bar is exposed, so it records the paints that follow.
    PaintedBar paints(bar);
    const QString longName = "a very long name of a scanned letter " + QString("x").repeated(200);
    QElapsedTimer clock;
    clock.start();
    // Five hundred updates as fast as the loop runs; i / 5.0 runs from 0.2 up to 100.
    for (int i = 1; i <= 500; ++i) {
        bar.setText(QString("Converting %1 of 500: %2 %1.jbg").arg(i).arg(longName));
        // Each value is a fraction of a percent; only every fifth one is a whole number.
        bar.setValue(i / 5.0);
    }
    // How long the burst took bounds how many changes may be shown.
    const qint64 burst = clock.elapsed();
    // What the run asks for is there at once; the widget follows within the interval.
    QCOMPARE(bar.value(), 100.0);
    // The widget's own whole-number value reaches 100 later, so the test waits for it.
    QTRY_COMPARE(bar.QProgressBar::value(), 100);
    QVERIFY2(bar.format().startsWith("Converting 500 of 500: a very"), qPrintable(bar.format()));
    QVERIFY2(bar.format().endsWith("500.jbg") && bar.format().contains(QChar(0x2026)),
             qPrintable(bar.format()));
    QVERIFY(bar.fontMetrics().horizontalAdvance(bar.format()) < bar.width());
    // At most one change per show interval during the burst, plus two. For example, a burst of 250
    // ms with an interval of 50 ms allows 2 + 5 = 7 changes.
    QVERIFY2(shown.size() <= 2 + burst / ProgressBar::kShowInterval.count(),
             qPrintable(QString::number(shown.size())));
    // What is on the screen in the end is the last value with the last text.
    QTRY_VERIFY(!paints.painted.isEmpty() && paints.painted.last().first == 100);
    QCOMPARE(paints.painted.last().second, bar.format());
}

// The list shows long paths shortened in the middle, so rows of one folder still differ, and a
// tooltip gives the whole path.
void tst_Window::longPathsKeepBothEndsAndTellTheWholePath() {
    FormFixture fixture;
    Form1& form = fixture.start();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Two files of one deep folder, far wider than the column.
    const QString folder = "/srv/" + QString("archive of the county records/").repeated(6);
    JobList::Append(form.ListView1, folder + "letter 1.jbg");
    JobList::Append(form.ListView1, folder + "letter 2.jbg");
    form.ListView1->jobs()->announce();
    QCoreApplication::processEvents();
    // The rows are drawn on the viewport, so it is both the picture grabbed and the widget the
    // help events are sent to.
    QWidget* viewport = form.ListView1->viewport();
    const QImage shown = viewport->grab().toImage();
    const QRect first = form.ListView1->visualRect(form.ListView1->model()->index(0, 0));
    const QRect second = form.ListView1->visualRect(form.ListView1->model()->index(1, 0));
    QVERIFY(first.isValid() && second.isValid());
    // Cuts one row out of the grabbed picture. The row's rectangle is in logical pixels and is
    // scaled by the device pixel ratio to match the image.
    const auto rowImage = [&](const QRect& row) {
        return shown.copy(
            QRect(row.topLeft() * shown.devicePixelRatio(), row.size() * shown.devicePixelRatio()));
    };
    // Both paths share a long start; the rows can only look different if the end of each name
    // stays visible.
    QVERIFY2(rowImage(first) != rowImage(second), "both rows look the same");

    // The entry's own tooltip: the whole path; below the entries, the list's own.
    QHelpEvent onEntry(QEvent::ToolTip, first.center(), viewport->mapToGlobal(first.center()));
    // A help event at the centre of the first row asks for that row's tooltip.
    QCoreApplication::sendEvent(viewport, &onEntry);
    QTRY_COMPARE(QToolTip::text(), folder + "letter 1.jbg\nNot converted yet");
    QToolTip::hideText();
    // A point five pixels above the bottom of the viewport, below both rows, where the list's own
    // tooltip applies.
    const QPoint below(10, viewport->height() - 5);
    QHelpEvent onList(QEvent::ToolTip, below, viewport->mapToGlobal(below));
    QCoreApplication::sendEvent(viewport, &onList);
    QTRY_VERIFY(QToolTip::text().startsWith("Drag and drop files here."));
    QToolTip::hideText();
}

void tst_Window::commandLineWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform");  // empty: no display at all
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");  // the start of standard output or error
    QTest::newRow("--help") << QStringList{"--help"} << "" << 0 << "Usage: ostrevine";
    QTest::newRow("-h after a file") << QStringList{"a.jbg", "-h"} << "" << 0 << "Usage: ostrevine";
    QTest::newRow("--version") << QStringList{"--version"} << "" << 0
                               << "Ostrevine " OSTREVINE_VERSION;
    QTest::newRow("an unknown option is refused") << QStringList{"--frobnicate"} << "offscreen" << 2
                                                  << "ostrevine: unknown option --frobnicate";
}

void tst_Window::commandLineWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    // The program is looked for in the folder named by the environment variable; without a built
    // program the test is skipped.
    const QString program = qEnvironmentVariable("OSTREVINE_BIN_DIR") + "/ostrevine";
    if (!QFileInfo(program).isExecutable()) {
        QSKIP("the window program is not built");
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With these removed, the program has no display to use, so help and version must work without
    // opening one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    // Only the unknown-option row sets a platform, the offscreen one.
    if (!platform.isEmpty()) {
        environment.insert("QT_QPA_PLATFORM", platform);
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // A zero exit is checked on standard output, any other on standard error; only the start is
    // compared.
    const QString said = QString::fromUtf8(exitCode == 0 ? process.readAllStandardOutput()
                                                         : process.readAllStandardError());
    QVERIFY2(said.startsWith(output), qPrintable(said));
}

void tst_Window::filesFromTheCommandLine_data() {
    QTest::addColumn<QString>("extension");  // the folder button's setting; "" none stored
    QTest::addColumn<QStringList>("fromTree");
    const QStringList jbig = {"tree/a.jbg", "tree/sub/b.jb2"};
    // No extension setting is saved, so the default JBIG extensions choose the tree's files.
    QTest::newRow("the JBIG extensions by default") << QString() << jbig;
    QTest::newRow("the extensions last scanned for") << "txt" << QStringList{"tree/notes.txt"};
    QTest::newRow("all files") << "*"
                               << QStringList{"tree/a.jbg", "tree/c.jpg", "tree/notes.txt",
                                              "tree/sub/b.jb2"};
    // A setting of only blanks and a separator holds no extension, and the default applies.
    QTest::newRow("a setting without extensions: the default") << " ; " << jbig;
}

void tst_Window::filesFromTheCommandLine() {
    QFETCH(QString, extension);
    QFETCH(QStringList, fromTree);
    // The tree holds a file to name directly, plus files of several extensions, one of them in a
    // sub-folder.
    QTemporaryDir base;
    QVERIFY(MakeTree(base.path(), {"in/one.jbg", "tree/a.jbg", "tree/sub/b.jb2", "tree/c.jpg",
                                   "tree/notes.txt"}));
    FormFixture fixture;
    // The setting is saved before start, so it is there when the form opens.
    if (!extension.isEmpty()) {
        fixture.store().save("Extension", extension);
    }
    Form1& form = fixture.start();
    // The current folder is kept, to be restored after the arguments are taken.
    const QString here = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base.path() + "/in"));
    // A relative file, a folder with its sub-folders, a file that is not there (the run will
    // say so; nothing is dropped silently).
    form.addStartFiles({"one.jbg", base.path() + "/tree", "../in/./missing.jbg"});
    // The current folder is restored before waiting, so it only has to be right while the
    // arguments are added.
    QDir::setCurrent(here);
    QVERIFY(ListWorkDone(form));
    // The expected order follows the arguments: the relative file made absolute, then the folder's
    // files, then the missing file.
    QStringList expected = {base.path() + "/in/one.jbg"};
    for (const QString& file : fromTree) {
        expected.append(base.path() + "/" + file);
    }
    // "../in/./missing.jbg", taken from base/in, becomes base/in/missing.jbg; it is listed
    // although it does not exist.
    expected.append(base.path() + "/in/missing.jbg");
    QCOMPARE(form.ListView1->jobs()->entries(), expected);
}

QTEST_MAIN(tst_Window)
#include "tst_window.moc"
