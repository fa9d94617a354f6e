// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

// Shared set-up of the window benchmarks.

// A small JBIG1 page (a line of text, 200 pixels wide) made with netpbm and jbigkit-bin;
// empty when those tools are missing.
inline QByteArray SmallJbigPage() {
    QProcess make;
    make.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"),
                QStringLiteral("pbmtext -builtin fixed 'Ostrevine bench' | pnmscale -width 200 "
                               "| pbmtojbg")});
    make.waitForFinished(-1);
    return make.readAllStandardOutput();
}

// Points TEMP at a folder inside work, so the run deploys its tools there.
inline void UseTempIn(const QTemporaryDir& work) {
    qputenv("TEMP", QFile::encodeName(work.filePath(QStringLiteral("temp"))));
    QDir().mkpath(work.filePath(QStringLiteral("temp")));
}

// The middle of values (the upper one of the two middles for an even count).
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processor time so far of this process and of its children that ended, in ms; of this
// process alone without children.
inline double ProcessorMs(bool children = true) {
    double ms = 0.0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        if (who == RUSAGE_CHILDREN && !children) {
            continue;
        }
        rusage usage{};
        getrusage(who, &usage);
        for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
            ms += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
        }
    }
    return ms;
}
