// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/progressbar.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setText(QStringLiteral("Progress Bar"));
}

void ProgressBar::setText(const QString& text) {
    m_text = text;
    m_show.request();
}

void ProgressBar::resizeEvent(QResizeEvent* event) {
    QProgressBar::resizeEvent(event);
    showNow();
}

void ProgressBar::showNow() {
    const double value = std::isfinite(m_value) ? std::clamp(m_value, 0.0, 100.0) : 0.0;
    // QProgressBar repaints itself at once when its value changes; the new value is painted
    // with the text and the rest of the window instead, in one paint.
    setUpdatesEnabled(false);
    QProgressBar::setValue(static_cast<int>(std::lround(value)));
    setUpdatesEnabled(true);
    // One line: what follows the first ": " (a file name) is shortened in the middle, so
    // both its start and its end stay readable.
    QString shown = m_text;
    const qsizetype colon = shown.indexOf(QStringLiteral(": "));
    const int room = width() - 2 * fontMetrics().averageCharWidth();
    const QFontMetrics metrics = fontMetrics();
    if (colon >= 0 && room > 0 && metrics.horizontalAdvance(shown) > room) {
        const QString head = shown.left(colon + 2);
        shown = head + metrics.elidedText(shown.mid(colon + 2), Qt::ElideMiddle,
                                          std::max(0, room - metrics.horizontalAdvance(head)));
    }
    // The format is a pattern; a file name may hold a percent sign.
    shown.replace(QLatin1Char('%'), QStringLiteral("%%"));
    setFormat(shown);
}

void ProgressBar::setValue(double percent) {
    m_value = percent;
    m_show.request();
    emit valueSet(percent);
}
