// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/form1.h"

#include "app/apptitle.h"
#include "app/pointerfeedback.h"
#include "app/previewwindow.h"
#include "app/progressbar.h"
#include "app/startup.h"
#include "convert/conversionrun.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "core/pathutils.h"
#include "joblist/folderscan.h"
#include "joblist/joblist.h"
#include "joblist/listdrop.h"
#include "joblist/listediting.h"
#include "joblist/samplefiles.h"
#include "joblist/scanworker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSlider>
#include <QWindow>
#include <QtEndian>

#include <QAccessible>
#include <QKeyEvent>
#include <QShortcut>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// Starting slider value and the fallback Form_Load uses when no Slider1 setting is stored;
// kQualityMin and kQualityMax bound both the slider and an accepted stored value.
constexpr int kQualityDefault = 85;
constexpr int kQualityMin = 1;
constexpr int kQualityMax = 100;
// Width given to the list's only column in Form_Load, in the same units that place() and
// fitToHeight pass through Form1::px.
constexpr int kListColumnTwips = 7000;
// Designed list height; fitToHeight takes height away from the list only, never below
// kMinListHeight, and gives it back when more room appears.
constexpr int kListHeightTwips = 2535;
// Room for the title bar before the window manager says how tall it is.
constexpr int kTitleBarAllowance = 32;

// Requests the family by name; callers pass fractional sizes, 9 points for the window and list and
// 11.25 for buttons.
QFont arialBold(double points) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Coordinates are relative to the control's parent, so Slider1 at 120, 240 sits inside Frame1, not
// the window; all four values go through Form1::px.
void place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(Form1::px(left), Form1::px(top), Form1::px(width), Form1::px(height));
}

// Frames filled with their own background colour: the default style lays a grey wash over a
// frame's inside, which would show the option buttons' white as patches.
class PlainFrameStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // Only the group-box frame is redrawn; every other primitive keeps the base style's look.
        if (element != PE_FrameGroupBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The caption stands above the frame's line, as the default style draws it.
        const auto* frame = qobject_cast<const QGroupBox*>(widget);
        // A captioned frame starts one text line lower; Frame3 has no caption, so its box starts
        // at the very top.
        const int top = frame && !frame->title().isEmpty() ? option->fontMetrics.height() : 0;
        // Trimming one pixel right and bottom keeps drawRect's outline, which reaches one pixel
        // past the rectangle's width and height, inside option->rect.
        const QRect box = option->rect.adjusted(0, top, -1, -1);
        // Saved and restored so the pen set here does not carry into whatever the style paints
        // next with the same painter.
        painter->save();
        painter->fillRect(box, option->palette.window());
        painter->setPen(option->palette.mid().color());
        painter->drawRect(box);
        painter->restore();
    }
};

// Buttons show the keyboard focus with a frame in the theme's highlight colour, plainer to see
// than the default style's thin outline.
class FocusFrameStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // The base style paints the button first; the focus frame then lies on top of it, inset
        // three pixels on each side with a two-pixel pen.
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton && (option->state & State_HasFocus) != 0) {
            painter->save();
            // Antialiasing off keeps the two-pixel lines sharp rather than blurred across pixel
            // edges.
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setPen(QPen(option->palette.color(QPalette::Highlight), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option->rect.adjusted(3, 3, -3, -3));
            painter->restore();
        }
    }
};

double relativeLuminance(const QColor& colour) {
    const auto channel = [](double c) {
        // Each 0..1 channel is linearised, then weighted; white gives 1.0 and black 0.0, since
        // channel(1) is 1 and the three weights add to 1.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(static_cast<double>(rgb.redF())) +
           0.7152 * channel(static_cast<double>(rgb.greenF())) +
           0.0722 * channel(static_cast<double>(rgb.blueF()));
}

// Text and the background it is drawn on, in every colour group; 4.5 is the usual minimum for
// text of this size.
constexpr double kReadableContrast = 4.5;

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The order of the two colours does not matter; the result runs from 1 for equal colours to 21
    // for black on white, (1 + 0.05) / (0 + 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool WhiteSuitsTheme(const QPalette& theme) {
    // Only the active text colour is checked: black text on white scores 21 and passes, while the
    // light text of a dark theme scores near 1 and fails, so the theme's window colour is kept.
    return ContrastRatio(theme.color(QPalette::Active, QPalette::WindowText), Qt::white) >=
           kReadableContrast;
}

