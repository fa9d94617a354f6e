// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/yield.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {
std::function<void()>& handler() {
    // Empty until a YieldHook sets it, in which case YieldToEvents() falls back to
    // processEvents().
    static std::function<void()> yield;
    return yield;
}
}  // namespace

void YieldToEvents() {
    if (handler()) {
        handler()();
    } else {
        QCoreApplication::processEvents();
    }
}

void YieldNowAndThen() {
    static QElapsedTimer since;
    // The first call yields at once; later calls yield at most once per kYieldIntervalMs.
    if (!since.isValid() || since.hasExpired(kYieldIntervalMs)) {
        YieldToEvents();
        since.start();
    }
}

// Each hook keeps the handler it replaced and restores it on destruction, so nested hooks must end
// in reverse order.
YieldHook::YieldHook(std::function<void()> yield) : m_previous(std::move(handler())) {
    handler() = std::move(yield);
}

YieldHook::~YieldHook() {
    handler() = std::move(m_previous);
}
