// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/deploy.h"
#include "core/cancel.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>

class ProgressSink;
class StepReport;

namespace modProcess {
struct ProcessResult;
}

// What a run reads. Like the window's controls, each is read again for every file, so a
// change during a run takes effect from the next file on.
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
    int position = 0;  // 1-based, in the list as it stood when the file was taken
    QString input;
    QString output;  // empty when no save option was selected
    bool converted = false;
    QString reason;  // why not, in the user's words
};

// Where a run reports as it goes.
class RunSink {
public:
    virtual ~RunSink() = default;
    // The bar that the run and the process wait drive.
    virtual ProgressSink& bar() = 0;
    // The window's pointer: the hourglass at the start and before each file, then the default.
    virtual void setBusyPointer(bool busy) = 0;
    // Each file's outcome, as soon as it is known.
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
    // Every file taken up, in run order.
    QList<EntryResult> results;
    // Entries the run did not reach because it was stopped, in list order.
    QStringList notStarted;
    bool stopped = false;

    int converted() const;
    QList<EntryResult> notConverted() const;
};

// One press of "Start Converting": every entry of the list, in order, through the converter,
// with the output rule, quality and progress of its source and sink. It owns the work and
// can be stopped; the window only wires it up.
class ConversionRun {
public:
    // closing, when given, stops the run as stop() does once it is set.
    ConversionRun(RunSource& source, RunSink& sink,
                  Main::ToolDeployment tools = Main::EmbeddedTools(),
                  const CancelFlag* closing = nullptr);

    // Runs steps 104 to 162 on report: the checks, the tools, every file, the tools removed
    // and the bar reset. The closing message (164 to 168) is the caller's, from the summary.
    RunSummary execute(StepReport& report);

    // Ends the run: the converter that is running is killed at once (it leaves no partial
    // output) and no further file is started; the tools are still removed.
    void stop() { m_stop.cancel(); }
    bool isStopped() const { return m_stop.isCancelled(); }

    // The longest one poll of the process wait lasts; tests shorten it.
    std::chrono::milliseconds pollInterval;
    // Outputs that exist are replaced (the converter's --replace). Set before the run, or by
    // the sink's answer when some exist; an output this run has written is never replaced.
    bool replaceExisting = false;

private:
    void decideReplacing();
    EntryResult convertOne(StepReport& report, int position, const Main::ConverterTools& tools);
    // The page files (output-2.jpg, ...) that the converter just wrote for output.
    void notePagesWritten(const QString& output);
    bool hasWrittenAPageOf(const QString& output) const;

    RunSource& m_source;
    RunSink& m_sink;
    Main::ToolDeployment m_tools;
    CancelFlag m_stop;
    // Outputs written by this run, page files included: a later file with the same output name
    // must not replace one.
    QSet<QString> m_written;
    QDateTime m_startedAt;
};

// The file of page n (2, 3, ...) of a multi-page input whose first page goes to output, named
// as the converter names it: "scan.jpg" gives "scan-2.jpg".
QString PageOutputPath(const QString& output, int page);

// The output path of an input: the chosen folder (or the input's own folder), the input's
// name without its last extension, and ".jpg", with doubled separators collapsed.
QString OutputPathFor(const QString& input, bool toChosenFolder, const QString& chosenFolder);

// Why the converter produced nothing, in the user's words: the reason the converter gave on
// its standard error for this input argument, or what is known of how the process ended.
QString ConversionFailureReason(const modProcess::ProcessResult& result,
                                const QString& inputArgument);

// The outputs of the current entries (each counted once) and how many of them exist already.
struct ExistingOutputs {
    int existing = 0;
    int total = 0;
};
ExistingOutputs CountExistingOutputs(const RunSource& source);

// The closing message of a run, short whatever the number of files: "Done." when every file
// was converted; otherwise "Done." (or "Stopped."), the counts, and the reasons with how many
// files each. details holds one line per file ("converted: IN -> OUT", "not converted: IN:
// REASON", "not started: IN"); folder is where the results went (the first
// converted file's folder), empty when no file had an output.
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
