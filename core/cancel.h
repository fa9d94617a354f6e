// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Asks long work (a scan, a run) to stop. Everything runs on the one window thread: the work
// looks at the flag each time it has let events run, which is when a handler can set it.
// A flag with a parent also counts as set when the parent is (the window's closing flag).
class CancelFlag {
public:
    explicit CancelFlag(const CancelFlag* parent = nullptr) : m_parent(parent) {}

    void cancel() { m_cancelled = true; }
    bool isCancelled() const {
        return m_cancelled || (m_parent != nullptr && m_parent->isCancelled());
    }

private:
    const CancelFlag* m_parent = nullptr;
    bool m_cancelled = false;
};
