// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/converterjobs.h"

#include "convert/converterexit.h"
#include "convert/deploy.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <utility>

namespace ConverterJobs {

// The record is input, output and flag, each ended by a NUL. For example, input "a.png", output
// "/o/a.jpg" and no replace give "<cwd>/a.png\0/o/a.jpg\0\0".
QByteArray JobRecord(const QString& input, const QString& output, bool replace) {
    // A NUL inside a name would split the record into extra fields, so the caller gets an empty
    // record to refuse.
    if (input.contains(QChar(0)) || output.contains(QChar(0))) {
        return {};
    }
    QByteArray record = QFile::encodeName(Main::AbsolutePath(input));
    record += '\0';
    record += QFile::encodeName(Main::AbsolutePath(output));
    record += '\0';
    if (replace) {
        record += "replace";
    }
    // This NUL is written with or without "replace", so every record has exactly three fields.
    record += '\0';
    return record;
}

void ReportReader::append(const QByteArray& bytes) {
    if (m_broken) {
        return;
    }
    // The reports taken so far go in one move, not one move per report.
    m_buffer.remove(0, std::exchange(m_start, 0));
    m_buffer += bytes;
}

namespace {

// A whole number written with digits only, at most max.
bool parseNumber(QByteArrayView field, quint64 max, quint64& value) {
    // Checking the digits first rejects the signs and spaces that toULongLong accepts. The ok flag
    // catches 20-digit values above the quint64 range.
    if (field.isEmpty() || field.size() > 20 ||
        !std::all_of(field.cbegin(), field.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    bool ok = false;
    value = field.toULongLong(&ok);
    return ok && value <= max;
}

}  // namespace

ReportReader::Status ReportReader::next(Report& report) {
    if (m_broken) {
        return Status::Malformed;
    }
    std::array<qsizetype, 4> ends{};
    qsizetype from = m_start;
    for (qsizetype& end : ends) {
        end = m_buffer.indexOf('\0', from);
        if (end < 0) {
            // With no fourth NUL yet, waiting is allowed only while the unread bytes fit in
            // kMaxReport.
            m_broken = m_buffer.size() - m_start > kMaxReport;
            if (m_broken) {
                m_buffer.clear();
                m_start = 0;
            }
            return m_broken ? Status::Malformed : Status::NeedMore;
        }
        from = end + 1;
    }
    // For "1\0" "0\0" "2\0" "\0" from m_start 0, ends is 1,3,5,6 and length is 7, which takes in
    // the last NUL.
    const qsizetype length = ends[3] + 1 - m_start;
    const auto field = [&](std::size_t i) {
        const qsizetype start = i == 0 ? m_start : ends[i - 1] + 1;
        return QByteArrayView(m_buffer).sliced(start, ends[i] - start);
    };
    quint64 job = 0;
    quint64 exitCode = 0;
    quint64 files = 0;
    const bool valid = length <= kMaxReport && parseNumber(field(0), ~quint64{0}, job) && job > 0 &&
                       parseNumber(field(1), 255, exitCode) &&
                       parseNumber(field(2), kMaxFiles, files) &&
                       // Files on success and only then; no reason on success.
                       (exitCode == ConverterExit::Success) == (files > 0) &&
                       (exitCode != ConverterExit::Success || field(3).isEmpty());
    if (!valid) {
        m_broken = true;
        m_buffer.clear();
        m_start = 0;
        return Status::Malformed;
    }
    report.job = job;
    report.exitCode = static_cast<int>(exitCode);
    report.files = static_cast<quint32>(files);
    report.reason = QString::fromUtf8(field(3));
    // The bytes stay in the buffer until the next append removes them.
    m_start += length;
    return Status::Report;
}

}  // namespace ConverterJobs
