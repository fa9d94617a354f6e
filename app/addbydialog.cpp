// SPDX-License-Identifier: AGPL-3.0-or-later
// "Add JBIG File(s)": every file picked in the open-file dialog is appended in the dialog's order.
// The dialog opens in the folder files were last added from (kept in the settings store).

#include "app/apptitle.h"
#include "app/folderpicker.h"
#include "app/form1.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "core/pathutils.h"
#include "joblist/joblist.h"

#include <QFileInfo>
#include <QStringList>

namespace {
const QString kAddFilesTitle = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files");
const QString kAddFilesFilter =
    QStringLiteral("JBIG Files and scanned PDFs (*.jbg;*.jbig;*.jb2;*.jb2e;*.pdf)");
}  // namespace

void Form1::PushButton1_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton1_Click")));
    // The dialog is made afresh on every click: no file name, multiple selection, the title
    // and the one filter (steps 104 to 110 set them up).
    QString startFolder;
    report.run(110, [&] { startFolder = m_settings.text(QLatin1String(kLastFileFolderKey)); });
    QString picked;
    report.enter(112);
    try {
        picked = m_dialogs.openFiles(this, kAddFilesTitle, kAddFilesFilter, startFolder);
    } catch (const Failure& failure) {
        if (failure.number() == FailureNumber::FileBufferTooSmall) {
            m_dialogs.message(this,
                              QStringLiteral("You've selected too many files to add.\n\n"
                                             "Please try adding via the \"Add All\" button."),
                              ApplicationTitle());
            return;
        }
        report.report(failure.description());
    }
    if (!report.test(114, [&] { return !picked.isEmpty(); })) {
        return;
    }
    QStringList parts;
    report.run(116, [&] { parts = picked.split(QChar(u'\0')); });
    const qsizetype last = parts.size() - 1;
    if (report.test(118, [&] { return last == 0; })) {
        QString path;
        report.run(120, [&] { path = parts.value(0); });
        report.run(122, [&] { JobList::Append(ListView1, path); });
        report.run(144, [&] {
            m_settings.save(QLatin1String(kLastFileFolderKey), QFileInfo(path).absolutePath());
        });
        return;
    }
    if (report.test(124, [&] { return last > 0; })) {
        for (qsizetype i = 1; i <= last; ++i) {
            report.enter(134);
            QString path;
            report.run(136, [&] { path = parts.value(0) + QLatin1Char('/') + parts.value(i); });
            report.run(138, [&] { path = Main::CollapseBackslashes(path); });
            report.run(140, [&] { JobList::Append(ListView1, path); });
            report.enter(142);
        }
        report.run(144,
                   [&] { m_settings.save(QLatin1String(kLastFileFolderKey), parts.value(0)); });
    }
}
