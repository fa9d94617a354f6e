// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "core/dialogs.h"

// The dialogs of the running program, built on Qt's message box, input dialog, file dialogs
// and desktop services.
class QtDialogs : public Dialogs {
public:
    void message(QWidget* owner, const QString& text, const QString& caption,
                 MessageIcon icon) override;
    bool question(QWidget* owner, const QString& text, const QString& caption,
                  bool defaultYes) override;
    bool runReport(QWidget* owner, const QString& text, const QString& details,
                   const QString& caption, const QString& folder) override;
    QString inputBox(QWidget* owner, const QString& prompt, const QString& caption,
                     const QString& defaultAnswer) override;
    QString openFiles(QWidget* owner, const QString& title, const QString& filter,
                      const QString& initialFolder) override;
    QString chooseFolder(QWidget* owner, const QString& title,
                         const QString& initialFolder) override;
    bool openUrl(const QUrl& url) override;
};

// The open-file dialog's result for a list of picked paths: one path as it is; several as the
// folder and the names, NUL-separated. Throws Failure{FileBufferTooSmall} past 30000 characters.
QString OpenFilesResult(const QStringList& pickedPaths);
