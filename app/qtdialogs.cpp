// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/qtdialogs.h"

#include "app/messagedialog.h"
#include "app/runreportdialog.h"
#include "core/failure.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace {
// Most characters the combined several-file result may have, NUL separators included; past it
// OpenFilesResult throws. A 40-character folder and 1000 names of 30 characters give 40 + 1000 ×
// 31 = 31040, too many.
constexpr qsizetype kOpenFilesBuffer = 30000;
}

void QtDialogs::message(QWidget* owner, const QString& text, const QString& caption,
                        MessageIcon icon) {
    MessageDialog box(owner, text, caption, icon);
    box.exec();
}

bool QtDialogs::question(QWidget* owner, const QString& text, const QString& caption,
                         bool defaultYes) {
    // No icon, only Yes and No; the default button is what Enter chooses, and any outcome but Yes
    // gives false.
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool QtDialogs::runReport(QWidget* owner, const QString& text, const QString& details,
                          const QString& caption, const QString& folder) {
    // Only whether a folder was given is used here: it decides whether the Open Folder button is
    // offered, and true means the user chose that button.
    RunReportDialog box(owner, text, details, caption, !folder.isEmpty());
    return box.exec() == RunReportDialog::OpenFolder;
}

QString QtDialogs::inputBox(QWidget* owner, const QString& prompt, const QString& caption,
                            const QString& defaultAnswer) {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, defaultAnswer, &ok);
    // Cancel gives a null string.
    return ok ? answer : QString();
}

QString OpenFilesResult(const QStringList& pickedPaths) {
    if (pickedPaths.isEmpty()) {
        return QString();
    }
    if (pickedPaths.size() == 1) {
        return pickedPaths.front();
    }
    // Several picks come from one folder; the result names it once, then each file.
    QString folder = QFileInfo(pickedPaths.front()).absolutePath();
    QString result = folder;
    for (const QString& path : pickedPaths) {
        result += QChar(u'\0') + QFileInfo(path).fileName();
    }
    if (result.size() > kOpenFilesBuffer) {
        throw Failure(FailureNumber::FileBufferTooSmall);
    }
    return result;
}

QString QtDialogs::openFiles(QWidget* owner, const QString& title, const QString& filter,
                             const QString& initialFolder) {
    // Qt separates the patterns of a filter with blanks, not semicolons.
    QString qtFilter = filter;
    // Only the last parenthesised group is rewritten: "JBIG files (*.jbg;*.bie)" becomes "JBIG
    // files (*.jbg *.bie)"; a filter without "(" is passed on unchanged.
    const qsizetype open = qtFilter.lastIndexOf(QLatin1Char('('));
    if (open >= 0) {
        qtFilter.replace(open, qtFilter.size() - open,
                         qtFilter.mid(open).replace(QLatin1Char(';'), QLatin1Char(' ')));
    }
    // A start that is not an existing folder becomes empty, leaving the dialog to pick its own
    // start place.
    const QString start = QFileInfo(initialFolder).isDir() ? initialFolder : QString();
    return OpenFilesResult(QFileDialog::getOpenFileNames(owner, title, start, qtFilter));
}

QString QtDialogs::chooseFolder(QWidget* owner, const QString& title,
                                const QString& initialFolder) {
    const QString start = QFileInfo(initialFolder).isDir() ? initialFolder : QString();
    const QString chosen =
        QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    // cleanPath drops a trailing separator except the root's.
    return chosen.isEmpty() ? QString() : QDir::cleanPath(chosen);
}

bool QtDialogs::openUrl(const QUrl& url) {
    // False when the desktop could not open the URL.
    return QDesktopServices::openUrl(url);
}
