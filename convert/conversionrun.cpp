// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/conversionrun.h"

#include "convert/converterexit.h"
#include "convert/diewithparent.h"
#include "convert/modprocess.h"
#include "convert/progresssink.h"
#include "core/errorreport.h"
#include "core/pathutils.h"

#include <sched.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

int RunSummary::converted() const {
    return static_cast<int>(std::count_if(results.cbegin(), results.cend(),
                                          [](const EntryResult& r) { return r.converted; }));
}

int RunSummary::skipped() const {
    return static_cast<int>(std::count_if(results.cbegin(), results.cend(),
                                          [](const EntryResult& r) { return r.skipped; }));
}

QList<EntryResult> RunSummary::notConverted() const {
    QList<EntryResult> failed;
    std::copy_if(results.cbegin(), results.cend(), std::back_inserter(failed),
                 [](const EntryResult& r) { return !r.converted && !r.skipped; });
    return failed;
}

// One entry as the run will take it up, settled before the first converter starts.
struct ConversionRun::Planned {
    EntryResult result;  // position, input and output; the rest when it has ended
    // Plan indices of earlier entries that must end first: their output is this one's, or one
    // of the two could be a page file of the other.
    QList<int> waitsFor;
    enum class State { Waiting, Running, Ended } state = State::Waiting;
    bool firstWithItsOutput = false;  // no earlier entry has its output name
};

// One converter process in jobs mode.
struct ConversionRun::Worker {
    QProcess* process = nullptr;
    // Plan indices of the files handed to it and not reported yet, in the order given: it
    // converts the first. Empty while it waits for a file.
    QList<int> queue;
    quint64 sent = 0;       // files handed to it
    bool reported = false;  // it has reported a file: it speaks the format
    // Its time per file, from files it took up one right after another; below 0 until known.
    double msPerFile = -1.0;
    // Since its last report, or since it was handed a file while it waited for one.
    QElapsedTimer sinceReport;
    bool filling = false;  // being handed files up to its share ahead
    ConverterJobs::ReportReader reports;
    QByteArray errors;  // the end of what it wrote on its standard error
    bool gone = false;
    bool closed = false;  // its standard input is closed: it takes no further file
};

namespace {

// What the run keeps of a converter's standard error: its last words, enough for one message.
constexpr qsizetype kErrorTail = 4096;
// What is read of a converter's standard output at a time.
constexpr qint64 kReadChunk = 16 * 1024;

}  // namespace

int JobsFor(int setting) {
    return setting >= 1 ? setting : std::max(1, QThread::idealThreadCount());
}

QString ConvertingText(int finished, int total, const QString& name) {
    const int number = std::min(finished + 1, total);
    return QStringLiteral("Converting %1 of %2: %3").arg(CountText(number), CountText(total), name);
}

ConversionRun::ConversionRun(RunSource& source, RunSink& sink, Main::ToolDeployment tools,
                             QObject* parent)
    : QObject(parent), m_source(source), m_sink(sink), m_tools(std::move(tools)) {}

ConversionRun::~ConversionRun() {
    if (m_running) {
        // Nobody listens to a run that is going away.
        blockSignals(true);
        stop();
    }
}

RunSummary ConversionRun::execute(StepReport& report) {
    QEventLoop loop;
    connect(this, &ConversionRun::finished, &loop, &QEventLoop::quit);
    start(report);
    if (m_running) {
        loop.exec();
    }
    return m_summary;
}

