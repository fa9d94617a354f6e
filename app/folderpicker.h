// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

class Dialogs;
class QWidget;

// The settings key of the folder that files were last added from with "Add JBIG File(s)":
// the open-file dialog starts there.
inline constexpr char kLastFileFolderKey[] = "LastFileFolder";

// The shared folder picker: opens on initialFolder when it exists and gives the chosen folder
// without a trailing separator (except the root), or the empty text on cancel.
QString BrowseForFolder(Dialogs& dialogs, QWidget* owner, const QString& title,
                        const QString& initialFolder);
