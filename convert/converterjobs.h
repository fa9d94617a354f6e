// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The converter's jobs mode as the run speaks it: one converter process takes file after
// file on its standard input and reports each on its standard output (ostrevine-convert's
// --jobs-from-stdin; its jobserver.h is the original of the format).
namespace ConverterJobs {

// A job: the input, the exact output, and "replace" or nothing, each ended by a NUL byte.
// Relative paths are made absolute as the one-file command makes them. Empty when a name
// holds a NUL character, which no path can hold and which would break the record apart.
QByteArray JobRecord(const QString& input, const QString& output, bool replace);

// What the converter says about one job.
struct Report {
    quint64 job = 0;   // its number in the converter's order, from 1
    int exitCode = 0;  // ConverterExit
    // The files written on success: the output, then its page files; 0 otherwise.
    quint32 files = 0;
    QString reason;  // empty on success
};

// The longest report accepted; the converter's own reasons stay far below it.
inline constexpr qsizetype kMaxReport = 64 * 1024;
// The most files one report may claim: the converter's own page limit.
inline constexpr quint32 kMaxFiles = 10000;

// Collects a converter's standard output and cuts it into reports. Whatever it holds stays
// below kMaxReport: more without a whole report is malformed, as is a field that is not what
// the format says. After Malformed nothing further is read.
class ReportReader {
public:
    enum class Status { NeedMore, Report, Malformed };

    void append(const QByteArray& bytes);
    Status next(Report& report);

private:
    QByteArray m_buffer;
    qsizetype m_start = 0;  // where the first report not taken begins
    bool m_broken = false;
};

}  // namespace ConverterJobs
