// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <optional>

class CancelFlag;
class ProgressSink;
class QProcess;

// A command as a user or a log reads it (text), and the program and arguments that are
// actually started. Nothing ever splits the text or hands it to a shell.
struct CommandLine {
    QString text;
    QString program;
    QStringList arguments;
};

// Starting a converter hidden, and reading how it ended.
namespace modProcess {

// The longest one poll waits for the process; a poll ends as soon as the process does.
inline constexpr std::chrono::milliseconds kPollInterval{100};
// The result of a failed start: this plus the error number (0x80040000 as a signed value).
inline constexpr qint32 kStartFailureBase = -2147221504;
// Polls before the bar's text starts counting, and polls between two nudges of its value.
inline constexpr int kPollsBeforeWaitText = 50;
inline constexpr int kPollsPerNudge = 150;

struct ProcessResult {
    // The process's exit code. A failed start gives kStartFailureBase + errno; a process
    // ended by a signal gives 128 + the signal number, never 0.
    qint32 exitCode = 0;
    bool started = false;
    bool crashed = false;
    // Ended by us because the cancel flag was set.
    bool stopped = false;
    // What the process wrote on its standard error.
    QByteArray standardError;

    bool succeeded() const { return started && !crashed && exitCode == 0; }
};

// The show state used for the process's window: 0 to 6 as given; absent or out of range is 6.
int NormalizedWindowStyle(std::optional<int> windowStyle);

// The nearest whole number, halves to the even one (2.5 gives 2, 3.5 gives 4).
double RoundHalfEven(double value);

// The bar's text during a long wait: the bar text, ", " when it is not empty,
// "Please wait.. " and the number of polls past the first kPollsBeforeWaitText.
QString WaitText(const QString& barText, int pollCounter);

// The value the wait gives the bar at this poll (1-based), or no value when it leaves it.
// The bar moves from barStart by one step every kPollsPerNudge polls, up to a top:
// with an item count, step = 100 / count / 10 and top = 100 / count + barStart - step;
// without one (or with a count of 0), step = (100 - barStart) / 10 and top = 100 - step;
// both rounded halves to even. The value may exceed 100 (the last file of a run).
std::optional<double> WaitBarValue(int pollCounter, std::optional<qint32> barStart,
                                   std::optional<qint32> itemCount);

// Sets process up to run command hidden: no shell, standard output as ours, standard input
// empty, standard error captured. The caller starts it.
void PrepareHidden(QProcess& process, const CommandLine& command,
                   std::optional<int> windowStyle = std::nullopt);

// The result of a start that failed: kStartFailureBase plus the error number it met.
ProcessResult StartFailure(const QString& program);

// The result of a process that has ended, with what it wrote on its standard error.
ProcessResult EndedResult(QProcess& process);

// Starts the command as PrepareHidden() sets it up and blocks until it ends, for callers
// that have nothing else to do meanwhile (tools, tests); the window's run never calls it, it
// follows its converters' signals. Each poll waits at most pollInterval for the process. With a
// bar, the bar's text counts polls after kPollsBeforeWaitText and its value moves as WaitBarValue
// says; at the end the bar's text is barText again, or "Progress Bar" when barText is empty. A
// failed start returns at once and leaves the bar alone. When cancel is set (it is looked at every
// poll) the process is killed and waited for, and the result says stopped.
ProcessResult RunAndWait(const CommandLine& command, std::optional<int> windowStyle = std::nullopt,
                         ProgressSink* bar = nullptr, const QString& barText = QString(),
                         std::optional<qint32> barStart = std::nullopt,
                         std::optional<qint32> itemCount = std::nullopt,
                         std::chrono::milliseconds pollInterval = kPollInterval,
                         const CancelFlag* cancel = nullptr);

}  // namespace modProcess
