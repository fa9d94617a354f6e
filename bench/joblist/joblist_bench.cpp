// SPDX-License-Identifier: AGPL-3.0-or-later
// Appending 100 000 entries one by one to the real window's list, as a folder scan does
// (yielding to the event loop every 20 entries, as a scan does at each folder), then the
// membership test for an entry near the end and for one that is absent.
//
//   build/bin/../bench/joblist_bench [entries]

#include "app/form1.h"
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;

    FormFixture fixture;
    Form1& form = fixture.start();
    form.show();
    QApplication::processEvents();

    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("/home/user/scans/batch-%1/page-%2.jbg").arg(i / 20).arg(i);
    }

    // Until the view shows every row: the list is done only when the user can see it.
    const auto appendAll = [&](int busyMicrosPerFolder) {
        form.ListView1->jobs()->clear();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i) {
            JobList::Append(form.ListView1, names[i]);
            if (i % 20 == 19) {
                QApplication::processEvents();
                // Stand-in for reading the next folder.
                QElapsedTimer busy;
                busy.start();
                while (busy.nsecsElapsed() < busyMicrosPerFolder * 1000LL) {
                }
            }
        }
        while (form.ListView1->model()->rowCount() < count) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QApplication::processEvents();
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };
    const double appendMs = appendAll(0);
    // 5000 folders at 200 us each: one second of scanning with the view catching up.
    const double pacedMs = appendAll(200);
    const double pacedWork = count / 20 * 0.2;

    QElapsedTimer timer;
    timer.start();
    const bool found = Main::ListContains(form.ListView1, names[count - 1]);
    const double hitMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    const bool absent = Main::ListContains(form.ListView1, QStringLiteral("/not/listed.jbg"));
    const double missMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;

    std::printf("| measure | entries | ms | per entry (us) |\n|---|---|---|---|\n");
    std::printf("| append one by one | %d | %.1f | %.2f |\n", count, appendMs,
                appendMs * 1000.0 / count);
    std::printf(
        "| append, 200 us of folder reading per 20 entries (%.0f ms of that) | %d | %.1f "
        "| %.2f over the reading |\n",
        pacedWork, count, pacedMs, (pacedMs - pacedWork) * 1000.0 / count);
    std::printf("| ListContains, last entry (%s) | %d | %.2f | %.3f |\n",
                found ? "found" : "MISSING", count, hitMs, hitMs * 1000.0 / count);
    std::printf("| ListContains, absent (%s) | %d | %.2f | %.3f |\n",
                absent ? "WRONGLY FOUND" : "not found", count, missMs, missMs * 1000.0 / count);
    return found && !absent ? 0 : 1;
}
