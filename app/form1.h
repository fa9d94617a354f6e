// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/deploy.h"
#include "core/cancel.h"
#include "core/settingsstore.h"

#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QPalette>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ConversionRun;
class Dialogs;
class PreviewWindow;
class QAction;
class QMenu;
class JobListView;
class ListEditing;
class PointerFeedback;
class ProgressBar;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class StepReport;
struct RunSummary;

// What Form1 reads from its surroundings; tests replace these.
struct Form1Seams {
    // The folder that holds the executable; empty means QCoreApplication::applicationDirPath().
    QString programFolder;
    // A whole number from 1 to 100 for the maker's-site draw at start-up.
    std::function<int()> drawPercent;
    // The pointer's position on the screen; empty means QCursor::pos().
    std::function<QPoint()> cursorPos;
    // Where a run takes its tools' bytes from; empty means the embedded ones.
    Main::ToolLoader loadTool;
    // The maker's site and the viewer's address; empty leaves them out. Default: the build's.
    std::optional<QString> makerSite;
    std::optional<QString> viewerAddress;
};

// The main window's pointer: the hand over buttons, the hourglass while a run or scan works.
enum class WindowPointer { Default, Hand, Busy };

// The main window. It owns the controls (named as on the form), runs the loading steps and
// wires the controls' events to the handlers; the handlers call the subsystems.
class Form1 : public QWidget {
    Q_OBJECT
public:
    // Builds the controls in their design-time state and runs the loading steps; failures
    // of a step are reported through dialogs and loading goes on.
    Form1(Dialogs& dialogs, SettingsStore settings, Form1Seams seams = {},
          QWidget* parent = nullptr);
    ~Form1() override;

    // The client area, in pixels (8040 x 8115 twips).
    static constexpr int kClientWidth = 536;
    static constexpr int kClientHeight = 541;

    // Pixels for a length in twips, at 15 twips per pixel.
    static constexpr int px(int twips) { return (twips + 7) / 15; }

    using Pointer = WindowPointer;
    Pointer pointer() const { return m_pointer; }
    bool isRunning() const { return m_runBusy; }
    // The conversion run under way, or null; its stop() ends it.
    ConversionRun* activeRun() const { return m_run; }
    // Busy (the hourglass) is the one busy signal that list editing and hover feedback read.
    bool isBusy() const { return m_pointer == Pointer::Busy; }
    void setPointer(Pointer pointer);
    bool hasHandCursor() const { return m_handCursor.has_value(); }

    Dialogs& dialogs() const { return m_dialogs; }
    ListEditing* listEditing() const { return m_listEditing; }
    const SettingsStore& settings() const { return m_settings; }
    const QString& programFolder() const { return m_programFolder; }

    // Places the window in the centre of the screen it is on.
    void centerOnScreen();

    // Adds files and folders given on the command line, as a drop of them does, except that a
    // folder adds the files with the folder button's extensions; relative paths are taken from
    // the current folder.
    void addStartFiles(const QStringList& paths);

    // Makes the window fit a screen whose room for the client area is height pixels: the list
    // gives up height (down to a few rows) and the controls below it move up with it. The
    // designed layout comes back when there is room.
    void fitToHeight(int height);
    // fitToHeight for the screen the window is on.
    void fitToScreen();
    // The smallest height the list keeps, in pixels.
    static constexpr int kMinListHeight = 64;

    // The list's context menu at a point of its viewport (shown, and deleted when it closes).
    QMenu* showListMenu(const QPoint& position);
    // The preview of the current entry, beside the window; null before the first one.
    PreviewWindow* preview() const { return m_preview; }
    // Hands folder to the desktop; when nothing opens it, says so and shows its path.
    void openFolder(const QString& folder);

