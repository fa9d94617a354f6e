// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/folderpicker.h"

#include "core/dialogs.h"

QString BrowseForFolder(Dialogs& dialogs, QWidget* owner, const QString& title,
                        const QString& initialFolder) {
    QString folder = dialogs.chooseFolder(owner, title, initialFolder);
    // Stops at one character so a lone "/" root stays; "/a/b//" becomes "/a/b", and an empty
    // cancel result skips the loop.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    return folder;
}
