// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "core/cancel.h"

#include <QString>
#include <QStringList>

#include <functional>

class Dialogs;
class QWidget;
class StepReport;

// One scan of a folder tree for the job list: the folder and all its sub-folders,
// breadth-first, and of each folder the files that match the pattern and that the scans keep
// (AddFolder). "Add All JBIG File(s) In Folder" and dropped folders use it. cancel() stops the
// scan at the next point where it lets events run, and so does its parent flag (the window's,
// set when the window closes); what was appended until then stays.
class FolderScan {
public:
    FolderScan(Dialogs& dialogs, QWidget* owner, const CancelFlag* parent = nullptr)
        : m_dialogs(dialogs), m_owner(owner), m_cancel(parent) {}

    void cancel() { m_cancel.cancel(); }
    bool isCancelled() const { return m_cancel.isCancelled(); }

    // Scans folder, entering steps 118 to 138 of the click's report on steps, and hands each
    // kept file to append as the list takes it. "*.*" (or "*") as pattern keeps every name.
    void run(StepReport& steps, const QString& folder, const QString& pattern,
             const std::function<void(const QString&)>& append);

private:
    Dialogs& m_dialogs;
    QWidget* m_owner = nullptr;
    CancelFlag m_cancel;
};

// The answer of "Add All JBIG File(s) In Folder" when nothing is stored.
inline constexpr char kDefaultExtensions[] = "jbg;jbig;jb2;jb2e";

// The extensions of an answer: separated by ';', ',' or blanks, a leading "." or "*." dropped,
// each once whatever its letter case. {"*"} when any of them is "*" (every file).
QStringList ScanExtensions(const QString& answer);

// The search pattern for extensions: "*.*" for {"*"}, else "*.jbg;*.jb2" and so on.
QString ScanPattern(const QStringList& extensions);