void ConversionRun::start(StepReport& report) {
    m_report = &report;
    m_summary = RunSummary();
    if (report.test(104, [&] { return m_source.entryCount() == 0; })) {
        m_summary.ending = RunSummary::Ending::NoFiles;
        emit finished();
        return;
    }
    if (!report.test(106, [&] {
            return Main::IsFolder(m_source.chosenFolder()).value_or(false) ||
                   m_source.besideInput();
        })) {
        m_summary.ending = RunSummary::Ending::FolderMissing;
        emit finished();
        return;
    }
    m_running = true;
    m_allWorkers.clear();
    giveWayToConverters(true);
    // Converters that end while the question is open are dealt with once the plan is made.
    ++m_handling;
    // The tools go in place and the converters start before the question: a converter waits for
    // its first file on its standard input, so none converts before the answer, and their
    // start-up overlaps the question and the plan.
    m_quality = m_source.quality();
    m_deployed = m_tools.deploy(report);
    m_toolsDeployed = true;
    m_workerCommand = Main::BuildWorkerCommand(m_deployed, m_quality);
    m_limit = JobsFor(jobs);
    if (m_deployed.usable && (m_source.toChosenFolder() || m_source.besideInput())) {
        const int converters = std::min(m_limit, m_source.entryCount());
        for (int i = 0; i < converters; ++i) {
            startWorker();
        }
    }
    report.run(126, [&] { plan(); });
    report.run(108, [&] {
        if (!replaceExisting) {
            const ExistingOutputs outputs = existingOutputs();
            if (outputs.existing > 0) {
                replaceExisting = m_sink.replaceExisting(outputs.existing, outputs.total);
            }
        }
    });
    // Stopped while the question was open (the window closed): the run has ended already.
    if (m_stopped) {
        --m_handling;
        return;
    }
    report.run(110, [&] { m_sink.setBusyPointer(true); });
    // The text of the long wait: the bar says so when no file has ended for a while.
    m_waitTimer = new QTimer(this);
    m_waitTimer->setInterval(modProcess::kPollInterval);
    connect(m_waitTimer, &QTimer::timeout, this, [this] {
        ++m_waitTicks;
        if (m_waitTicks >= modProcess::kPollsBeforeWaitText) {
            m_sink.bar().setText(modProcess::WaitText(
                ConvertingText(m_finished, static_cast<int>(m_plan.size()), m_currentName),
                m_waitTicks));
        }
    });
    m_waitTimer->start();
    --m_handling;
    launchMore();
}

void ConversionRun::plan() {
    const int count = m_source.entryCount();
    const bool toFolder = m_source.toChosenFolder();
    const bool beside = m_source.besideInput();
    const QString folder = m_source.chosenFolder();
    m_plan.reserve(count);
    // Which earlier entry writes each output name, and which entries write names that look
    // like a page file ("<stem>-<n>.jpg") of each stem.
    QHash<QString, QList<int>> byOutput;
    QHash<QString, QList<int>> byPageStem;
    const QString extension = QStringLiteral(".jpg");
    const auto pageStemOf = [&extension](const QString& output) -> QString {
        if (!output.endsWith(extension)) {
            return {};
        }
        const QString stem = output.chopped(extension.size());
        const qsizetype dash = stem.lastIndexOf(QLatin1Char('-'));
        if (dash < 0 || dash + 1 == stem.size()) {
            return {};
        }
        for (qsizetype i = dash + 1; i < stem.size(); ++i) {
            if (!stem.at(i).isDigit()) {
                return {};
            }
        }
        return stem.left(dash);
    };
    for (int position = 1; position <= count; ++position) {
        Planned planned;
        planned.result.position = position;
        planned.result.input = m_source.entryText(position);
        if (toFolder) {
            planned.result.output = OutputPathFor(planned.result.input, true, folder);
        } else if (beside) {
            planned.result.output = OutputPathFor(planned.result.input, false, QString());
        }
        const int index = static_cast<int>(m_plan.size());
        const QString& output = planned.result.output;
        if (!output.isEmpty()) {
            QList<int>& waits = planned.waitsFor;
            waits += byOutput.value(output);
            const QString stem = output.chopped(extension.size());
            if (output.endsWith(extension)) {
                waits += byPageStem.value(stem);
            }
            const QString pageStem = pageStemOf(output);
            if (!pageStem.isEmpty()) {
                waits += byOutput.value(pageStem + extension);
            }
            QList<int>& named = byOutput[output];
            planned.firstWithItsOutput = named.isEmpty();
            named.append(index);
            if (!pageStem.isEmpty()) {
                byPageStem[pageStem].append(index);
            }
        }
        m_plan.append(std::move(planned));
    }
    m_results.resize(m_plan.size());
}

