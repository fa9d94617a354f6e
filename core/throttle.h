// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs an update at most once per interval, however often it is asked for: the first request
// after a quiet interval runs at once, the others of the same interval once at its end. For
// what the user sees during a run of many small files (the bar, the list), where showing
// every change would cost more than the work itself.
class Throttle : public QObject {
public:
    Throttle(std::chrono::milliseconds interval, std::function<void()> update,
             QObject* parent = nullptr);

    void request();
    // Runs the update now if one is waiting.
    void flush();

private:
    void run();

    std::chrono::milliseconds m_interval;
    std::function<void()> m_update;
    QElapsedTimer m_last;
    QTimer m_timer;
};
