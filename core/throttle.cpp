// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/throttle.h"

// Single-shot timer, so a waiting update runs once at the end of its wait and is not repeated.
Throttle::Throttle(std::chrono::milliseconds interval, std::function<void()> update,
                   QObject* parent)
    : QObject(parent), m_interval(interval), m_update(std::move(update)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Throttle::run);
}

void Throttle::request() {
    // An update is already waiting, and it covers this request too.
    if (m_timer.isActive()) {
        return;
    }
    const std::chrono::milliseconds since(m_last.isValid() ? m_last.elapsed() : 0);
    if (!m_last.isValid() || since >= m_interval) {
        run();
        return;
    }
    // Waits out the rest of the interval: with 100 ms and a run 30 ms ago, the timer fires in 70
    // ms.
    m_timer.start(m_interval - since);
}

void Throttle::flush() {
    if (m_timer.isActive()) {
        run();
    }
}

void Throttle::run() {
    // Stopping the timer lets flush() run a waiting update early without it running again, and
    // restarting m_last counts the next interval from this run.
    m_timer.stop();
    m_last.start();
    m_update();
}