void ConversionRun::launchMore() {
    if (!m_running || m_finishing) {
        return;
    }
    // A result that comes while a handler of the run is on the stack (a refused entry, a start
    // that fails at once, a listener that stops the run) asks for one more round instead.
    if (m_handling > 0) {
        m_moreWanted = true;
        return;
    }
    ++m_handling;
    do {
        m_moreWanted = false;
        while (!m_stopped) {
            while (m_next < m_plan.size() && m_plan.at(m_next).state != Planned::State::Waiting) {
                ++m_next;
            }
            const int ready = nextReady();
            if (ready < 0) {
                break;
            }
            const QString refusal = refusalOf(m_plan.at(ready).result);
            if (!refusal.isEmpty()) {
                // With one conversion at a time a refused file waits for its turn as well.
                if (m_limit == 1 && busyWorkers() > 0) {
                    break;
                }
                m_plan[ready].state = Planned::State::Running;
                announce(ready);
                EntryResult result = m_plan.at(ready).result;
                result.reason = refusal;
                record(ready, std::move(result));
                continue;
            }
            Worker* worker = workerWithRoom();
            if (worker == nullptr) {
                break;
            }
            handOver(ready, worker);
        }
    } while (m_moreWanted);
    // Nothing is left to hand out: each converter ends on its own after its last file, while
    // the other still works, instead of being killed at the end.
    if (!m_stopped && m_next >= m_plan.size()) {
        for (Worker* w : std::as_const(m_workers)) {
            if (!w->closed) {
                w->closed = true;
                w->process->closeWriteChannel();
            }
        }
    }
    --m_handling;
    if (busyWorkers() == 0 && (m_stopped || m_finished == m_plan.size())) {
        finish();
    }
}

int ConversionRun::busyWorkers() const {
    return static_cast<int>(std::count_if(m_workers.cbegin(), m_workers.cend(),
                                          [](const Worker* w) { return !w->queue.isEmpty(); }));
}

int ConversionRun::nextReady() const {
    for (int i = m_next; i < m_plan.size(); ++i) {
        const Planned& planned = m_plan.at(i);
        if (planned.state != Planned::State::Waiting) {
            continue;
        }
        const bool free = std::all_of(
            planned.waitsFor.cbegin(), planned.waitsFor.cend(),
            [&](int earlier) { return m_plan.at(earlier).state == Planned::State::Ended; });
        // With one conversion at a time, list order is kept exactly.
        if (free || m_limit == 1) {
            return free ? i : -1;
        }
    }
    return -1;
}

int ConversionRun::filesAhead(const Worker& worker) {
    if (!worker.reported) {
        return 0;
    }
    if (worker.msPerFile < 0.0) {
        return 1;
    }
    const double fit = kQueuedWorkMs / std::max(worker.msPerFile, 0.001);
    return static_cast<int>(std::min(fit, static_cast<double>(kFilesAhead)));
}

ConversionRun::Worker* ConversionRun::workerWithRoom() {
    Worker* shortest = nullptr;
    // Near the end the files left are shared out, not queued behind one converter while
    // another has none.
    qsizetype left = m_plan.size() - m_finished;
    for (const Worker* w : std::as_const(m_workers)) {
        left -= w->queue.size();
    }
    const int share = static_cast<int>(std::max<qsizetype>(1, (left + m_limit - 1) / m_limit));
    for (Worker* w : std::as_const(m_workers)) {
        if (w->closed) {
            continue;
        }
        if (w->queue.isEmpty()) {
            return w;
        }
        // Handed files a few at a time: from when half its share is left up to its share.
        const int ahead = std::min(filesAhead(*w), share);
        const qsizetype queued = w->queue.size() - 1;
        w->filling = queued < (w->filling ? ahead : (ahead + 1) / 2);
        if (w->filling && (shortest == nullptr || w->queue.size() < shortest->queue.size())) {
            shortest = w;
        }
    }
    return m_workers.size() < m_limit ? startWorker() : shortest;
}

QString ConversionRun::refusalOf(const EntryResult& entry) const {
    if (entry.output.isEmpty()) {
        return QStringLiteral("no save option is selected");
    }
    if (!m_deployed.usable) {
        return QStringLiteral("the converter could not be put in place") +
               (m_deployed.problem.isEmpty()
                    ? QString()
                    : QStringLiteral(" (") + m_deployed.problem + QLatin1Char(')'));
    }
    // An output written earlier in this run is never replaced, whatever was chosen; nor is a
    // page file of this output that an earlier input of the run wrote under that name. Those
    // earlier inputs have ended: the plan made this one wait for them.
    if (m_written.contains(entry.output)) {
        return QStringLiteral("an earlier file of this run has the same output name");
    }
    if (entry.input.contains(QChar(0)) || entry.output.contains(QChar(0))) {
        return QStringLiteral("the file name holds a NUL character");
    }
    return {};
}

