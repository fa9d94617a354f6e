// SPDX-License-Identifier: AGPL-3.0-or-later
// "Load Sample/Example Files": the recorded sample files that still exist and are not listed
// yet are appended; then the user may open the Samples folder.

#include "app/apptitle.h"
#include "app/form1.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "joblist/samplefiles.h"

#include <QUrl>

void Form1::AddSampleFiles(JobListView* list) {
    SampleFiles::AppendRecorded(list, m_settings, m_programFolder);
    if (m_dialogs.question(this,
                           QStringLiteral("Would you like this software to open the folder where "
                                          "these sample files are stored (so that you can view "
                                          "them before working with them)?"),
                           ApplicationTitle())) {
        openFolder(SampleFiles::SamplesFolder(m_programFolder) + QLatin1Char('/'));
    }
}

void Form1::PushButton7_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton7_Click")));
    report.run(100, [&] { AddSampleFiles(ListView1); });
}
