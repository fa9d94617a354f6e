// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/conversionrun.h"

#include "convert/modprocess.h"
#include "convert/progresssink.h"
#include "core/errorreport.h"
#include "core/pathutils.h"
#include "core/yield.h"

#include <QFileInfo>
#include <QHash>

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
    m_startedAt = QDateTime::currentDateTimeUtc();
    report.run(108, [&] { decideReplacing(); });
    report.run(110, [&] { m_sink.setBusyPointer(true); });
    const Main::ConverterTools tools = m_tools.deploy(report);

    int count = 0;
    report.run(126, [&] { count = m_source.entryCount(); });
    for (int i = 1; i <= count; ++i) {
        if (isStopped()) {
            summary.stopped = true;
            for (int rest = i; rest <= std::min(count, m_source.entryCount()); ++rest) {
                summary.notStarted.append(m_source.entryText(rest));
            }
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

void ConversionRun::decideReplacing() {
    if (replaceExisting) {
        return;
    }
    const ExistingOutputs outputs = CountExistingOutputs(m_source);
    if (outputs.existing > 0 && !isStopped()) {
        replaceExisting = m_sink.replaceExisting(outputs.existing, outputs.total);
    }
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
    // An output written earlier in this run is never replaced, whatever was chosen; nor is a
    // page file of this output that an earlier input of the run wrote under that name.
    const bool writtenHere = m_written.contains(result.output);
    const bool pageWrittenHere = !writtenHere && hasWrittenAPageOf(result.output);
    CommandLine command;
    report.run(146, [&] {
        command =
            Main::BuildConverterCommand(tools, result.input, result.output, m_source.quality(),
                                        replaceExisting && !writtenHere && !pageWrittenHere);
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
    if (writtenHere) {
        result.reason = QStringLiteral("an earlier file of this run has the same output name");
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
    if (result.converted) {
        m_written.insert(result.output);
        notePagesWritten(result.output);
    } else {
        result.reason = process.stopped
                            ? QStringLiteral("the run was stopped")
                            : ConversionFailureReason(
                                  process, command.arguments.value(command.arguments.size() - 1));
        if (pageWrittenHere && replaceExisting &&
            result.reason == QStringLiteral("output exists, not replaced")) {
            result.reason =
                QStringLiteral("an earlier file of this run has the name of one of its pages");
        }
    }
    return result;
}

void ConversionRun::notePagesWritten(const QString& output) {
    // The clock of the file system may run a little behind ours.
    const QDateTime since = m_startedAt.addSecs(-1);
    for (int page = 2;; ++page) {
        const QString path = PageOutputPath(output, page);
        const QFileInfo info(path);
        if (!info.exists() || info.lastModified() < since) {
            return;
        }
        m_written.insert(path);
    }
}

bool ConversionRun::hasWrittenAPageOf(const QString& output) const {
    const QString head = PageOutputPath(output, 0).chopped(QStringLiteral("0.jpg").size());
    return std::any_of(m_written.cbegin(), m_written.cend(), [&](const QString& written) {
        if (!written.startsWith(head) || !written.endsWith(QStringLiteral(".jpg"))) {
            return false;
        }
        const QStringView number = QStringView(written).sliced(
            head.size(), written.size() - head.size() - QStringLiteral(".jpg").size());
        return !number.isEmpty() &&
               std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); });
    });
}

QString PageOutputPath(const QString& output, int page) {
    const QString extension = QStringLiteral(".jpg");
    const QString stem = output.endsWith(extension) ? output.chopped(extension.size()) : output;
    return stem + QLatin1Char('-') + QString::number(page) + extension;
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

ExistingOutputs CountExistingOutputs(const RunSource& source) {
    QSet<QString> outputs;
    ExistingOutputs counted;
    for (int i = 1; i <= source.entryCount(); ++i) {
        YieldNowAndThen();
        const QString input = source.entryText(i);
        QString output;
        if (source.toChosenFolder()) {
            output = OutputPathFor(input, true, source.chosenFolder());
        } else if (source.besideInput()) {
            output = OutputPathFor(input, false, QString());
        }
        if (input.isEmpty() || output.isEmpty() || outputs.contains(output)) {
            continue;
        }
        outputs.insert(output);
        ++counted.total;
        // A link counts even when it leads nowhere: the converter would not replace it either.
        const QFileInfo info(output);
        if (info.exists() || info.isSymLink()) {
            ++counted.existing;
        }
    }
    return counted;
}

QString CountText(qsizetype count) {
    QString digits = QString::number(count);
    for (qsizetype at = digits.size() - 3; at > 0 && digits.at(at - 1).isDigit(); at -= 3) {
        digits.insert(at, QChar(0x00A0));
    }
    return digits;
}

namespace {

QString shortened(const QString& text) {
    if (text.size() <= kClosingReasonLength) {
        return text;
    }
    const qsizetype half = (kClosingReasonLength - 3) / 2;
    return text.left(half) + QStringLiteral("...") + text.right(half);
}

QString filesText(qsizetype count) {
    return CountText(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

}  // namespace

ClosingReport ClosingReportFor(const RunSummary& summary) {
    ClosingReport report;
    const QList<EntryResult> failed = summary.notConverted();
    const auto firstWithOutput =
        std::find_if(summary.results.cbegin(), summary.results.cend(),
                     [](const EntryResult& r) { return r.converted && !r.output.isEmpty(); });
    const auto anyWithOutput =
        std::find_if(summary.results.cbegin(), summary.results.cend(),
                     [](const EntryResult& r) { return !r.output.isEmpty(); });
    const auto folderOf =
        firstWithOutput != summary.results.cend() ? firstWithOutput : anyWithOutput;
    if (folderOf != summary.results.cend()) {
        report.folder = Main::FolderOf(folderOf->output);
    }

    // What became of each file first, so that a long path does not hide it.
    for (const EntryResult& r : summary.results) {
        report.details +=
            r.converted
                ? QStringLiteral("converted: ") + r.input + QStringLiteral(" -> ") + r.output
                : QStringLiteral("not converted: ") + r.input + QStringLiteral(": ") + r.reason;
        report.details += QLatin1Char('\n');
    }
    for (const QString& input : summary.notStarted) {
        report.details += QStringLiteral("not started: ") + input + QLatin1Char('\n');
    }

    if (failed.isEmpty() && !summary.stopped) {
        report.text = QStringLiteral("Done.");
        return report;
    }
    report.text = summary.stopped ? QStringLiteral("Stopped.") : QStringLiteral("Done.");
    report.text += QStringLiteral("\n\n") + CountText(summary.converted()) +
                   QStringLiteral(" converted, ") + CountText(failed.size()) +
                   QStringLiteral(" not converted");
    if (summary.stopped) {
        report.text += QStringLiteral(", ") + CountText(summary.notStarted.size()) +
                       QStringLiteral(" not started");
    }
    if (failed.isEmpty()) {
        report.text += QLatin1Char('.');
        return report;
    }
    report.text += QLatin1Char(':');

    // Reasons by how many files they hold, the most common first, then in order of appearance.
    QStringList reasons;
    QHash<QString, qsizetype> files;
    for (const EntryResult& r : failed) {
        if (files[r.reason]++ == 0) {
            reasons.append(r.reason);
        }
    }
    std::stable_sort(reasons.begin(), reasons.end(),
                     [&files](const QString& a, const QString& b) { return files[a] > files[b]; });
    const qsizetype shown = std::min<qsizetype>(reasons.size(), kClosingReasonLines);
    for (qsizetype i = 0; i < shown; ++i) {
        report.text += QLatin1Char('\n') + filesText(files[reasons[i]]) + QStringLiteral(": ") +
                       shortened(reasons[i]);
    }
    if (reasons.size() > shown) {
        qsizetype rest = 0;
        for (qsizetype i = shown; i < reasons.size(); ++i) {
            rest += files[reasons[i]];
        }
        report.text += QLatin1Char('\n') + filesText(rest) + QStringLiteral(" for ") +
                       CountText(reasons.size() - shown) + QStringLiteral(" other reasons");
    }
    return report;
}
