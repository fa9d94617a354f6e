// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/progresssink.h"

#include "core/throttle.h"

#include <QProgressBar>

#include <chrono>

// ProgressBar1: shows its own text and keeps the real value it was given. Values outside
// 0..100 are kept but shown clamped. A run
// of small files changes both hundreds of times a second: text() and value() follow at once,
// what the widget shows at most every kShowInterval (painting the bar cost more than
// converting a small file).
class ProgressBar : public QProgressBar, public ProgressSink {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    QString text() const override { return m_text; }
    void setText(const QString& text) override;
    double value() const override { return m_value; }
    void setValue(double percent) override;

    static constexpr std::chrono::milliseconds kShowInterval{50};

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // Every value set, as the real number it was given (the widget shows it rounded).
    void valueSet(double percent);

private:
    void showNow();

    QString m_text;
    double m_value = 0.0;
    Throttle m_show{kShowInterval, [this] { showNow(); }};
};
