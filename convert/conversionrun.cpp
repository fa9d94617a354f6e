// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/conversionrun.h"

#include "convert/modprocess.h"
#include "convert/progresssink.h"
#include "core/errorreport.h"
#include "core/pathutils.h"
#include "core/yield.h"

#include <algorithm>

int RunSummary::converted() const {
    return static_cast<int>(std::count_if(results.cbegin(), results.cend(),
                                          [](const EntryResult& r) { return r.converted; }));
}

QList<EntryResult> RunSummary::notConverted() const {
    QList<EntryResult> failed;
    std::copy_if(results.cbegin(), results.cend(), std::back_inserter(failed),
                 [](const EntryResult& r) { return !r.converted; });
    return failed;
}

ConversionRun::ConversionRun(RunSource& source, RunSink& sink, Main::ToolDeployment tools,
                             const CancelFlag* closing)
    : pollInterval(modProcess::kPollInterval),
      m_source(source),
      m_sink(sink),
      m_tools(std::move(tools)),
      m_stop(closing) {}

RunSummary ConversionRun::execute(StepReport& report) {
    RunSummary summary;
    if (report.test(104, [&] { return m_source.entryCount() == 0; })) {
        summary.ending = RunSummary::Ending::NoFiles;
        return summary;
    }
    if (!report.test(106, [&] {
            return Main::IsFolder(m_source.chosenFolder()).value_or(false) ||
                   m_source.besideInput();
        })) {
        summary.ending = RunSummary::Ending::FolderMissing;
        return summary;
    }
    report.run(108, YieldToEvents);
    report.run(110, [&] { m_sink.setBusyPointer(true); });
    const Main::ConverterTools tools = m_tools.deploy(report);

    int count = 0;
    report.run(126, [&] { count = m_source.entryCount(); });
    for (int i = 1; i <= count; ++i) {
        if (isStopped()) {
            summary.stopped = true;
            summary.notStarted = count - i + 1;
            break;
        }
        bool listed = true;
        // Entries removed during the run leave positions that no longer exist.
        report.run(128, [&] { listed = i <= m_source.entryCount(); });
        if (!listed) {
            continue;
        }
        EntryResult result = convertOne(report, i, tools);
        m_sink.entryDone(result);
        summary.results.append(std::move(result));
        report.enter(150);
    }
    summary.stopped = summary.stopped || isStopped();
    m_tools.remove(report, tools);
    report.run(158, [&] { m_sink.setBusyPointer(false); });
    report.run(160, [&] { m_sink.bar().setValue(0.0); });
    report.run(162, [&] { m_sink.bar().setText(QStringLiteral("Progress Bar")); });
    return summary;
}

EntryResult ConversionRun::convertOne(StepReport& report, int position,
                                      const Main::ConverterTools& tools) {
    EntryResult result;
    result.position = position;
    ProgressSink& bar = m_sink.bar();
    report.run(128, [&] { result.input = m_source.entryText(position); });
    report.run(
        130, [&] { bar.setValue(static_cast<double>(position) / m_source.entryCount() * 100.0); });
    report.run(
        132, [&] { bar.setText(QStringLiteral("Processing: ") + Main::FileNameOf(result.input)); });
    report.run(134, YieldToEvents);
    report.run(136, [&] { m_sink.setBusyPointer(true); });
    if (report.test(138, [&] { return m_source.toChosenFolder(); })) {
        report.run(140, [&] {
            result.output = OutputPathFor(result.input, true, m_source.chosenFolder());
        });
    } else if (report.test(142, [&] { return m_source.besideInput(); })) {
        report.run(144, [&] { result.output = OutputPathFor(result.input, false, QString()); });
    }
    CommandLine command;
    report.run(146, [&] {
        command =
            Main::BuildConverterCommand(tools, result.input, result.output, m_source.quality());
    });
    report.enter(148);
    if (isStopped()) {
        result.reason = QStringLiteral("the run was stopped");
        return result;
    }
    if (result.output.isEmpty()) {
        result.reason = QStringLiteral("no save option is selected");
        return result;
    }
    if (!tools.usable) {
        result.reason = QStringLiteral("the converter could not be put in place");
        if (!tools.problem.isEmpty()) {
            result.reason += QStringLiteral(" (") + tools.problem + QLatin1Char(')');
        }
        return result;
    }
    modProcess::ProcessResult process;
    report.run([&] {
        process =
            modProcess::RunAndWait(command, 0, &bar, bar.text(),
                                   static_cast<qint32>(modProcess::RoundHalfEven(bar.value())),
                                   m_source.entryCount(), pollInterval, &m_stop);
    });
    result.converted = process.succeeded();
    if (!result.converted) {
        result.reason = process.stopped
                            ? QStringLiteral("the run was stopped")
                            : ConversionFailureReason(
                                  process, command.arguments.value(command.arguments.size() - 1));
    }
    return result;
}

QString OutputPathFor(const QString& input, bool toChosenFolder, const QString& chosenFolder) {
    const QString stem = Main::StripExtension(Main::FileNameOf(input));
    const QString folder = toChosenFolder ? chosenFolder : Main::FolderOf(input);
    return Main::CollapseBackslashes(folder + QLatin1Char('/') + stem + QStringLiteral(".jpg"));
}

QString ConversionFailureReason(const modProcess::ProcessResult& result, const QString& input) {
    // The converter says what went wrong in one line: "ostrevine-convert: <input>: <reason>".
    const QString said = QString::fromUtf8(result.standardError).trimmed();
    const QString lastLine = said.section(QLatin1Char('\n'), -1).trimmed();
    const QString prefix = QStringLiteral("ostrevine-convert: ") + input + QStringLiteral(": ");
    if (lastLine.startsWith(prefix)) {
        return lastLine.mid(prefix.size());
    }
    if (!result.started) {
        return QStringLiteral("the converter could not be started");
    }
    if (result.crashed) {
        return QStringLiteral("the converter stopped unexpectedly");
    }
    if (!lastLine.isEmpty()) {
        return lastLine;
    }
    return QStringLiteral("the converter failed (exit code %1)").arg(result.exitCode);
}

QString ClosingMessage(const RunSummary& summary) {
    QString message = QStringLiteral("Done.");
    const QList<EntryResult> failed = summary.notConverted();
    if (failed.isEmpty()) {
        return message;
    }
    message += QStringLiteral("\n\n%1 of %2 files were not converted:")
                   .arg(failed.size())
                   .arg(summary.results.size());
    const qsizetype shown = std::min<qsizetype>(failed.size(), kClosingMessageLines);
    for (qsizetype i = 0; i < shown; ++i) {
        message += QLatin1Char('\n') + failed[i].input + QStringLiteral(": ") + failed[i].reason;
    }
    if (failed.size() > shown) {
        message += QStringLiteral("\n... and %1 more").arg(failed.size() - shown);
    }
    return message;
}
