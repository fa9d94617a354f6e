// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/fakedialogs.h"

namespace {
// Removes and returns the oldest queued answer. An empty queue is left as it is and yields the
// fallback, so a test that scripts nothing gets the neutral answer.
template <class T>
T take(std::deque<T>& answers, T fallback) {
    if (answers.empty()) {
        return fallback;
    }
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

// Fields not set here (details, defaultYes) keep their struct defaults, and callers fill them
// afterwards.
FakeDialogs::Shown shownAs(const char* kind, const QString& text, const QString& caption,
                           MessageIcon icon = MessageIcon::None,
                           const QString& initial = QString()) {
    FakeDialogs::Shown shown;
    shown.kind = QLatin1String(kind);
    shown.text = text;
    shown.caption = caption;
    shown.icon = icon;
    shown.initial = initial;
    return shown;
}
}  // namespace

// The dialog is appended before onShow runs, so the callback already sees it in shown. Callers
// take their answer only after this returns, so onShow may still queue the answer for this very
// dialog.
void FakeDialogs::record(Shown shownDialog) {
    shown.append(shownDialog);
    if (onShow) {
        onShow(shownDialog);
    }
}

// Keeps the order in which they were shown; questions, input boxes and file or folder choices are
// left out.
QList<FakeDialogs::Shown> FakeDialogs::messages() const {
    QList<Shown> result;
    for (const Shown& s : shown) {
        if (s.kind == QLatin1String("message") || s.kind == QLatin1String("runReport")) {
            result.append(s);
        }
    }
    return result;
}

// Searches from the newest. With no run report it returns an empty Shown whose kind is empty.
FakeDialogs::Shown FakeDialogs::lastRunReport() const {
    for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
        if (it->kind == QLatin1String("runReport")) {
            return *it;
        }
    }
    return {};
}

QStringList FakeDialogs::messageTexts() const {
    QStringList texts;
    for (const Shown& s : messages()) {
        texts.append(s.text);
    }
    return texts;
}

// "a.jbg: not converted: bad header" becomes "a.jbg: bad header". Only the first marker splits a
// line, and lines without it are skipped, so no report gives an empty list.
QStringList FakeDialogs::failures() const {
    QStringList lines;
    const QLatin1String marker(": not converted: ");
    for (const QString& line : lastRunReport().details.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0) {
            lines.append(line.left(at) + QStringLiteral(": ") + line.mid(at + marker.size()));
        }
    }
    return lines;
}

// Queued answers and onShow stay as they are.
void FakeDialogs::clear() {
    shown.clear();
    openedUrls.clear();
}

void FakeDialogs::message(QWidget*, const QString& text, const QString& caption, MessageIcon icon) {
    record(shownAs("message", text, caption, icon, QString()));
}

// An unanswered question counts as No.
bool FakeDialogs::question(QWidget*, const QString& text, const QString& caption, bool defaultYes) {
    Shown asked = shownAs("question", text, caption, MessageIcon::None, QString());
    asked.defaultYes = defaultYes;
    record(asked);
    return take(questionAnswers, false);
}

bool FakeDialogs::runReport(QWidget*, const QString& text, const QString& details,
                            const QString& caption, const QString& folder) {
    Shown report = shownAs("runReport", text, caption, MessageIcon::None, folder);
    report.details = details;
    record(report);
    return take(runReportAnswers, false);
}

QString FakeDialogs::inputBox(QWidget*, const QString& prompt, const QString& caption,
                              const QString& defaultAnswer) {
    record(shownAs("inputBox", prompt, caption, MessageIcon::None, defaultAnswer));
    return take(inputAnswers, QString());
}

QString FakeDialogs::openFiles(QWidget*, const QString& title, const QString& filter,
                               const QString& initialFolder) {
    // The filter is kept in caption and the title in text.
    record(shownAs("openFiles", title, filter, MessageIcon::None, initialFolder));
    return take(openFilesAnswers, QString());
}

QString FakeDialogs::chooseFolder(QWidget*, const QString& title, const QString& initialFolder) {
    record(shownAs("chooseFolder", title, QString(), MessageIcon::None, initialFolder));
    return take(folderAnswers, QString());
}

// Addresses are recorded only in openedUrls, never in shown or through onShow. Unlike the other
// queues, an empty one means success.
bool FakeDialogs::openUrl(const QUrl& url) {
    openedUrls.append(url);
    if (openUrlAnswers.empty()) {
        return true;
    }
    const bool opened = openUrlAnswers.front();
    openUrlAnswers.pop_front();
    return opened;
}
