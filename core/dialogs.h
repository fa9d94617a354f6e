// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

class QUrl;
class QWidget;

enum class MessageIcon { None, Warning };

// Every modal dialog and every hand-over to the desktop goes through this interface, so that
// tests answer dialogs with a scripted fake and never wait for a real modal window.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A message box with an OK button only; returns when the user has closed it.
    virtual void message(QWidget* owner, const QString& text, const QString& caption,
                         MessageIcon icon = MessageIcon::None) = 0;

    // A Yes/No question without icon; true for Yes. Enter answers defaultYes.
    virtual bool question(QWidget* owner, const QString& text, const QString& caption,
                          bool defaultYes = true) = 0;

    // The closing message of a run: a short text that fits any screen, the full details in an
    // area the user can open, scroll and copy (none when empty), and, when folder is not
    // empty, a button that opens it. True when the user chose to open the folder.
    virtual bool runReport(QWidget* owner, const QString& text, const QString& details,
                           const QString& caption, const QString& folder) = 0;

    // An input box with OK and Cancel; Cancel gives the empty text.
    virtual QString inputBox(QWidget* owner, const QString& prompt, const QString& caption,
                             const QString& defaultAnswer) = 0;

    // An open-file dialog with multiple selection, opening in initialFolder when it exists. One
    // file picked: its full path. Several: the folder (no trailing separator unless it is a
    // root), then each name, all separated by one NUL character, in the dialog's order. Cancel:
    // the empty text. Throws Failure{FileBufferTooSmall} when the names do not fit the dialog's
    // 30000-character buffer.
    virtual QString openFiles(QWidget* owner, const QString& title, const QString& filter,
                              const QString& initialFolder) = 0;

    // A folder chooser that offers real folders only and opens on initialFolder when it exists.
    // Gives the chosen path, or the empty text on cancel.
    virtual QString chooseFolder(QWidget* owner, const QString& title,
                                 const QString& initialFolder) = 0;

    // Hands a folder or web address to the desktop's default handler; false when it refused.
    virtual bool openUrl(const QUrl& url) = 0;
};
