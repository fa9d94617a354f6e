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
        QString kind;  // "message", "runReport", "question", "inputBox", "openFiles", ...
        QString text;  // message or prompt text, or the dialog title
        QString caption;
        MessageIcon icon = MessageIcon::None;
        QString initial;         // default answer, initial folder, or the folder a report offers
        QString details;         // a run report's details
        bool defaultYes = true;  // a question's default answer
    };

    // Answers, taken in order.
    std::deque<bool> questionAnswers;
    std::deque<QString> inputAnswers;
    std::deque<QString> openFilesAnswers;
    std::deque<QString> folderAnswers;
    // Whether the user opens the folder from a run report (default: OK).
    std::deque<bool> runReportAnswers;
    // Whether the desktop opens an address handed to it (default: it does).
    std::deque<bool> openUrlAnswers;
    // Runs inside the next message box, before it "closes" (for example to act mid-run).
    std::function<void(const Shown&)> onShow;

    QList<Shown> shown;
    QList<QUrl> openedUrls;

    QList<Shown> messages() const;  // message boxes and run reports
    Shown lastRunReport() const;
    // The files the last run report names as not converted, as "input: reason", in run order.
    QStringList failures() const;
    QStringList messageTexts() const;
    void clear();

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

private:
    void record(Shown shownDialog);
};
