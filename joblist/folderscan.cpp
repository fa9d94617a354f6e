// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/folderscan.h"

#include "core/errorreport.h"
#include "joblist/addfolder.h"

#include <QRegularExpression>
#include <QStringList>

// The three calls run in this order because each works on the folders list the one before left:
// first the folder alone, then the sub-folder step on it, then the files of each listed folder go
// to append.
void FolderScan::run(StepReport& steps, const QString& folder, const QString& pattern,
                     const std::function<void(const QString&)>& append) {
    QStringList folders;
    steps.run(118, [&] { folders = QStringList{AddFolder::FolderEntry(folder)}; });
    steps.run(120, [&] {
        // m_cancel goes by address, so a cancel() or a set parent flag reaches the sub-folder step
        // while it runs.
        AddFolder::GetSubDirectories2016(folders, true, m_dialogs, m_owner, &m_cancel);
    });
    AddFolder::AppendFolderFiles(steps, folders, pattern, append, &m_cancel);
}

QStringList ScanExtensions(const QString& answer) {
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    QStringList extensions;
    // Runs of separators count as one and empty parts are dropped: "*.jbg, .JB2 jbg" gives "jbg"
    // and "JB2", the third part being a case-insensitive repeat of the first.
    for (QString extension : answer.split(separators, Qt::SkipEmptyParts)) {
        if (extension.startsWith(QLatin1String("*.")) && extension.size() > 2) {
            extension.remove(0, 2);
        } else if (extension.startsWith(QLatin1Char('.'))) {
            extension.remove(0, 1);
        }
        if (extension == QLatin1String("*") || extension == QLatin1String("*.*")) {
            // Earlier extensions are dropped: "jbg;*.*" strips its second part to "*" and yields
            // {"*"}.
            return {QStringLiteral("*")};
        }
        if (!extension.isEmpty() && !extensions.contains(extension, Qt::CaseInsensitive)) {
            extensions.append(extension);
        }
    }
    return extensions;
}

QString ScanPattern(const QStringList& extensions) {
    if (extensions == QStringList{QStringLiteral("*")}) {
        return QStringLiteral("*.*");
    }
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    return patterns.join(QLatin1Char(';'));
}
