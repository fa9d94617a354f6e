// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/deploy.h"
#include "core/cancel.h"

#include <QList>
#include <QString>

#include <chrono>

class ProgressSink;
class StepReport;

namespace modProcess {
struct ProcessResult;
}

// At most this many files are named in the closing message; the rest are counted.
inline constexpr int kClosingMessageLines = 20;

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
};

// How a run ended, as data: the window turns it into its closing message.
struct RunSummary {
    enum class Ending { Done, NoFiles, FolderMissing };
    Ending ending = Ending::Done;
    // Every file taken up, in run order.
    QList<EntryResult> results;
    // Entries the run did not reach because it was stopped.
    int notStarted = 0;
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

private:
    EntryResult convertOne(StepReport& report, int position, const Main::ConverterTools& tools);

    RunSource& m_source;
    RunSink& m_sink;
    Main::ToolDeployment m_tools;
    CancelFlag m_stop;
};

// The output path of an input: the chosen folder (or the input's own folder), the input's
// name without its last extension, and ".jpg", with doubled separators collapsed.
QString OutputPathFor(const QString& input, bool toChosenFolder, const QString& chosenFolder);

// Why the converter produced nothing, in the user's words: the reason the converter gave on
// its standard error for this input argument, or what is known of how the process ended.
QString ConversionFailureReason(const modProcess::ProcessResult& result,
                                const QString& inputArgument);

// "Done." when every file taken up was converted; otherwise "Done.", an empty line, how many
// of them were not converted and one line per file (at most kClosingMessageLines, then
// "... and N more").
QString ClosingMessage(const RunSummary& summary);