void ConversionRun::handOver(int index, Worker* worker) {
    m_plan[index].state = Planned::State::Running;
    const EntryResult& entry = m_plan.at(index).result;
    // A file queued behind another is shown when the converter takes it up.
    if (worker->queue.isEmpty()) {
        announce(index);
    }
    QByteArray job;
    m_report->run(146, [&] {
        job = ConverterJobs::JobRecord(entry.input, entry.output,
                                       replaceExisting && !hasWrittenAPageOf(entry.output));
    });
    m_report->enter(148);
    if (worker->gone || job.isEmpty()) {
        EntryResult result = entry;
        result.reason = job.isEmpty() ? QStringLiteral("the file name holds a NUL character")
                                      : QStringLiteral("the converter could not be started");
        record(index, std::move(result));
        return;
    }
    if (worker->queue.isEmpty()) {
        worker->sinceReport.start();
    }
    worker->queue.append(index);
    ++worker->sent;
    worker->process->write(job);
}

void ConversionRun::announce(int index) {
    const EntryResult& entry = m_plan.at(index).result;
    m_currentName = Main::FileNameOf(entry.input);
    m_report->run(132, [&] {
        m_sink.bar().setText(
            ConvertingText(m_finished, static_cast<int>(m_plan.size()), m_currentName));
    });
    m_report->run(134, [&] { m_sink.converting(entry.position, entry.input); });
}

ConversionRun::Worker* ConversionRun::startWorker() {
    m_allWorkers.push_back(std::make_unique<Worker>());
    Worker* worker = m_allWorkers.back().get();
    m_workers.append(worker);
    auto* process = new QProcess(this);
    worker->process = process;
    modProcess::DieWithParent(*process);
    process->setProgram(m_workerCommand.program);
    process->setArguments(m_workerCommand.arguments);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, worker] {
        ++m_handling;
        if (!readReports(worker)) {
            workerEnded(worker, QStringLiteral("the converter's report on this file could not "
                                               "be read"));
        }
        --m_handling;
        launchMore();
    });
    connect(process, &QProcess::readyReadStandardError, this, [worker] {
        worker->errors += worker->process->readAllStandardError();
        if (worker->errors.size() > kErrorTail) {
            worker->errors = worker->errors.right(kErrorTail);
        }
    });
    connect(process, &QProcess::finished, this, [this, worker] { workerEnded(worker); });
    connect(process, &QProcess::errorOccurred, this, [this, worker](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            workerEnded(worker);
        }
    });
    process->start(QIODevice::ReadWrite);
    return worker;
}

bool ConversionRun::readReports(Worker* worker) {
    // Its last words, read after it ended.
    const bool draining = worker->gone;
    QProcess* process = worker->process;
    ConverterJobs::Report report;
    for (;;) {
        const ConverterJobs::ReportReader::Status status = worker->reports.next(report);
        if (status == ConverterJobs::ReportReader::Status::NeedMore) {
            if (process->bytesAvailable() <= 0) {
                return true;
            }
            worker->reports.append(process->read(kReadChunk));
            continue;
        }
        // Garbage, or a report on no file or another file than the first it was given.
        const quint64 first = worker->sent - static_cast<quint64>(worker->queue.size()) + 1;
        if (status == ConverterJobs::ReportReader::Status::Malformed || worker->queue.isEmpty() ||
            report.job != first) {
            return false;
        }
        // The first report also holds its start-up: only the later ones tell its pace.
        const double ms = static_cast<double>(worker->sinceReport.nsecsElapsed()) / 1e6;
        worker->sinceReport.start();
        if (worker->reported) {
            worker->msPerFile =
                worker->msPerFile < 0.0 ? ms : worker->msPerFile + (ms - worker->msPerFile) / 4.0;
        }
        worker->reported = true;
        jobDone(worker->queue.takeFirst(), report);
        // A listener stopped the run: the converter's end has read the rest.
        if (!draining && worker->gone) {
            return true;
        }
        if (!draining && !m_stopped && !worker->queue.isEmpty()) {
            announce(worker->queue.first());
        }
    }
}

void ConversionRun::jobDone(int index, const ConverterJobs::Report& report) {
    EntryResult result = m_plan.at(index).result;
    result.exitCode = report.exitCode;
    result.converted = report.exitCode == ConverterExit::Success;
    if (result.converted) {
        noteWritten(result.output);
        for (quint32 page = 2; page <= report.files; ++page) {
            result.pages.append(PageOutputPath(result.output, static_cast<int>(page)));
            noteWritten(result.pages.last());
        }
    } else if (replaceExisting && report.exitCode == ConverterExit::OutputExists &&
               hasWrittenAPageOf(result.output)) {
        result.reason =
            QStringLiteral("an earlier file of this run has the name of one of its pages");
    } else if (report.exitCode == ConverterExit::OutputExists) {
        result.skipped = true;
        result.reason = QLatin1String(kSkippedReason);
    } else {
        result.reason =
            report.reason.isEmpty()
                ? QStringLiteral("the converter failed (exit code %1)").arg(report.exitCode)
                : report.reason;
    }
    record(index, std::move(result));
}

