// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>

// The one way long work (a run, a scan, the process wait, scrambling) lets the window process
// its pending events. Handlers of the window can therefore run in the middle of that work.

// Lets pending events run.
void YieldToEvents();

// YieldToEvents() when kYieldIntervalMs have passed since this last did: for loops that run
// per file, so that a folder of many thousand files does not hold the window.
void YieldNowAndThen();
inline constexpr int kYieldIntervalMs = 50;

// Replaces what YieldToEvents() does while it lives (tests act at a known point of the work
// this way); the default lets the application process its events.
class YieldHook {
public:
    explicit YieldHook(std::function<void()> yield);
    ~YieldHook();
    YieldHook(const YieldHook&) = delete;
    YieldHook& operator=(const YieldHook&) = delete;

private:
    std::function<void()> m_previous;
};
