// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/apptitle.h"
#include "app/folderpicker.h"
#include "app/form1.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "joblist/folderscan.h"
#include "joblist/joblist.h"

// "Add All JBIG File(s) In Folder": every file with one of the typed extensions in a folder and
// all its sub-folders, breadth-first, under the hourglass.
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
    // Closing the window stops the scan.
    FolderScan scan(m_dialogs, this, &m_closing);
    int added = 0;
    scan.run(report, folder, ScanPattern(extensions), [this, &added](const QString& path) {
        JobList::Append(ListView1, path);
        ++added;
    });
    report.run(140, [&] { setPointer(Pointer::Default); });
    if (added == 0 && !scan.isCancelled()) {
        report.run(140, [&] {
            const QString which = extensions == QStringList{QStringLiteral("*")}
                                      ? QStringLiteral("No files were found in ")
                                      : QStringLiteral("No files with the extensions ") +
                                            extensions.join(QStringLiteral(", ")) +
                                            QStringLiteral(" were found in ");
            m_dialogs.message(this, which + folder + QStringLiteral(" or its sub-folders."),
                              ApplicationTitle());
        });
    }
}
