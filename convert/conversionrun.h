// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/converterjobs.h"
#include "convert/deploy.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTimer;

class ProgressSink;
class StepReport;

// The outputs of a run's entries (each counted once) and how many of them exist already.
struct ExistingOutputs {
    int existing = 0;
    int total = 0;
};

// What a run reads, once, at its start: changes made during a run count from the next run.
class RunSource {
public:
    virtual ~RunSource() = default;
    virtual int entryCount() const = 0;
    // The text of the entry at a 1-based position.
    virtual QString entryText(int position) const = 0;
    virtual bool toChosenFolder() const = 0;   // Option1
    virtual bool besideInput() const = 0;      // Option2
    virtual QString chosenFolder() const = 0;  // Text1
    virtual int quality() const = 0;           // Slider1
};

// The outcome of one file the run took up.
struct EntryResult {
    int position = 0;  // 1-based, in the list as it stood when the run started
    QString input;
    QString output;  // empty when no save option was selected
    bool converted = false;
    QString reason;  // why not, in the user's words
    // Not converted because its output exists and was kept: counted apart from failures.
    bool skipped = false;
    // The page files of a multi-page input after the first (output-2.jpg, ...).
    QStringList pages;
    // The converter's exit code (ConverterExit), or -1 when no converter ran for this file.
    int exitCode = -1;
};

// Where a run reports as it goes.
class RunSink {
public:
    virtual ~RunSink() = default;
    // The bar that the run drives.
    virtual ProgressSink& bar() = 0;
    // The window's pointer: the hourglass from the start, then the default.
    virtual void setBusyPointer(bool busy) = 0;
    // The file the run has just started, at its 1-based position in the list as it stood
    // at the start: the window keeps it in view.
    virtual void converting(int position, const QString& input) {
        static_cast<void>(position);
        static_cast<void>(input);
    }
    // Each file's outcome, as soon as it is known (files finish in any order).
    virtual void entryDone(const EntryResult& result) { static_cast<void>(result); }
    // Asked once per run, before the first file, when `existing` of the `total` outputs are
    // already there: true replaces them for this run. Without an answer nothing is replaced.
    virtual bool replaceExisting(int existing, int total) {
        static_cast<void>(existing);
        static_cast<void>(total);
        return false;
    }
};

// How a run ended, as data: the window turns it into its closing message.
struct RunSummary {
    enum class Ending { Done, NoFiles, FolderMissing };
    Ending ending = Ending::Done;
    // Every file taken up, in list order (not in the order they finished).
    QList<EntryResult> results;
    // Entries the run did not reach because it was stopped, in list order.
    QStringList notStarted;
    bool stopped = false;

    int converted() const;
    int skipped() const;
    // Neither converted nor skipped.
    QList<EntryResult> notConverted() const;
};

// One press of "Start Converting": every entry of the list through the converter, up to
// `jobs` files at once, with the output rule, quality and progress of its source and sink.
// Up to `jobs` converter processes take the files one after another on their standard input
// and report each file on their standard output (ConverterJobs), so a file costs no process
// start. A converter that has reported a file is handed a few files ahead, so that it never
// waits for the window between small files; it converts them in the order given. The run is
// driven by their signals: start() returns at once and finished() comes when the last file
// has ended. The window only wires it up.
//
// Everything a file's result depends on is settled in list order before the first file is
// handed to a converter: the entries, the options, the quality, which input owns each output name,
// and the answer about existing outputs. An input whose output could be a page file of another's
// (scan-2.jpg beside scan.jpg) waits until that one has ended, so results never depend on
// which converter finishes first, and jobs == 1 is the one-after-another run exactly.
class ConversionRun : public QObject {
    Q_OBJECT
public:
    ConversionRun(RunSource& source, RunSink& sink,
                  Main::ToolDeployment tools = Main::EmbeddedTools(), QObject* parent = nullptr);
    // Ends what still runs as stop() does.
    ~ConversionRun() override;

    // Runs steps 104 to 126 on report: the checks, the tools and the converters (which wait
    // for their first file), the plan, then the replace question. The files then go as
    // converters finish; after the last, the tools are removed and the bar reset (152 to 162)
    // and finished() is emitted. When the run ends at a check or has nothing to start,
    // finished() is emitted before start() returns. report must live until finished().
    void start(StepReport& report);

    // start(), then waits in a local event loop for finished(): for callers without an event
    // loop of their own (tests, benchmarks). The window never calls it.
    RunSummary execute(StepReport& report);

    // Ends the run at once: every converter is killed and waited for (each leaves no partial
    // output), no further file starts, the tools are removed and finished() is emitted before
    // stop() returns. A file whose report the converter had written still counts as reported;
    // every other file handed to a converter is "the run was stopped", and only files never
    // handed over are "not started".
    void stop();
    bool isStopped() const { return m_stopped; }
    bool isRunning() const { return m_running; }

    const RunSummary& summary() const { return m_summary; }

    // Files a converter is handed beyond the one it converts: as many as it converts in
    // kQueuedWorkMs, at most kFilesAhead, so that it goes on while the window reads its reports
    // (even when the window waits for a processor), and no more than its share of the files
    // left, so that no converter sits on files at the end of a run while another has none.
    // Small files go many ahead, pages that take longer one at a time. Until its first report a
    // converter holds one file (one that fails at once costs one file; one that never answers
    // holds no more than that when the run is stopped), then one file ahead until its pace is
    // known.
    static constexpr int kFilesAhead = 48;
    static constexpr double kQueuedWorkMs = 12.0;

