// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/privileges.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// As root only the effective uid changes, which lets the destructor return to 0. When nobody has
// no passwd entry, 65534 is used. A failed seteuid leaves active() false.
Unprivileged::Unprivileged() {
    if (::geteuid() != 0) {
        m_active = true;  // permission bits already apply
        return;
    }
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    m_switched = ::seteuid(uid) == 0;
    m_active = m_switched;
}

Unprivileged::~Unprivileged() {
    if (m_switched) {
        static_cast<void>(::seteuid(0));
    }
}

// The static is computed once, on the first call, and every later call returns that result. Making
// "/" recursively private keeps later mounts out of the parent namespace. A non-root caller never
// reaches unshare.
bool OwnMountNamespace() {
    static const bool own = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : m_folder(folder) {
    if (::geteuid() != 0) {
        m_active = QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return;
    }
    const QByteArray path = QFile::encodeName(folder);
    // A bind mount only becomes read-only through a second remount. m_mounted stays true when that
    // remount fails, so release still unmounts.
    m_mounted = OwnMountNamespace() &&
                ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0;
    m_active = m_mounted && ::mount(nullptr, path.constData(), nullptr,
                                    MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    release();
}

// Both flags are cleared, so the destructor's call after an explicit release does nothing. The
// permission path restores owner read, write and execute, whatever the folder had before.
void ReadOnlyFolder::release() {
    if (m_mounted) {
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        m_mounted = false;
    } else if (m_active) {
        QFile::setPermissions(
            m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    m_active = false;
}

QList<pid_t> ChildProcesses() {
    QList<pid_t> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // pid (name) state ppid ...; the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        // For "12 (a) b) S 99 …", everything after the last ')' and its blank gives field 0 = "S"
        // (state) and field 1 = "99" (parent pid). Zombies ("Z") are skipped.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toInt() == ::getpid() && fields.value(0) != "Z") {
            children.append(pid);
        }
    }
    return children;
}