void SetOptionValue(QRadioButton* option, bool selected) {
    // Returning early when nothing changes also ends the recursion through the siblings below.
    if (option->isChecked() == selected) {
        return;
    }
    // An auto-exclusive button refuses to be unchecked; a program assignment may do it.
    const bool exclusive = option->autoExclusive();
    // With exclusivity off, setChecked(true) no longer unchecks the siblings either, which is why
    // the loop below does it by hand.
    option->setAutoExclusive(false);
    option->setChecked(selected);
    option->setAutoExclusive(exclusive);
    if (selected) {
        // Direct children of the same parent only, so controls inside Frame3 are untouched; the
        // option must have a parent widget.
        for (auto* sibling : option->parentWidget()->findChildren<QRadioButton*>(
                 QString(), Qt::FindDirectChildrenOnly)) {
            if (sibling != option && sibling->autoExclusive()) {
                // The recursive call only unchecks, so it never comes back into this branch.
                SetOptionValue(sibling, false);
            }
        }
    }
}

// Each seam left empty falls back to the real value: the program's own folder, DrawPercent, the
// built-in addresses, LoadToolResource and the live cursor position.
Form1::Form1(Dialogs& dialogs, SettingsStore settings, Form1Seams seams, QWidget* parent)
    : QWidget(parent),
      m_dialogs(dialogs),
      m_settings(std::move(settings)),
      m_programFolder(seams.programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                    : seams.programFolder),
      m_drawPercent(seams.drawPercent ? seams.drawPercent : std::function<int()>(DrawPercent)),
      m_makerSite(seams.makerSite.value_or(QLatin1String(kMakerSiteAddress))),
      m_viewerAddress(seams.viewerAddress.value_or(QLatin1String(kViewerAddress))),
      m_tools(Main::EmbeddedTools(seams.loadTool ? seams.loadTool
                                                 : Main::ToolLoader(Main::LoadToolResource))) {
    // Must run first: the steps after it use the controls it creates, such as ListView1 and the
    // option buttons.
    createControls();
    nameControls();
    applyBackgrounds();
    m_pointerFeedback = new PointerFeedback(*this);
    m_listEditing = new ListEditing(
        ListView1,
        {m_programFolder, [this] { return isBusy(); }, [this] { setPointer(Pointer::Default); },
         seams.cursorPos ? seams.cursorPos
                         : std::function<QPoint()>([] { return QCursor::pos(); })});
    createListActions();
    // Connected before Form_Load, so a stored value it loads into Text1, Slider1 or an option,
    // when it differs from the control's current value, emits a signal that reaches the change
    // handlers.
    connectEvents();
    Form_Load();
    fitToScreen();
    ListView1->setFocus();
}

Form1::~Form1() {
    // Scans on workers end while the flag they look at still exists; a run under way ends
    // (its converters killed) while what it reports to still exists.
    m_closing.cancel();
    // Deleted here because members such as m_closing are destroyed after this body but before
    // QWidget's destructor would delete the children.
    qDeleteAll(findChildren<ScanWorker*>());
    // The window owns m_run and deletes it itself; delete on a null m_run does nothing.
    delete m_run;
    // The event filters read the window; they go before its controls do.
    delete m_listEditing;
    delete m_pointerFeedback;
}