void ConversionRun::workerEnded(Worker* worker, QString fault) {
    if (worker->gone) {
        return;
    }
    worker->gone = true;
    ++m_handling;
    // No further file goes to it, even from a handler of a report below.
    m_workers.removeOne(worker);
    QProcess* process = worker->process;
    const bool started = process->error() != QProcess::FailedToStart;
    disconnect(process, nullptr, this, nullptr);
    if (started && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(-1);
    }
    // Reports written before it ended count, also when it was killed by a stop; after one that
    // could not be read nothing more is.
    if (started && fault.isEmpty() && !readReports(worker)) {
        fault = QStringLiteral("the converter's report on this file could not be read");
    }
    process->deleteLater();
    // What it wrote is not needed any more (a run may outlive many converters).
    worker->reports = ConverterJobs::ReportReader();
    const QByteArray errors = std::exchange(worker->errors, {}) + process->readAllStandardError();
    const QList<int> queue = std::exchange(worker->queue, {});
    if (!queue.isEmpty()) {
        const int index = queue.first();
        EntryResult result = m_plan.at(index).result;
        const bool crashed = process->exitStatus() == QProcess::CrashExit;
        result.exitCode = !started || !fault.isEmpty() ? -1
                          : crashed                    ? 128 + process->exitCode()
                                                       : process->exitCode();
        if (m_stopped && (crashed || !started)) {
            result.reason = QStringLiteral("the run was stopped");
        } else if (!fault.isEmpty()) {
            result.reason = fault;
        } else if (!started) {
            result.reason = QStringLiteral("the converter could not be started");
        } else if (crashed) {
            result.reason = QStringLiteral("the converter stopped unexpectedly");
        } else {
            // It refused to take files (a converter of another version), or ended mid-file.
            const QString said = QString::fromUtf8(errors.right(kErrorTail)).trimmed();
            const QString lastLine = said.section(QLatin1Char('\n'), -1).trimmed();
            const QString prefix = QStringLiteral("ostrevine-convert: ");
            result.reason = lastLine.startsWith(prefix)
                                ? lastLine.mid(prefix.size())
                                : QStringLiteral(
                                      "the converter ended before finishing this file "
                                      "(exit code %1)")
                                      .arg(process->exitCode());
        }
        // The files behind it were never taken up (a converter reports each file before it
        // reads the next): they wait for another converter, or after a stop are not started.
        for (qsizetype i = 1; i < queue.size(); ++i) {
            m_plan[queue.at(i)].state = Planned::State::Waiting;
            m_next = std::min(m_next, queue.at(i));
        }
        record(index, std::move(result));
    }
    --m_handling;
    launchMore();
}

void ConversionRun::record(int index, EntryResult result) {
    m_plan[index].state = Planned::State::Ended;
    ++m_finished;
    m_waitTicks = 0;
    // Kept before anyone hears of it: a listener may stop the run, which then ends at once.
    m_results[index] = std::move(result);
    m_report->run(150, [&] { m_sink.entryDone(*m_results.at(index)); });
    m_report->run(130, [&] {
        m_sink.bar().setValue(static_cast<double>(m_finished) / static_cast<double>(m_plan.size()) *
                              100.0);
    });
    launchMore();
}

void ConversionRun::stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    if (!m_running) {
        return;
    }
    ++m_handling;
    endWorkers();
    --m_handling;
    // Every file handed over has its result: nothing is left to wait for.
    finish();
}

void ConversionRun::endWorkers() {
    // Every converter at once; each is waited for so that the tools can go right after.
    const QList<Worker*> workers = m_workers;
    for (Worker* w : workers) {
        w->process->kill();
    }
    for (Worker* w : workers) {
        workerEnded(w);
    }
}

