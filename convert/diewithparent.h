// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

class QProcess;

namespace modProcess {

// Makes the process, once started, end (SIGKILL) when the thread that starts it ends: a
// converter must not run on, for hours perhaps, after its window was killed or crashed. A
// child whose parent is already gone by the time it runs ends before it executes anything.
// Start the process from a thread that lives as long as the process should (the window's
// own thread does): the signal comes when that thread ends, not the whole program.
void DieWithParent(QProcess& process);

}  // namespace modProcess