void Form1::createControls() {
    setObjectName(QStringLiteral("Form1"));
    // The user cannot resize the window; fitToHeight later shortens this fixed height when the
    // screen is too small.
    setFixedSize(kClientWidth, kClientHeight);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    setFont(arialBold(9));
    setAutoFillBackground(true);

    auto* focusStyle = new FocusFrameStyle;
    // setStyle takes no ownership, so the window owns the one style shared by all buttons and
    // deletes it with itself.
    focusStyle->setParent(this);
    const auto button = [focusStyle](QPushButton*& slot, const char* name, const QString& caption,
                                     QWidget* container) {
        // The slot is a reference to the member pointer, so the helper assigns PushButton1 and the
        // rest directly.
        slot = new QPushButton(caption, container);
        slot->setObjectName(QLatin1String(name));
        slot->setFont(arialBold(11.25));
        slot->setStyle(focusStyle);
    };
    auto* frameStyle = new PlainFrameStyle;
    frameStyle->setParent(this);
    const auto frame = [frameStyle](QGroupBox*& slot, const char* name, const QString& caption,
                                    QWidget* container) {
        slot = new QGroupBox(caption, container);
        slot->setStyle(frameStyle);
        slot->setObjectName(QLatin1String(name));
        // The filled background lets the Window colour from applyBackgrounds show inside the frame
        // that PlainFrameStyle paints.
        slot->setAutoFillBackground(true);
    };
    const auto option = [](QRadioButton*& slot, const char* name, const QString& caption,
                           QWidget* container) {
        slot = new QRadioButton(caption, container);
        slot->setObjectName(QLatin1String(name));
        // A button fills with its button colour unless told to use the window's.
        slot->setBackgroundRole(QPalette::Window);
        slot->setAutoFillBackground(true);
    };

    button(PushButton3, "PushButton3", QStringLiteral("&Help"), this);
    place(PushButton3, 120, 120, 7800, 405);

    ListView1 = new JobListView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setFont(arialBold(9));
    ListView1->setAcceptDrops(true);
    ListView1->setToolTip(
        QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to "
                       "right and out of window to reveal full names."));
    // This height is the one fitToHeight later reduces; the controls from PushButton1 down move up
    // with it.
    place(ListView1, 120, 630, 7800, kListHeightTwips);

    button(PushButton1, "PushButton1", QStringLiteral("&Add JBIG File(s)"), this);
    place(PushButton1, 120, 3250, 3840, 405);
    button(PushButton4, "PushButton4", QStringLiteral("Add All JBIG File(s) In &Folder"), this);
    place(PushButton4, 4080, 3250, 3840, 405);
    button(PushButton6, "PushButton6", QStringLiteral("&Clear List"), this);
    place(PushButton6, 120, 3760, 3840, 405);
    button(PushButton7, "PushButton7", QStringLiteral("&Load Sample/Example Files"), this);
    place(PushButton7, 4080, 3760, 3840, 405);

    frame(Frame1, "Frame1", QStringLiteral("JPG Image Quality"), this);
    place(Frame1, 120, 4220, 7800, 885);
    Slider1 = new QSlider(Qt::Horizontal, Frame1);
    Slider1->setObjectName(QStringLiteral("Slider1"));
    // 1 to 100 with default 85; arrow keys move by 1, page keys by 5, with a tick at every value.
    Slider1->setRange(kQualityMin, kQualityMax);
    Slider1->setSingleStep(1);
    Slider1->setPageStep(5);
    Slider1->setTickPosition(QSlider::TicksBelow);
    Slider1->setTickInterval(1);
    Slider1->setValue(kQualityDefault);
    place(Slider1, 120, 240, 7560, 540);

    frame(Frame2, "Frame2", QStringLiteral("Save Option"), this);
    place(Frame2, 120, 5145, 7800, 1815);
    option(Option1, "Option1", QStringLiteral("Save results &to this folder:"), Frame2);
    place(Option1, 240, 300, 3615, 255);
    // Only the initial state: Form_Load replaces it with the stored Option1 and Option2 values.
    Option1->setChecked(true);
    // Captionless frame inside Frame2 holding the folder field and its button; Form_Load enables
    // it only while Option1 is selected.
    frame(Frame3, "Frame3", QString(), Frame2);
    place(Frame3, 480, 510, 6840, 810);
    Text1 = new QLineEdit(Frame3);
    Text1->setObjectName(QStringLiteral("Text1"));
    place(Text1, 240, 300, 5670, 345);
    button(PushButton9, "PushButton9", QStringLiteral("..."), Frame3);
    place(PushButton9, 6000, 300, 600, 345);
    option(Option2, "Option2", QStringLiteral("Save results in folder of &original file"), Frame2);
    place(Option2, 240, 1410, 3615, 255);

    button(PushButton2, "PushButton2", QStringLiteral("&Start Converting"), this);
    place(PushButton2, 120, 7080, 7800, 405);
    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    place(ProgressBar1, 120, 7605, 7800, 405);

    // Keyboard focus order: the layout from top to bottom, left to right; the list has the
    // focus first. Frames and the bar hold no focus of their own.
    const std::array<QWidget*, 12> tabOrder = {PushButton3, ListView1,   PushButton1, PushButton4,
                                               PushButton6, PushButton7, Slider1,     Option1,
                                               Text1,       PushButton9, Option2,     PushButton2};
    // Twelve widgets give eleven setTabOrder calls, one per adjacent pair.
    for (std::size_t i = 0; i + 1 < tabOrder.size(); ++i) {
        QWidget::setTabOrder(tabOrder[i], tabOrder[i + 1]);
    }
}

