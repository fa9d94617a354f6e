// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/scanworker.h"

#include "core/dialogs.h"
#include "joblist/joblist.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QSemaphore>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <memory>

namespace {

// How often, and after how many paths, a batch goes to the list.
constexpr int kBatchMs = 30;
// A batch is sent only from inside the append callback or at the end of the work, so when paths
// arrive slowly the last few wait for the next path or for the final send, however long that
// takes.
constexpr int kBatchPaths = 4096;

// Dialogs asked for on the worker, shown by the window's dialogs on the window's thread. The
// worker waits for the answer, looking at the flag meanwhile: when the work is cancelled (the
// window closes) it stops waiting and takes "Cancel" (or No) as the answer.
class ForwardedDialogs : public Dialogs {
public:
    // context is the object on whose thread the real dialogs run; ScanWorker passes itself, so the
    // dialogs appear on the thread that owns the worker object, not on the scanning thread.
    ForwardedDialogs(QObject* context, Dialogs& dialogs, const CancelFlag& cancel)
        : m_context(context), m_dialogs(dialogs), m_cancel(cancel) {}

    void message(QWidget* owner, const QString& text, const QString& caption,
                 MessageIcon icon) override {
        // The lambda returns true only because ask needs a value to hand back; message itself
        // discards it.
        ask<bool>([=](Dialogs& d) {
            d.message(owner, text, caption, icon);
            return true;
        });
    }
    bool question(QWidget* owner, const QString& text, const QString& caption,
                  bool defaultYes) override {
        return ask<bool>([=](Dialogs& d) { return d.question(owner, text, caption, defaultYes); });
    }
    bool runReport(QWidget* owner, const QString& text, const QString& details,
                   const QString& caption, const QString& folder) override {
        return ask<bool>(
            [=](Dialogs& d) { return d.runReport(owner, text, details, caption, folder); });
    }
    QString inputBox(QWidget* owner, const QString& prompt, const QString& caption,
                     const QString& defaultAnswer) override {
        return ask<QString>(
            [=](Dialogs& d) { return d.inputBox(owner, prompt, caption, defaultAnswer); });
    }
    QString openFiles(QWidget* owner, const QString& title, const QString& filter) override {
        return ask<QString>([=](Dialogs& d) { return d.openFiles(owner, title, filter); });
    }
    QString chooseFolder(QWidget* owner, const QString& title,
                         const QString& initialFolder) override {
        return ask<QString>(
            [=](Dialogs& d) { return d.chooseFolder(owner, title, initialFolder); });
    }
    bool openUrl(const QUrl& url) override {
        return ask<bool>([=](Dialogs& d) { return d.openUrl(url); });
    }

private:
    // ask posts show to the context's thread as a queued call and then polls the semaphore every
    // 20 ms, checking the cancel flag between polls. On cancel it returns a default T at once:
    // false for question, runReport and openUrl, an empty string for the text dialogs.
    template <class T>
    T ask(std::function<T(Dialogs&)> show) {
        struct Answer {
            QSemaphore ready;
            T value{};
        };
        // Shared: the window's thread may answer after the worker has stopped waiting.
        const auto answer = std::make_shared<Answer>();
        Dialogs* dialogs = &m_dialogs;
        QMetaObject::invokeMethod(
            m_context,
            [answer, dialogs, show] {
                answer->value = show(*dialogs);
                answer->ready.release();
            },
            Qt::QueuedConnection);
        // The 20 ms timeout bounds how long a cancel goes unnoticed while a dialog is open.
        while (!answer->ready.tryAcquire(1, 20)) {
            if (m_cancel.isCancelled()) {
                return T{};
            }
        }
        return answer->value;
    }

    QObject* m_context;
    Dialogs& m_dialogs;
    const CancelFlag& m_cancel;
};

}  // namespace

// The worker's flag is built from the parent flag, so the work ends when either the worker is
// cancelled or the parent flag is.
ScanWorker::ScanWorker(JobListView* list, Dialogs& dialogs, const CancelFlag* parent,
                       QObject* owner)
    : QObject(owner), m_list(list), m_dialogs(dialogs), m_cancel(parent) {}

// Cancelling before wait lets the work loop and any pending ask return promptly; waiting without
// it would block until the whole scan had ended.
ScanWorker::~ScanWorker() {
    m_cancel.cancel();
    if (m_thread != nullptr) {
        m_thread->wait();
        delete m_thread;
    }
}

void ScanWorker::start(Work work) {
    m_running = true;
    // batch and sinceBatch live only on the new thread; only the moved batches cross to the
    // owner's thread.
    m_thread = QThread::create([this, work = std::move(work)] {
        ForwardedDialogs dialogs(this, m_dialogs, m_cancel);
        QStringList batch;
        QElapsedTimer sinceBatch;
        sinceBatch.start();
        // send moves the batch into a queued call, so appendBatch runs on the worker object's
        // thread in the order the batches were sent. batch is then reassigned because the
        // moved-from list must not be reused. The timer restarts even when nothing was sent.
        const auto send = [this, &batch, &sinceBatch] {
            if (!batch.isEmpty()) {
                QMetaObject::invokeMethod(
                    this, [this, paths = std::move(batch)] { appendBatch(paths); },
                    Qt::QueuedConnection);
                batch = QStringList();
            }
            sinceBatch.restart();
        };
        work(
            dialogs,
            [&](const QString& path) {
                batch.append(path);
                if (batch.size() >= kBatchPaths || sinceBatch.hasExpired(kBatchMs)) {
                    send();
                }
            },
            m_cancel);
        // The final send flushes what is left once the work returns, including after a cancel, so
        // paths found before the stop still reach the list.
        send();
    });
    // Queued after the last batch, so the list is complete when finished() comes.
    connect(m_thread, &QThread::finished, this, [this] {
        m_running = false;
        emit finished();
    });
    m_thread->start();
}

// Runs on the owner's thread, one queued call per batch; m_added grows by the batch size, for
// example 4096 for a full batch.
void ScanWorker::appendBatch(const QStringList& paths) {
    for (const QString& path : paths) {
        JobList::Append(m_list, path);
    }
    m_added += static_cast<int>(paths.size());
}
