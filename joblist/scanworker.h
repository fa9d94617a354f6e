// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "core/cancel.h"

#include <QObject>
#include <QString>

#include <functional>

class Dialogs;
class JobListView;
class QThread;

// Long work that fills the job list (a folder scan, a drop of folders) on a thread of its own,
// so that the window stays free. What the work finds reaches the list in batches, in the
// order found, on the window's thread; dialogs the work shows (a failure report) are shown on
// the window's thread while the work waits. cancel() (or the parent flag, the window's closing
// flag) ends the work at its next look at the flag; what was found until then stays.
class ScanWorker : public QObject {
    Q_OBJECT
public:
    // What runs on the worker: dialogs to show through, where each path found goes, and the
    // flag to look at.
    using Work =
        std::function<void(Dialogs& dialogs, const std::function<void(const QString&)>& append,
                           const CancelFlag& cancel)>;

    ScanWorker(JobListView* list, Dialogs& dialogs, const CancelFlag* parent = nullptr,
               QObject* owner = nullptr);
    // Cancels the work and waits for its thread.
    ~ScanWorker() override;

    void start(Work work);
    void cancel() { m_cancel.cancel(); }
    bool isCancelled() const { return m_cancel.isCancelled(); }
    bool isRunning() const { return m_running; }
    // Paths handed to the list so far.
    int added() const { return m_added; }

signals:
    // The work has ended and everything it found is in the list.
    void finished();

private:
    void appendBatch(const QStringList& paths);

    JobListView* m_list = nullptr;
    Dialogs& m_dialogs;
    CancelFlag m_cancel;
    QThread* m_thread = nullptr;
    int m_added = 0;
    bool m_running = false;
};
