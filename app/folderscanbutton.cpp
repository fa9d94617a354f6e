// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/apptitle.h"
#include "app/folderpicker.h"
#include "app/form1.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "joblist/folderscan.h"
#include "joblist/joblist.h"
#include "joblist/scanworker.h"

// "Add All JBIG File(s) In Folder": every file with one of the typed extensions in a folder and
// all its sub-folders, breadth-first, under the hourglass, found on a worker while the window
// stays free.
void Form1::PushButton4_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton4_Click")));
    QString extension;
    report.run(100, [&] {
        extension = m_dialogs.inputBox(
            this,
            QStringLiteral("Enter file extension to load:\n\n(* for all files, txt for all txt "
                           "files, doc for all doc files, etc.)"),
            ApplicationTitle(),
            m_settings.text(QStringLiteral("Extension"), QLatin1String(kDefaultExtensions)));
    });
    report.run(100, [&] {
        // Stored before the folder is chosen, so a cancelled picker still remembers it.
        if (!extension.isEmpty()) {
            m_settings.save(QStringLiteral("Extension"), extension);
        }
    });
    if (report.test(102, [&] { return extension.isEmpty(); })) {
        return;
    }
    const QStringList extensions = ScanExtensions(extension);
    if (extensions.isEmpty()) {
        m_dialogs.message(this,
                          QStringLiteral("No extension was given. Enter one or more, such as ") +
                              QLatin1String(kDefaultExtensions) + QLatin1Char('.'),
                          ApplicationTitle());
        return;
    }
    QString chosen;
    report.run(104, [&] {
        chosen = BrowseForFolder(m_dialogs, this, QStringLiteral("Please select folder:"),
                                 m_settings.text(QStringLiteral("LastFolder"), QString()));
    });
    if (report.test(106, [&] { return chosen.isEmpty(); })) {
        return;
    }
    QString folder;
    report.run(108, [&] { folder = chosen; });
    report.run(110, [&] { m_settings.save(QStringLiteral("LastFolder"), folder); });
    report.run(116, [&] { setPointer(Pointer::Busy); });
    // The scan runs on a worker; closing the window stops it. Its steps go on in a report of
    // the same procedure.
    auto* worker = new ScanWorker(ListView1, m_dialogs, &m_closing, this);
    const QString pattern = ScanPattern(extensions);
    const QString procedure = report.procedureText();
    worker->start([folder, pattern, procedure, owner = this](
                      Dialogs& dialogs, const std::function<void(const QString&)>& append,
                      const CancelFlag& cancel) {
        StepReport steps(dialogs, owner, procedure);
        FolderScan scan(dialogs, owner, &cancel);
        scan.run(steps, folder, pattern, append);
    });
    connect(worker, &ScanWorker::finished, this, [this, worker, folder, extensions, procedure] {
        worker->deleteLater();
        StepReport ending(m_dialogs, this, procedure);
        ending.run(140, [&] { setPointer(Pointer::Default); });
        if (worker->added() == 0 && !worker->isCancelled()) {
            ending.run(140, [&] {
                const QString which = extensions == QStringList{QStringLiteral("*")}
                                          ? QStringLiteral("No files were found in ")
                                          : QStringLiteral("No files with the extensions ") +
                                                extensions.join(QStringLiteral(", ")) +
                                                QStringLiteral(" were found in ");
                m_dialogs.message(this, which + folder + QStringLiteral(" or its sub-folders."),
                                  ApplicationTitle());
            });
        }
        emit scanFinished();
    });
}
