// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/fakedialogs.h"

namespace {
template <class T>
T take(std::deque<T>& answers, T fallback) {
    if (answers.empty()) {
        return fallback;
    }
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}
}  // namespace

void FakeDialogs::record(Shown shownDialog) {
    shown.append(shownDialog);
    if (onShow) {
        onShow(shownDialog);
    }
}

QList<FakeDialogs::Shown> FakeDialogs::messages() const {
    QList<Shown> result;
    for (const Shown& s : shown) {
        if (s.kind == QLatin1String("message")) {
            result.append(s);
        }
    }
    return result;
}

QStringList FakeDialogs::messageTexts() const {
    QStringList texts;
    for (const Shown& s : messages()) {
        texts.append(s.text);
    }
    return texts;
}

void FakeDialogs::clear() {
    shown.clear();
    openedUrls.clear();
}

void FakeDialogs::message(QWidget*, const QString& text, const QString& caption, MessageIcon icon) {
    record({QStringLiteral("message"), text, caption, icon, QString()});
}

bool FakeDialogs::question(QWidget*, const QString& text, const QString& caption) {
    record({QStringLiteral("question"), text, caption, MessageIcon::None, QString()});
    return take(questionAnswers, false);
}

QString FakeDialogs::inputBox(QWidget*, const QString& prompt, const QString& caption,
                              const QString& defaultAnswer) {
    record({QStringLiteral("inputBox"), prompt, caption, MessageIcon::None, defaultAnswer});
    return take(inputAnswers, QString());
}

QString FakeDialogs::openFiles(QWidget*, const QString& title, const QString& filter) {
    record({QStringLiteral("openFiles"), title, filter, MessageIcon::None, QString()});
    return take(openFilesAnswers, QString());
}

QString FakeDialogs::chooseFolder(QWidget*, const QString& title, const QString& initialFolder) {
    record({QStringLiteral("chooseFolder"), title, QString(), MessageIcon::None, initialFolder});
    return take(folderAnswers, QString());
}

bool FakeDialogs::openUrl(const QUrl& url) {
    openedUrls.append(url);
    return true;
}
