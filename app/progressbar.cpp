// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/progressbar.h"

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
    // The format is a pattern; a file name may hold a percent sign.
    QString format = text;
    format.replace(QLatin1Char('%'), QStringLiteral("%%"));
    setFormat(format);
}

void ProgressBar::setValue(double percent) {
    m_value = percent;
    const double shown = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    QProgressBar::setValue(static_cast<int>(std::lround(shown)));
    emit valueSet(percent);
}