void Form1::nameControls() {
    // What a screen reader says for controls without a caption of their own; buttons and
    // options are named by their captions (so "Stop Converting" is read as such).
    ListView1->setAccessibleName(QStringLiteral("Files to convert"));
    ListView1->setAccessibleDescription(QStringLiteral(
        "Delete removes the selected file; each file shows whether it was converted"));
    Slider1->setAccessibleName(QStringLiteral("JPEG quality"));
    Frame3->setAccessibleName(QStringLiteral("Output folder"));
    Text1->setAccessibleName(QStringLiteral("Output folder"));
    PushButton9->setAccessibleName(QStringLiteral("Choose the output folder"));
    PushButton9->setToolTip(QStringLiteral("Choose the output folder"));
    ProgressBar1->setAccessibleName(QStringLiteral("Conversion progress"));
}

void Form1::applyBackgrounds() {
    // The design-time white only where the theme's text reads on it; the skin's button face
    // otherwise keeps its own rule. Either way text and background come from one theme.
    const QPalette theme = QApplication::palette();
    // Three cases: with a skin, the theme's button colour; else white when the theme's text reads
    // on it; else the theme's window colour.
    QColor background = theme.color(QPalette::Window);
    if (m_skinned) {
        background = theme.color(QPalette::Button);
    } else if (WhiteSuitsTheme(theme)) {
        background = Qt::white;
    }
    // The window itself plus every radio button and group box anywhere below it, since
    // findChildren searches recursively.
    QList<QWidget*> painted{this};
    for (QWidget* child : findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(child) || qobject_cast<QGroupBox*>(child)) {
            painted.append(child);
        }
    }
    for (QWidget* widget : painted) {
        QPalette palette = widget->palette();
        // Text colour is copied per group from the same theme, so disabled text keeps the theme's
        // disabled colour against the new background.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Window, background);
            palette.setColor(group, QPalette::WindowText, theme.color(group, QPalette::WindowText));
        }
        // Set for the length of each setPalette, so the palette change event it causes does not
        // call this function again through changeEvent; the rollback restores false even if
        // setPalette throws.
        const QScopedValueRollback<bool> applying(m_applyingBackgrounds, true);
        widget->setPalette(palette);
    }
}

void Form1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new theme reaches the window as a palette change; ours come from applyBackgrounds.
    const auto type = event->type();
    // Both an application-wide theme change and a change to this window's own palette re-run
    // applyBackgrounds, except the changes applyBackgrounds causes itself.
    if ((type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange) &&
        !m_applyingBackgrounds) {
        applyBackgrounds();
    }
}

