// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/listdrop.h"

#include "core/cancel.h"
#include "core/errorreport.h"
#include "joblist/addfolder.h"
#include "joblist/folderscan.h"
#include "joblist/joblist.h"
#include "joblist/scanworker.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace {

bool offersFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(),
                       [](const QUrl& url) { return url.isLocalFile(); });
}

// The list only refers to the files: it takes a copy, never a move, so that a file manager
// never removes what was dropped.
void acceptAsCopy(QDropEvent* event) {
    if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}

}  // namespace

ListDrop::ListDrop(JobListView* list, Dialogs& dialogs, QWidget* owner, const CancelFlag* closing)
    : QObject(list), m_list(list), m_dialogs(dialogs), m_owner(owner), m_closing(closing) {}

bool ListDrop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (offersFiles(drag->mimeData())) {
                acceptAsCopy(drag);
            } else {
                drag->setDropAction(Qt::IgnoreAction);
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Nothing may escape into the event loop: a failing drop must not end the program.
            try {
                const QStringList paths = DroppedPaths(drop->mimeData());
                if (paths.isEmpty()) {
                    drop->ignore();
                    return true;
                }
                acceptAsCopy(drop);
                AddDroppedPaths(m_list, paths, m_dialogs, m_owner, m_closing);
            } catch (...) {
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

QStringList DroppedPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

ScanWorker* AddDroppedPaths(JobListView* list, const QStringList& paths, Dialogs& dialogs,
                            QWidget* owner, const CancelFlag* closing,
                            const QString& folderPattern) {
    auto* worker = new ScanWorker(list, dialogs, closing, list);
    QObject::connect(worker, &ScanWorker::finished, worker, &QObject::deleteLater);
    worker->start([paths, owner, folderPattern](Dialogs& forwarded,
                                                const std::function<void(const QString&)>& append,
                                                const CancelFlag& cancel) {
        for (const QString& path : paths) {
            if (cancel.isCancelled()) {
                return;
            }
            try {
                // A folder is an entry that exists and has the folder attribute; an entry
                // whose attributes cannot be read is taken as a file.
                bool isFolder = false;
                try {
                    isFolder = (AddFolder::Attributes(path) & AddFolder::Attribute::Folder) != 0;
                } catch (...) {
                }
                if (isFolder) {
                    FolderScan scan(forwarded, owner, &cancel);
                    StepReport silent = StepReport::Silent();
                    scan.run(silent, path, folderPattern, append);
                } else {
                    append(path);
                }
            } catch (...) {
                // The drop has no report of its own: the failed path is left, the next one runs.
            }
        }
    });
    return worker;
}