    // Conversions at once; 0 (or less) means one per processor core.
    int jobs = 0;
    // Outputs that exist are replaced (the converter's --replace). Set before the run, or by
    // the sink's answer when some exist; an output this run has written is never replaced.
    bool replaceExisting = false;

signals:
    void finished();

private:
    struct Planned;
    struct Worker;

    void plan();
    ExistingOutputs existingOutputs() const;
    // Hands ready files to converters while they have room. Called from inside the run's own
    // handlers it only asks for one more round, which the outermost handler runs.
    void launchMore();
    int nextReady() const;
    int busyWorkers() const;
    // The converter that takes the next file: an idle one, a new one while fewer than the limit
    // run, else the one with the shortest queue that has room; nullptr when none has.
    Worker* workerWithRoom();
    static int filesAhead(const Worker& worker);
    // Why a ready file goes to no converter, or empty.
    QString refusalOf(const EntryResult& entry) const;
    void handOver(int index, Worker* worker);
    // Shows the file as the one being converted (steps 132 and 134).
    void announce(int index);
    Worker* startWorker();
    // Takes every whole report the converter has written; false when one could not be read.
    bool readReports(Worker* worker);
    void jobDone(int index, const ConverterJobs::Report& report);
    // The converter has ended, or is made to end (killed and waited for) with why the file it
    // was converting, if any, was not done. The files queued behind it go to another converter,
    // or, when the run is stopped, are stopped.
    void workerEnded(Worker* worker, QString fault = QString());
    void record(int index, EntryResult result);
    // Kills every converter of the run and waits for each.
    void endWorkers();
    void finish();
    // While a run lasts (true) the window's thread gives way to the converters.
    void giveWayToConverters(bool during);
    void noteWritten(const QString& path);
    bool hasWrittenAPageOf(const QString& output) const;

    RunSource& m_source;
    RunSink& m_sink;
    Main::ToolDeployment m_tools;
    StepReport* m_report = nullptr;
    Main::ConverterTools m_deployed;
    bool m_toolsDeployed = false;
    int m_quality = 85;
    QList<Planned> m_plan;
    QList<std::optional<EntryResult>> m_results;  // by plan index
    CommandLine m_workerCommand;
    // The converters of this run that have not ended, busy or waiting for a file.
    QList<Worker*> m_workers;
    // Every converter the run started; kept until the run goes, as a handler of one may
    // still be on the stack when it ends.
    std::vector<std::unique_ptr<Worker>> m_allWorkers;
    int m_next = 0;      // the first plan index not started yet
    int m_finished = 0;  // files with a result
    int m_limit = 1;
    QString m_currentName;
    bool m_running = false;
    bool m_stopped = false;
    bool m_finishing = false;
    // Handlers of the run under way: launching waits until the outermost one ends.
    int m_handling = 0;
    bool m_moreWanted = false;
    RunSummary m_summary;
    // Outputs written by this run, page files included: a later file with the same output name
    // must not replace one.
    QSet<QString> m_written;
    // The heads ("scan-") of the written names that are page files ("scan-2.jpg") of some output.
    QSet<QString> m_pageHeads;
    bool m_gaveWay = false;
    QTimer* m_waitTimer = nullptr;
    int m_waitTicks = 0;
};

// Conversions at once for a Jobs setting: the value itself from 1 up, else one per core.
int JobsFor(int setting);

// The bar's text while files are converted: "Converting 217 of 2 000: name", where the count
// is of the files finished plus one (never more than total).
QString ConvertingText(int finished, int total, const QString& name);

// The file of page n (2, 3, ...) of a multi-page input whose first page goes to output, named
// as the converter names it: "scan.jpg" gives "scan-2.jpg".
QString PageOutputPath(const QString& output, int page);

// The output path of an input: the chosen folder (or the input's own folder), the input's
// name without its last extension, and ".jpg", with doubled separators collapsed.
QString OutputPathFor(const QString& input, bool toChosenFolder, const QString& chosenFolder);

// The reason of a kept output.
inline constexpr char kSkippedReason[] = "skipped (output exists)";

// The closing message of a run, short whatever the number of files: "Done." when every file
// was converted; otherwise "Done." (or "Stopped."), the counts (skipped files apart from
// failures), and the reasons of the failures with how many files each. details holds one
// line per file in list order, the file first ("IN: converted to OUT", one line more per
// page file, "IN: skipped (output exists): OUT", "IN: not converted: REASON",
// "IN: not started"); folder is where the results went (the first converted file's
// folder), empty when no file had an output.
struct ClosingReport {
    QString text;
    QString details;
    QString folder;
};
ClosingReport ClosingReportFor(const RunSummary& summary);

// Reasons shown in the closing text; the others are counted in one line.
inline constexpr int kClosingReasonLines = 8;
// A reason longer than this is shortened in the middle in the closing text (the details keep it).
inline constexpr int kClosingReasonLength = 120;

// A count as the closing message writes it: thousands grouped with a no-break space.
QString CountText(qsizetype count);
