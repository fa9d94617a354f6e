// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "core/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>

// Scripted dialogs: each call takes the next queued answer of its kind (or a neutral default:
// OK, No, Cancel) and records what was shown, so tests read it afterwards.
class FakeDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;  // "message", "question", "inputBox", "openFiles", "chooseFolder"
        QString text;  // message or prompt text, or the dialog title
        QString caption;
        MessageIcon icon = MessageIcon::None;
        QString initial;  // default answer or initial folder
    };

    // Answers, taken in order.
    std::deque<bool> questionAnswers;
    std::deque<QString> inputAnswers;
    std::deque<QString> openFilesAnswers;
    std::deque<QString> folderAnswers;
    // Runs inside the next message box, before it "closes" (for example to act mid-run).
    std::function<void(const Shown&)> onShow;

    QList<Shown> shown;
    QList<QUrl> openedUrls;

    QList<Shown> messages() const;  // message boxes only
    QStringList messageTexts() const;
    void clear();

    void message(QWidget* owner, const QString& text, const QString& caption,
                 MessageIcon icon) override;
    bool question(QWidget* owner, const QString& text, const QString& caption) override;
    QString inputBox(QWidget* owner, const QString& prompt, const QString& caption,
                     const QString& defaultAnswer) override;
    QString openFiles(QWidget* owner, const QString& title, const QString& filter) override;
    QString chooseFolder(QWidget* owner, const QString& title,
                         const QString& initialFolder) override;
    bool openUrl(const QUrl& url) override;

private:
    void record(Shown shownDialog);
};
