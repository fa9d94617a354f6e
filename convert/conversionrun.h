#pragma once

#include <QList>
#include <QString>

namespace modProcess {
struct ProcessResult;
}

// At most this many files are named in the closing message; the rest are counted.
inline constexpr int kClosingMessageLines = 20;

// A file of the run that produced no JPEG, and why.
struct NotConverted {
    QString input;
    QString reason;
};

// The output path of an input: the chosen folder (or the input's own folder), the input's
// name without its last extension, and ".jpg", with doubled separators collapsed.
QString OutputPathFor(const QString& input, bool toChosenFolder, const QString& chosenFolder);

// Why the converter produced nothing, in the user's words: the reason the converter gave on
// its standard error for this input argument, or what is known of how the process ended.
QString ConversionFailureReason(const modProcess::ProcessResult& result,
                                const QString& inputArgument);

// "Done." when every file was converted; otherwise "Done.", an empty line, how many of the
// attempted files were not converted and one line per file (at most kClosingMessageLines,
// then "... and N more").
QString ClosingMessage(int attempted, const QList<NotConverted>& notConverted);
