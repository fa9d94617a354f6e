#include "joblist/samplefiles.h"

#include "app/settingsstore.h"
#include "joblist/addfolder.h"
#include "joblist/scramble.h"

namespace SampleFiles {

QString SamplesFolder(const QString& programFolder) {
    return programFolder + QStringLiteral("/Samples");
}

QString SampleList(const QString& programFolder) {
    const AddFolder::FileNameList names =
        AddFolder::GetFilesInFolder(SamplesFolder(programFolder), QStringLiteral("*.*"));
    QStringList paths;
    for (int i = 1; i <= names.upperBound(); ++i) {
        paths << SamplesFolder(programFolder) + QLatin1Char('/') + names.at(i);
    }
    return paths.join(QLatin1Char('|'));
}

}  // namespace SampleFiles

void RecordSampleFiles(const QString& programFolder, const SettingsStore& settings) {
    settings.save(QStringLiteral("Snapshot"), ScrambleText(SampleFiles::SampleList(programFolder),
                                                           QLatin1String(kSnapshotKey)));
}
