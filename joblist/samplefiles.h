// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

class JobListView;
class SettingsStore;

// The sample files installed in the Samples folder beside the program. Their full paths are
// recorded once, scrambled, under "Snapshot"; the sample button loads them from there.
namespace SampleFiles {

// programFolder + "/Samples".
QString SamplesFolder(const QString& programFolder);

// The paths of the sample list joined by "|", as RecordSampleFiles stores them (plain form).
QString SampleList(const QString& programFolder);

// Appends each recorded sample file that still exists and is not listed yet, as recorded. A
// recorded file that is gone is looked for by its name in the Samples folder beside the
// running program (the program folder was moved since the list was recorded).
void AppendRecorded(JobListView* list, const SettingsStore& settings, const QString& programFolder);

}  // namespace SampleFiles

// Records every file of the Samples folder (hidden ones too, no folders) in "Snapshot", or
// the empty text when there is none. Throws Failure when the folder cannot be listed or the
// store cannot be written.
void RecordSampleFiles(const QString& programFolder, const SettingsStore& settings);