// Installed in connectEvents on the seven buttons and ListView1; returning true consumes the key
// so the watched control never sees it.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    // Enter and Return press the focused button, as Space does.
    if (event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        // Space on the list is a look at the file, as in file managers.
        if (watched == ListView1 && key == Qt::Key_Space && press->modifiers() == Qt::NoModifier) {
            togglePreview();
            return true;
        }
        auto* button = qobject_cast<QPushButton*>(watched);
        // A disabled button gets no click; the key then passes on as usual.
        if (button != nullptr && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
            button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::connectEvents() {
    for (QPushButton* button : {PushButton1, PushButton2, PushButton3, PushButton4, PushButton6,
                                PushButton7, PushButton9}) {
        button->installEventFilter(this);
    }
    ListView1->installEventFilter(this);
    const auto shortcut = [this](const QKeySequence& keys, const std::function<void()>& act) {
        // Each QShortcut is parented to the window, so it lives as long as the window and fires
        // while any of its controls has the focus.
        connect(new QShortcut(keys, this), &QShortcut::activated, this, act);
    };
    // Escape calls stopConverting at any time, including when nothing is running.
    shortcut(QKeySequence(Qt::Key_Escape), [this] { stopConverting(); });
    shortcut(QKeySequence(Qt::Key_F1), [this] { PushButton3_Click(); });
    // Ctrl+O opens the same dialog as the "Add JBIG File(s)" button.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { PushButton1_Click(); });
    // Starts only: during a run the button stops it, and a key held too long must not.
    for (const int enter : {Qt::Key_Return, Qt::Key_Enter}) {
        shortcut(QKeySequence(Qt::CTRL | enter), [this] {
            if (!isRunning()) {
                PushButton2_Click();
            }
        });
    }
    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
    connect(PushButton9, &QPushButton::clicked, this, &Form1::PushButton9_Click);
    // Files and folders dropped onto the list arrive at its viewport.
    ListView1->viewport()->installEventFilter(new ListDrop(ListView1, m_dialogs, this, &m_closing));
    // An option's click comes when it becomes selected, by the user or by the program.
    for (QRadioButton* option : {Option1, Option2}) {
        connect(option, &QRadioButton::toggled, this, [this](bool selected) {
            // Selecting one option unchecks the other, which emits toggled(false); ignoring that
            // keeps it to one Option_Click per change.
            if (selected) {
                Option_Click();
            }
        });
    }
    connect(Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
    connect(Slider1, &QSlider::valueChanged, this, &Form1::Slider1_Change);
}

void Form1::Form_Load() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("Form_Load")));
    // Runs first so the skinned background is in place before any later step can open a dialog
    // over the window.
    report.run(100, [&] { ApplySkin(); });
    const QString handPath = m_programFolder + QStringLiteral("/HAND-M.CUR");
    // The hand cursor is loaded only when HAND-M.CUR exists in the program folder; otherwise
    // setPointer(Pointer::Hand) falls back to the arrow.
    if (report.test(102, [&] { return Main::PathExists(handPath); })) {
        report.run(104, [&] { loadHandCursor(handPath); });
    }
    report.run(106, [&] { OpenMakerSiteAtRandom(m_dialogs, m_drawPercent, m_makerSite); });
    // The sample list is recorded until a start finds at least one sample file.
    if (report.test(106, [&] { return m_settings.text(QStringLiteral("Snapshot")).isEmpty(); })) {
        report.run([&] { RecordSampleFiles(m_programFolder, m_settings); });
    }
    // The same test again: if the first recording still left Snapshot empty, the recording runs a
    // second time.
    if (report.test(124, [&] { return m_settings.text(QStringLiteral("Snapshot")).isEmpty(); })) {
        report.run([&] { RecordSampleFiles(m_programFolder, m_settings); });
    }
    report.run(126, [&] {
        setWindowTitle(QLatin1String(kProductName));
        QIcon icon;
        for (const int size : {32, 48, 128, 256}) {
            // One file per size, each registered with its own size so the icon can pick the
            // closest.
            icon.addFile(QStringLiteral(":/icons/ostrevine-%1.png").arg(size), QSize(size, size));
        }
        setWindowIcon(icon);
        // Runs only here, so any ApplicationTitle call from an earlier step returns the uncut
        // product name that titleSlot starts with.
        SetApplicationTitle();
    });
    report.run(128, [&] { ListView1->jobs()->addColumn(QStringLiteral("JBIG File(s)")); });
    report.run(130, [&] { ListView1->setColumnWidth(0, px(kListColumnTwips)); });
    report.run(132, [&] {
        // The default is looked for only when nothing is stored.
        const QString stored = m_settings.text(QStringLiteral("Text1"), QString(QChar(0)));
        Text1->setText(stored == QString(QChar(0)) ? DefaultOutputFolder() : stored);
    });
    report.run(134, [&] {
        const int quality = m_settings.wholeNumber(QStringLiteral("Slider1"), kQualityDefault);
        // A stored quality outside 1..100, such as 0 or 150, is rejected rather than clamped; the
        // throw comes before setValue, so the slider keeps 85.
        if (quality < Slider1->minimum() || quality > Slider1->maximum()) {
            throw Failure(FailureNumber::InvalidPropertyValue);
        }
        Slider1->setValue(quality);
    });
    // Set explicitly, because setValue emits no valueChanged when the stored quality equals the
    // default 85.
    report.run(136, [&] { Frame1->setTitle(QualityCaption(Slider1->value())); });
    report.run(138, [&] {
        // Option1 is applied first, so if both settings are true Option2 wins and unchecks
        // Option1; if both are false, neither ends up checked and Frame3 is disabled.
        SetOptionValue(Option1, m_settings.truthValue(QStringLiteral("Option1"), true));
    });
    report.run(140, [&] {
        SetOptionValue(Option2, m_settings.truthValue(QStringLiteral("Option2"), false));
    });
    // The folder field and its button are usable only while "Save results to this folder" is
    // selected.
    if (report.test(142, [&] { return Option1->isChecked(); })) {
        report.run(144, [&] { Frame3->setEnabled(true); });
    } else {
        report.run(146, [&] { Frame3->setEnabled(false); });
    }
}