void ConversionRun::finish() {
    if (m_finishing || !m_running) {
        return;
    }
    m_finishing = true;
    if (m_waitTimer != nullptr) {
        m_waitTimer->stop();
    }
    // The converters that wait for a file hold nothing: they go before their tools do.
    endWorkers();
    giveWayToConverters(false);
    StepReport& report = *m_report;
    for (int i = 0; i < m_plan.size(); ++i) {
        if (m_results.at(i)) {
            m_summary.results.append(*m_results.at(i));
        } else {
            m_summary.notStarted.append(m_plan.at(i).result.input);
        }
    }
    m_summary.stopped = m_stopped;
    if (m_toolsDeployed) {
        m_tools.remove(report, m_deployed);
    }
    report.run(158, [&] { m_sink.setBusyPointer(false); });
    report.run(160, [&] { m_sink.bar().setValue(0.0); });
    report.run(162, [&] { m_sink.bar().setText(QStringLiteral("Progress Bar")); });
    m_running = false;
    emit finished();
}

void ConversionRun::giveWayToConverters(bool during) {
#ifdef SCHED_BATCH
    // The window's thread would take a processor from a converter for each report that comes;
    // as a batch thread it waits for the next turn (a few milliseconds at most, while each
    // converter holds more work than that) and reads the reports that came meanwhile at once.
    // Only the usual policy is changed, and it comes back when the run ends. Converters started
    // meanwhile inherit it, which suits them: it changes wake-up preemption, not their share.
    const sched_param parameters{};
    if (during && ::sched_getscheduler(0) == SCHED_OTHER) {
        m_gaveWay = ::sched_setscheduler(0, SCHED_BATCH, &parameters) == 0;
    } else if (!during && m_gaveWay) {
        m_gaveWay = ::sched_setscheduler(0, SCHED_OTHER, &parameters) != 0;
    }
#else
    static_cast<void>(during);
#endif
}

void ConversionRun::noteWritten(const QString& path) {
    m_written.insert(path);
    // A name of the form "<head><digits>.jpg" with a head that ends in "-" is a page file's
    // of every output "<head minus its dash>.jpg": its head is kept, so that the question
    // costs one look-up however many files the run wrote.
    const QLatin1String extension(".jpg");
    if (!path.endsWith(extension)) {
        return;
    }
    const qsizetype end = path.size() - extension.size();
    qsizetype start = end;
    while (start > 0 && path.at(start - 1).isDigit()) {
        --start;
    }
    if (start < end && start > 0 && path.at(start - 1) == QLatin1Char('-')) {
        m_pageHeads.insert(path.left(start));
    }
}

bool ConversionRun::hasWrittenAPageOf(const QString& output) const {
    return m_pageHeads.contains(PageOutputPath(output, 0).chopped(QStringLiteral("0.jpg").size()));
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

ExistingOutputs ConversionRun::existingOutputs() const {
    ExistingOutputs counted;
    for (const Planned& planned : std::as_const(m_plan)) {
        if (!planned.firstWithItsOutput || planned.result.input.isEmpty()) {
            continue;
        }
        ++counted.total;
        // A link counts even when it leads nowhere: the converter would not replace it either.
        struct stat status {};
        if (::lstat(QFile::encodeName(planned.result.output).constData(), &status) == 0) {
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

    for (const EntryResult& r : summary.results) {
        if (r.converted) {
            report.details += r.input + QStringLiteral(": converted to ") + r.output;
            for (qsizetype page = 0; page < r.pages.size(); ++page) {
                report.details += QLatin1Char('\n') + r.input + QStringLiteral(": page ") +
                                  QString::number(page + 2) + QStringLiteral(" converted to ") +
                                  r.pages.at(page);
            }
        } else if (r.skipped) {
            report.details += r.input + QStringLiteral(": ") + QLatin1String(kSkippedReason) +
                              QStringLiteral(": ") + r.output;
        } else {
            report.details += r.input + QStringLiteral(": not converted: ") + r.reason;
        }
        report.details += QLatin1Char('\n');
    }
    for (const QString& input : summary.notStarted) {
        report.details += input + QStringLiteral(": not started\n");
    }

    const int skipped = summary.skipped();
    if (failed.isEmpty() && skipped == 0 && !summary.stopped) {
        report.text = QStringLiteral("Done.");
        return report;
    }
    report.text = summary.stopped ? QStringLiteral("Stopped.") : QStringLiteral("Done.");
    report.text +=
        QStringLiteral("\n\n") + CountText(summary.converted()) + QStringLiteral(" converted");
    if (skipped > 0) {
        report.text += QStringLiteral(", ") + CountText(skipped) + QStringLiteral(" skipped");
    }
    if (!failed.isEmpty() || skipped == 0) {
        report.text +=
            QStringLiteral(", ") + CountText(failed.size()) + QStringLiteral(" not converted");
    }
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
