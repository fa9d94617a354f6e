// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/modprocess.h"

#include "convert/diewithparent.h"
#include "convert/progresssink.h"
#include "core/cancel.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace modProcess {

namespace {

// QProcess says only that the start failed; the error number the start would have met is
// found again from the program file.
int startErrorNumber(const QString& program) {
    if (program.isEmpty()) {
        return ENOENT;
    }
    const QByteArray name = QFile::encodeName(program);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0) {
        return errno;
    }
    if (S_ISDIR(status.st_mode)) {
        return EACCES;
    }
    if (::access(name.constData(), X_OK) != 0) {
        return errno;
    }
    return ENOEXEC;
}

}  // namespace

int NormalizedWindowStyle(std::optional<int> windowStyle) {
    if (!windowStyle || *windowStyle < 0 || *windowStyle > 6) {
        return 6;
    }
    return *windowStyle;
}

double RoundHalfEven(double value) {
    if (std::fabs(value - std::trunc(value)) == 0.5) {
        return 2.0 * std::round(value / 2.0);
    }
    return std::round(value);
}

QString WaitText(const QString& barText, int pollCounter) {
    QString text = barText;
    if (!text.isEmpty()) {
        text += QStringLiteral(", ");
    }
    return text + QStringLiteral("Please wait.. ") +
           QString::number(pollCounter - kPollsBeforeWaitText);
}

std::optional<double> WaitBarValue(int pollCounter, std::optional<qint32> barStart,
                                   std::optional<qint32> itemCount) {
    const int past = pollCounter - kPollsBeforeWaitText;
    if (!barStart || past < 0 || past % kPollsPerNudge != 0) {
        return std::nullopt;
    }
    const double start = *barStart;
    double step = 0.0;
    double top = 0.0;
    // A count of 0 would divide by zero; it is treated as no count.
    if (itemCount && *itemCount != 0) {
        const double count = *itemCount;
        step = RoundHalfEven(100.0 / count / 10.0);
        top = RoundHalfEven(100.0 / count + start - step);
    } else {
        step = RoundHalfEven((100.0 - start) / 10.0);
        top = 100.0 - step;
    }
    const double candidate = static_cast<double>(past / kPollsPerNudge) * step + start;
    return candidate >= top ? top : candidate;
}

void PrepareHidden(QProcess& process, const CommandLine& command, std::optional<int> windowStyle) {
    const int style = NormalizedWindowStyle(windowStyle);
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([style](QProcess::CreateProcessArguments* args) {
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = static_cast<WORD>(style);
    });
#else
    // A console program has no window to show here.
    Q_UNUSED(style)
#endif
    DieWithParent(process);
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    // Standard output goes where ours goes; standard error is kept as the reason of a
    // failure; a hidden process must never wait for input.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setStandardInputFile(QProcess::nullDevice());
}

ProcessResult StartFailure(const QString& program) {
    ProcessResult result;
    result.exitCode = kStartFailureBase + startErrorNumber(program);
    return result;
}

ProcessResult EndedResult(QProcess& process) {
    ProcessResult result;
    result.started = true;
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    // Qt gives the signal number as the exit code of a crashed process.
    result.exitCode = result.crashed ? 128 + process.exitCode() : process.exitCode();
    result.standardError = process.readAllStandardError();
    return result;
}

ProcessResult RunAndWait(const CommandLine& command, std::optional<int> windowStyle,
                         ProgressSink* bar, const QString& barText, std::optional<qint32> barStart,
                         std::optional<qint32> itemCount, std::chrono::milliseconds pollInterval,
                         const CancelFlag* cancel) {
    QProcess process;
    PrepareHidden(process, command, windowStyle);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        return StartFailure(command.program);
    }

    const auto pollMs = static_cast<int>(pollInterval.count());
    int pollCounter = 0;
    bool stopped = false;
    for (;;) {
        if (cancel != nullptr && cancel->isCancelled() && process.state() != QProcess::NotRunning) {
            stopped = true;
            process.kill();
        }
        // Returns as soon as the process ends, so a short conversion costs no dead time.
        const bool ended =
            process.state() == QProcess::NotRunning || process.waitForFinished(pollMs);
        if (bar != nullptr && !ended) {
            ++pollCounter;
            if (pollCounter >= kPollsBeforeWaitText) {
                bar->setText(WaitText(barText, pollCounter));
                if (const auto value = WaitBarValue(pollCounter, barStart, itemCount)) {
                    bar->setValue(*value);
                }
            }
        }
        if (ended) {
            break;
        }
    }

    ProcessResult result = EndedResult(process);
    result.stopped = stopped;
    if (bar != nullptr) {
        bar->setText(barText.isEmpty() ? QStringLiteral("Progress Bar") : barText);
    }
    return result;
}

}  // namespace modProcess