void Form1::ApplySkin() {
    // Only the file's presence counts; its contents are never read.
    if (!QFile::exists(m_programFolder + QStringLiteral("/x/o.cjs"))) {
        return;
    }
    // No skin engine here: the skin's only effect is the button-face background.
    m_skinned = true;
    // The constructor's first applyBackgrounds ran unskinned; this repeats it with the button
    // colour.
    applyBackgrounds();
}

void Form1::loadHandCursor(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The Failure carries Qt's own text for why the file could not be opened.
        throw Failure(FailureNumber::PathFileAccessError, file.errorString());
    }
    const QByteArray bytes = file.readAll();
    // Decoded with the cursor format hint; an unreadable image, or a file under 14 bytes, too
    // short for both reads below, is rejected.
    const QImage image = QImage::fromData(bytes, "CUR");
    // A cursor file keeps its hot spot in the first directory entry.
    if (image.isNull() || bytes.size() < 14) {
        throw Failure(FailureNumber::InvalidPicture);
    }
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    // Bytes 10-11 and 12-13 hold the hot spot's x and y as little-endian 16-bit values.
    const int hotX = qFromLittleEndian<quint16>(raw + 10);
    const int hotY = qFromLittleEndian<quint16>(raw + 12);
    m_handCursor = QCursor(QPixmap::fromImage(image), hotX, hotY);
}

void Form1::setPointer(Pointer pointer) {
    // The request is recorded even when Hand falls back to the arrow because no cursor file was
    // loaded.
    m_pointer = pointer;
    switch (pointer) {
        case Pointer::Default:
            // The cursor is set on the window, so every child without a cursor of its own shows it
            // too.
            setCursor(Qt::ArrowCursor);
            break;
        case Pointer::Hand:
            setCursor(m_handCursor ? *m_handCursor : QCursor(Qt::ArrowCursor));
            break;
        case Pointer::Busy:
            setCursor(Qt::WaitCursor);
            break;
    }
}

