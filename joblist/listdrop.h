// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QObject>
#include <QStringList>

class CancelFlag;
class Dialogs;
class JobListView;
class QMimeData;
class QWidget;
class ScanWorker;

// Files and folders dropped onto the job list. A drag that carries no local file is refused.
// A dropped folder adds every file of its tree as the folder scan keeps them ("*.*"); any other
// dropped path is appended exactly as given. No duplicate test, no pointer change, no settings.
// Installed on the list's viewport, which receives the drag events.
class ListDrop : public QObject {
    Q_OBJECT
public:
    // Parented to list; owner is the window that the scan's reports belong to. A set closing
    // flag stops a dropped folder's scan.
    ListDrop(JobListView* list, Dialogs& dialogs, QWidget* owner,
             const CancelFlag* closing = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    JobListView* m_list = nullptr;
    Dialogs& m_dialogs;
    QWidget* m_owner = nullptr;
    const CancelFlag* m_closing = nullptr;
};

// The local files of drag data, in the order given; empty when it carries none.
QStringList DroppedPaths(const QMimeData* data);

// Appends the dropped paths in their order, a folder's whole tree (the files that match
// folderPattern, as the folder scan matches them) before the next path, found on a worker: the
// paths reach the list after this returns, and the worker (which deletes itself) says
// finished() when all are in. A path that fails is left out and the next one runs; nothing is
// thrown. A set closing flag ends the drop.
ScanWorker* AddDroppedPaths(JobListView* list, const QStringList& paths, Dialogs& dialogs,
                            QWidget* owner, const CancelFlag* closing = nullptr,
                            const QString& folderPattern = QStringLiteral("*.*"));
