// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>

// Asks long work (a scan, a run) to stop. The window's thread sets it; work on a worker thread
// looks at it as it goes. A flag with a parent also counts as set when the parent is (the
// window's closing flag).
class CancelFlag {
public:
    explicit CancelFlag(const CancelFlag* parent = nullptr) : m_parent(parent) {}

    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const {
        return m_cancelled.load() || (m_parent != nullptr && m_parent->isCancelled());
    }

private:
    const CancelFlag* m_parent = nullptr;
    std::atomic<bool> m_cancelled{false};
};