void Form1::centerOnScreen() {
    // The window's current screen, else the primary screen; with neither, the window stays where
    // it is.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    // The frame geometry includes the title bar, so the whole window, not only its client area, is
    // centred on the screen's free area.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void Form1::addStartFiles(const QStringList& paths) {
    QStringList absolute;
    for (const QString& path : paths) {
        // Relative paths are resolved against the current directory and cleaned, so "a/../b.jbg"
        // run in /work becomes /work/b.jbg.
        absolute.append(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    }
    // The extensions the folder button last scanned for, as "Open with" on a folder means
    // "the JBIG files in it".
    QStringList extensions = ScanExtensions(
        m_settings.text(QStringLiteral("Extension"), QLatin1String(kDefaultExtensions)));
    // A stored text that yields no extensions falls back to the defaults rather than matching
    // nothing.
    if (extensions.isEmpty()) {
        extensions = ScanExtensions(QLatin1String(kDefaultExtensions));
    }
    AddDroppedPaths(ListView1, absolute, m_dialogs, this, &m_closing, ScanPattern(extensions));
}

void Form1::fitToHeight(int height) {
    const int designedList = px(kListHeightTwips);
    // givenUp is how far the window falls short of its designed height, capped so the list keeps
    // at least kMinListHeight; for a height 50 px below kClientHeight it is 50.
    const int givenUp = std::clamp(kClientHeight - height, 0, designedList - kMinListHeight);
    // Controls were already moved by the previous call's m_listGivenUp, so only the difference
    // moves them: a later call with room again gives up = -50 and moves them back down.
    const int up = givenUp - m_listGivenUp;
    if (up == 0) {
        return;
    }
    // Everything below the list moves; PushButton3 above it stays put.
    for (QWidget* below :
         std::initializer_list<QWidget*>{PushButton1, PushButton4, PushButton6, PushButton7, Frame1,
                                         Frame2, PushButton2, ProgressBar1}) {
        below->move(below->x(), below->y() - up);
    }
    ListView1->resize(ListView1->width(), designedList - givenUp);
    // Once the cap is reached, the window stays taller than the height it was given.
    setFixedSize(kClientWidth, kClientHeight - givenUp);
    m_listGivenUp = givenUp;
}

void Form1::fitToScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // Before the window manager has decorated the window, frame and client heights are equal and
    // the difference is 0, so at least kTitleBarAllowance is reserved.
    const int frame = std::max(frameGeometry().height() - height(), kTitleBarAllowance);
    fitToHeight(screen->availableGeometry().height() - frame);
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fitted again on show, when the real frame height may be known.
    fitToScreen();
    // windowHandle can be null before the first show; the flag keeps the screenChanged connection
    // to one, though showEvent runs on every show.
    if (!m_followsScreen && windowHandle() != nullptr) {
        m_followsScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] { fitToScreen(); });
    }
}

void Form1::PushButton3_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton3_Click")));
    report.run(100,
               [&] { m_dialogs.message(this, HelpText(m_viewerAddress), ApplicationTitle()); });
}

void Form1::PushButton6_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton6_Click")));
    // While busy, the click does nothing and shows no message.
    if (report.test(100, [&] { return !isBusy(); })) {
        report.run([&] { ListView1->jobs()->clear(); });
    }
}

void Form1::saveFromChange(const std::function<void()>& save) {
    try {
        save();
        // A successful save re-arms the message, so failures in a row show one message, while a
        // store that fails, recovers and fails again is reported twice.
        m_storeFailureShown = false;
    } catch (const Failure& failure) {
        if (!m_storeFailureShown) {
            m_storeFailureShown = true;
            ShowApplicationError(
                m_dialogs, this, failure.description(),
                ProcedureText(QStringLiteral("Form1"), QStringLiteral("SaveSetting")), 0);
        }
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    // Accepted at once: the window always closes, and the steps below only stop the work still
    // under way.
    event->accept();
    // Closing the main window ends the whole program: a scan stops where it is, a run kills
    // its converter and removes its tools, and neither shows anything more.
    m_closing.cancel();
    stopConverting();
    // quit ends the event loop even if other top-level windows are still open.
    QCoreApplication::quit();
}
