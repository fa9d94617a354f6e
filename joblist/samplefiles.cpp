// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/samplefiles.h"

#include "core/pathutils.h"
#include "core/settingsstore.h"
#include "joblist/addfolder.h"
#include "joblist/joblist.h"
#include "joblist/scramble.h"

#include <QSet>

namespace SampleFiles {

QString SamplesFolder(const QString& programFolder) {
    return programFolder + QStringLiteral("/Samples");
}

QString SampleList(const QString& programFolder) {
    const AddFolder::FileNameList names =
        AddFolder::GetFilesInFolder(SamplesFolder(programFolder), QStringLiteral("*.*"));
    QStringList paths;
    // names is read from index 1 through upperBound inclusive, and each name is prefixed with the
    // Samples folder.
    for (int i = 1; i <= names.upperBound(); ++i) {
        paths << SamplesFolder(programFolder) + QLatin1Char('/') + names.at(i);
    }
    // Joined with '|', the separator AppendRecorded splits on.
    return paths.join(QLatin1Char('|'));
}

void AppendRecorded(JobListView* list, const SettingsStore& settings,
                    const QString& programFolder) {
    // The same key as RecordSampleFiles, so this gives back the '|'-joined list that was saved.
    const QString plain =
        UnscrambleText(settings.text(QStringLiteral("Snapshot")), QLatin1String(kSnapshotKey));
    // What ListContains answers for each path, from one look at the list: asking it anew for
    // every path walked the whole list each time (hours for 100 000 samples).
    const QStringList& entries = list->jobs()->entries();
    // Paths appended below are inserted too, so a path given twice in the snapshot, or already
    // listed, is appended once.
    QSet<QString> listed(entries.cbegin(), entries.cend());
    for (QString path : plain.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        // A recorded path that no longer exists is looked for under the same file name in this
        // program's Samples folder; it is appended only if that file exists.
        if (!Main::PathExists(path)) {
            path = SamplesFolder(programFolder) + QLatin1Char('/') + Main::FileNameOf(path);
        }
        if (!listed.contains(path) && Main::PathExists(path)) {
            JobList::Append(list, path);
            listed.insert(path);
        }
    }
}

}  // namespace SampleFiles

// Saves the current contents of the Samples folder, scrambled, under "Snapshot" for AppendRecorded
// to read back.
void RecordSampleFiles(const QString& programFolder, const SettingsStore& settings) {
    settings.save(QStringLiteral("Snapshot"), ScrambleText(SampleFiles::SampleList(programFolder),
                                                           QLatin1String(kSnapshotKey)));
}
