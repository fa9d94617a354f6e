// SPDX-License-Identifier: AGPL-3.0-or-later
// Time from starting a short process to having its exit code, for RunAndWait and its peers.
//   ostrevine_bench_runandwait [-n RUNS] [PROGRAM ARGUMENTS...]
//   ostrevine_bench_runandwait [-n RUNS] --convert CONVERTER INPUT.jbg
// Without a program it runs the tests' child process sleeping 3 ms. With --convert it runs
// the converter's command for INPUT, the output deleted before every run (not timed).
#include "convert/deploy.h"
#include "convert/modprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace {

// Median and 90th percentile of one method's times, in milliseconds.
struct Figures {
    double median = 0.0;
    double p90 = 0.0;
};

// Runs before each timed call, outside the timer; --convert replaces it to delete the previous
// output.
std::function<void()> g_beforeEachRun = [] {};

struct Method {
    const char* name;
    std::function<int()> once;
    int every = 1;  // runs only every n-th round
    std::vector<double> times = {};
};

// A nonzero exit code ends the whole benchmark with status 1, since timings of a failing process
// would mean nothing.
double timeOnce(const std::function<int()>& once) {
    g_beforeEachRun();
    QElapsedTimer timer;
    timer.start();
    if (once() != 0) {
        std::fprintf(stderr, "the process failed\n");
        std::exit(1);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The methods take turns, so that a busy moment of the machine falls on all of them alike.
void measure(int runs, std::vector<Method>& methods) {
    // One unrecorded run per method first.
    for (Method& method : methods) {
        timeOnce(method.once);  // warm-up
    }
    for (int round = 0; round < runs; ++round) {
        for (Method& method : methods) {
            // With every = 20, only rounds 0, 20, 40 ... are timed, so 200 runs give this method
            // 10 samples.
            if (round % method.every == 0) {
                method.times.push_back(timeOnce(method.once));
            }
        }
    }
}

// Takes the times by value, so sorting leaves the caller's list in run order; with 200 times the
// median is index 100 and p90 index 180.
Figures figuresOf(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10]};
}

int spawnAndWait(const QString& program, const QStringList& arguments) {
    // The byte arrays must outlive posix_spawn, because argv holds pointers into them.
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& bytes : storage) {
        argv.push_back(bytes.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] has to name the program by its path.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by a signal, like a failed spawn, counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int qprocessBlocking(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // -1 means wait with no timeout.
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Poll, let events run, sleep the whole interval: the wait without an early end.
int fixedSleepPolls(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForStarted(-1);
    for (;;) {
        // The state is taken before the sleep, so even after the process ends the loop sleeps one
        // more full 100 ms; every run costs at least one such sleep.
        const bool ended = process.state() == QProcess::NotRunning;
        QCoreApplication::processEvents();
        QThread::msleep(100);
        if (ended) {
            break;
        }
        // A zero timeout lets QProcess notice the exit without blocking.
        process.waitForFinished(0);
    }
    return process.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 200;
    // -n is recognised only as the first argument.
    if (args.size() >= 2 && args[0] == QLatin1String("-n")) {
        runs = args[1].toInt();
        args = args.mid(2);
    }
    QTemporaryDir outputs;
    if (args.size() == 3 && args[0] == QLatin1String("--convert")) {
        const Main::ConverterTools tools{args[1], QString(), true, {}, {}, {}};
        const QString output = outputs.filePath(QStringLiteral("out.jpg"));
        const CommandLine converter = Main::BuildConverterCommand(tools, args[2], output, 85);
        args = QStringList{converter.program} + converter.arguments;
        // Captures the path by value because the hook outlives this block.
        g_beforeEachRun = [output] { QFile::remove(output); };
    } else if (args.isEmpty()) {
        args = {QStringLiteral(OSTREVINE_BENCH_CHILD), QStringLiteral("sleep"),
                QStringLiteral("3")};
    }
    // After takeFirst args holds only the arguments; the method lambdas capture args by reference
    // and see this final list.
    const QString program = args.takeFirst();
    const CommandLine command{QString(), program, args};

    // The order matters: the first entry is the floor for the ratio column, the third is the one
    // the overhead line reads.
    std::vector<Method> methods{
        {"posix_spawn + waitpid (floor)", [&] { return spawnAndWait(program, args); }},
        {"QProcess start + waitForFinished", [&] { return qprocessBlocking(program, args); }},
        {"RunAndWait (100 ms poll)",
         [&] { return modProcess::RunAndWait(command, 0, nullptr, {}, 50, 1).exitCode; }},
        {"fixed 100 ms sleep per poll", [&] { return fixedSleepPolls(program, args); }, 20},
    };
    measure(runs, methods);

    std::printf("%d runs of: %s %s\n", runs, qPrintable(program), qPrintable(args.join(' ')));
    std::printf("%-34s %10s %10s %8s\n", "", "median ms", "p90 ms", "ratio");
    // Each ratio is a median over the floor's median, e.g. 4.2 ms against 1.4 ms prints 3.00.
    const Figures floor = figuresOf(methods.front().times);
    for (const Method& method : methods) {
        const Figures f = figuresOf(method.times);
        std::printf("%-34s %10.3f %10.3f %8.2f\n", method.name, f.median, f.p90,
                    f.median / floor.median);
    }
    std::printf("RunAndWait overhead over the floor: %.3f ms (median)\n",
                figuresOf(methods[2].times).median - floor.median);
    return 0;
}