    // The controls, with their form names.
    QPushButton* PushButton1 = nullptr;  // Add JBIG File(s)
    QPushButton* PushButton2 = nullptr;  // Start Converting
    QPushButton* PushButton3 = nullptr;  // Help
    QPushButton* PushButton4 = nullptr;  // Add All JBIG File(s) In Folder
    QPushButton* PushButton6 = nullptr;  // Clear List
    QPushButton* PushButton7 = nullptr;  // Load Sample/Example Files
    QPushButton* PushButton9 = nullptr;  // ... (output folder)
    JobListView* ListView1 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QSlider* Slider1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QRadioButton* Option1 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QLineEdit* Text1 = nullptr;
    QRadioButton* Option2 = nullptr;
    ProgressBar* ProgressBar1 = nullptr;
    // The list's context menu: Preview, Remove, Open Containing Folder.
    QAction* PreviewAction = nullptr;
    QAction* RemoveAction = nullptr;
    QAction* OpenFolderAction = nullptr;

public slots:
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton3_Click();
    // Add All JBIG File(s) In Folder (joblist/folderscan.cpp).
    void PushButton4_Click();
    void PushButton6_Click();
    void PushButton7_Click();
    void PushButton9_Click();
    // "Stop Converting" and Esc: the run under way stops.
    void stopConverting();
    // Shows the current entry in the preview window (opened beside this one if needed).
    void showPreview();
    // Space on the list: the preview opens, or closes when it is open.
    void togglePreview();

    // Output options: every change is stored at once.
    void Option_Click();
    void Text1_Change();
    void Slider1_Change();

signals:
    // A run has ended and its closing message was shown (or left out after closing).
    void runFinished();
    // A folder scan of "Add All JBIG File(s) In Folder" has ended, its files in the list.
    void scanFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddSampleFiles(JobListView* list);
    void showRunEnding(StepReport& report, const RunSummary& summary);
    void createControls();
    void nameControls();
    void applyBackgrounds();
    void connectEvents();
    void createListActions();
    // The text of the list's current entry; empty when there is none.
    QString currentEntry() const;
    void Form_Load();
    void ApplySkin();
    void loadHandCursor(const QString& path);
    // Saves from a change handler, which has no report of its own: the first failure in a row
    // is shown, so a read-only store neither ends the program nor floods it with boxes.
    void saveFromChange(const std::function<void()>& save);

    class WindowRun;
    // The run under way has ended: its closing message, and the button back to "Start".
    void runEnded();

    Dialogs& m_dialogs;
    SettingsStore m_settings;
    QString m_programFolder;
    std::function<int()> m_drawPercent;
    QString m_makerSite;
    QString m_viewerAddress;
    Pointer m_pointer = Pointer::Default;
    std::optional<QCursor> m_handCursor;
    bool m_storeFailureShown = false;
    bool m_skinned = false;
    bool m_applyingBackgrounds = false;
    // Set while a conversion run is under way; a second click is ignored.
    bool m_runBusy = false;
    QElapsedTimer m_runClock;
    // Set when the window closes: a scan or run under way stops (its converter is killed).
    CancelFlag m_closing;
    // The run under way and what it reports to and through; they live until it has ended.
    ConversionRun* m_run = nullptr;
    std::shared_ptr<WindowRun> m_windowRun;
    std::unique_ptr<StepReport> m_runReport;
    Main::ToolDeployment m_tools;
    ListEditing* m_listEditing = nullptr;
    PointerFeedback* m_pointerFeedback = nullptr;
    PreviewWindow* m_preview = nullptr;
    // Pixels the list has given up to fit the screen.
    int m_listGivenUp = 0;
    bool m_followsScreen = false;
};

// Sets an option button's state the way a program assignment does: unlike a click, it may
// leave neither option of the frame selected.
void SetOptionValue(QRadioButton* option, bool selected);

// The quality caption of Frame1 for a slider value.
QString QualityCaption(int quality);

// The contrast ratio of two colours (1 to 21), as accessibility guidelines measure it.
double ContrastRatio(const QColor& a, const QColor& b);

// True when the theme's text reads well on the window's design-time white; otherwise the
// window keeps the theme's own background (a dark or high-contrast theme).
bool WhiteSuitsTheme(const QPalette& theme);
