// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/diewithparent.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace modProcess {

void DieWithParent(QProcess& process) {
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls.
    process.setChildProcessModifier([parent] {
        // A parent that is gone already sends no signal any more.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            ::_exit(127);
        }
    });
#else
    Q_UNUSED(process)
#endif
}

}  // namespace modProcess
