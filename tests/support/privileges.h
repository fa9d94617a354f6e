// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

#include <sys/types.h>

// Tests of refused access run as root too (CI runs as root, who passes permission bits):
// these make the refusal real for either kind of user.

// Runs the calling test's code as the user "nobody" while it lives, so that permission bits
// stop reads and writes even when the tests run as root. active() is false when that was not
// possible. Files the test makes meanwhile belong to nobody.
class Unprivileged {
public:
    Unprivileged();
    ~Unprivileged();
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    bool active() const { return m_active; }

private:
    bool m_switched = false;
    bool m_active = false;
};

// Makes a folder read-only for this process while it lives, and writable again after: its
// permission bits for an ordinary user, a read-only bind mount (in a mount namespace of this
// process alone) for root. active() is false when neither was possible.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool active() const { return m_active; }
    // Writable again before the end of the test.
    void release();

private:
    QString m_folder;
    bool m_mounted = false;
    bool m_active = false;
};

// True when this process has a mount namespace of its own, in which it may mount file
// systems that nobody else sees (made on first use; needs root).
bool OwnMountNamespace();

// The process ids of this process's children that are alive (not yet waited for).
QList<pid_t> ChildProcesses();
