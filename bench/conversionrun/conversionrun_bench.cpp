// SPDX-License-Identifier: AGPL-3.0-or-later
// One press of "Start Converting" on the real Form1 (offscreen) over every file of a folder,
// timed: prints "wall_ms cpu_ms window_cpu_ms" (processor time of this process and of the
// converters it started, then of this process alone). The window is shown, filled and painted
// before the click, as a user sees it. bench/conversionrun/run.sh takes turns between two builds of
// this program (an older window and this one) and the converter's own batch mode. The source builds
// against older windows too, whose click returns only when the run is done.
//
//   bench/conversionrun_bench INPUT_FOLDER OUTPUT_FOLDER

#include "app/form1.h"
#include "bench/support/benchsetup.h"
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: conversionrun_bench INPUT_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir work;
    UseTempIn(work);
    QDir().mkpath(out);

    FormFixture fixture;
    Form1& form = fixture.start();
    form.show();
    const QStringList names = QDir(in).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        JobList::Append(form.ListView1, in + QLatin1Char('/') + name);
    }
    form.Text1->setText(out + QLatin1Char('/'));
    form.ListView1->jobs()->announce();
    if (QTest::qWaitForWindowExposed(&form)) {
        QCoreApplication::processEvents();
    }

    // The run's end is waited for on its signal: a fast poll would cost this window processor
    // time and wake-ups that a user's window never spends. Older windows have no such signal, but
    // their click returns only when the run is done.
    QEventLoop loop;
    const bool signalled = form.metaObject()->indexOfSignal("runFinished()") >= 0 &&
                           QObject::connect(&form, SIGNAL(runFinished()), &loop, SLOT(quit()));
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!form.isRunning()) {
            loop.quit();
        }
    });

    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = ProcessorMs();
    const double windowBefore = ProcessorMs(false);
    form.PushButton2_Click();
    if (form.isRunning()) {
        if (!signalled) {
            check.start(1);
        }
        loop.exec();
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double cpu = ProcessorMs() - cpuBefore;
    const double windowCpu = ProcessorMs(false) - windowBefore;
    const QStringList messages = fixture.dialogs.messageTexts();
    const qsizetype written = QDir(out).entryList(QDir::Files).size();
    if (messages != QStringList{QStringLiteral("Done.")} || written < names.size()) {
        std::fprintf(stderr, "the run failed: %lld of %lld written, %s\n",
                     static_cast<long long>(written), static_cast<long long>(names.size()),
                     qPrintable(messages.join(QLatin1Char('|')).left(300)));
        return 1;
    }
    std::printf("%.1f %.1f %.1f\n", ms, cpu, windowCpu);
    return 0;
}
