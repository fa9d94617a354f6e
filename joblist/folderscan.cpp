// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/folderscan.h"

#include "core/errorreport.h"
#include "joblist/addfolder.h"

#include <QStringList>

void FolderScan::run(StepReport& steps, const QString& folder, const QString& pattern,
                     const std::function<void(const QString&)>& append) {
    QStringList folders;
    steps.run(118, [&] { folders = QStringList{AddFolder::FolderEntry(folder)}; });
    steps.run(120, [&] {
        AddFolder::GetSubDirectories2016(folders, true, m_dialogs, m_owner, &m_cancel);
    });
    AddFolder::AppendFolderFiles(steps, folders, pattern, append, &m_cancel);
}
