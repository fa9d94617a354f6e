// SPDX-License-Identifier: AGPL-3.0-or-later
// Whether the window keeps handling events under load, and loses nothing: a timer ticks every
// 10 ms while the real Form1 converts a list of files ("Start Converting") and while it scans
// 100 000 files into the list ("Add All JBIG File(s) In Folder"); the largest gap between two
// ticks is how long the window went without handling events; the 99th percentile of the gaps
// says how it felt most of the time. Every file must come out written or reported, every
// scanned file must be listed. The source builds against older windows too (whose clicks
// return only when their work is done), so that both can be measured in turn.
//
//   bench/responsiveness_bench [files to convert] [files to scan]

#include "app/form1.h"
#include "bench/support/benchsetup.h"
#include "convert/conversionrun.h"
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Records the time between two ticks of a 10 ms timer while work runs.
struct Gaps {
    double largestMs = 0;
    int ticks = 0;
    std::vector<double> all;

    double p99() const {
        if (all.empty()) {
            return 0.0;
        }
        std::vector<double> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    }
};

// Clicks, then lets the event loop run until the window is neither running nor busy. A click
// that does its work before it returns (an older window) leaves nothing to wait for.
void clickAndWait(Form1& form, const std::function<void()>& click) {
    click();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (!form.isRunning() && !form.isBusy()) {
            loop.quit();
        }
    });
    check.start(5);
    if (form.isRunning() || form.isBusy()) {
        loop.exec();
    }
}

Gaps measure(const std::function<void()>& work) {
    Gaps gaps;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    qint64 last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = static_cast<double>(now - last) / 1e6;
        gaps.largestMs = std::max(gaps.largestMs, gap);
        gaps.all.push_back(gap);
        last = now;
        ++gaps.ticks;
    });
    timer.start(10);
    clock.start();
    work();
    // The stretch from the last tick to the end counts too.
    gaps.largestMs =
        std::max(gaps.largestMs, static_cast<double>(clock.nsecsElapsed() - last) / 1e6);
    return gaps;
}

bool makeFiles(const QString& folder, int count, const QByteArray& bytes) {
    if (!QDir().mkpath(folder)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/page %1.jbg").arg(i, 6, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return false;
        }
    }
    return true;
}

void row(const char* what, int expected, int got, const Gaps& gaps, double ms) {
    std::printf("| %s | %d | %d | %.0f | %d | %.1f | %.1f |\n", what, expected, got, ms, gaps.ticks,
                gaps.p99(), gaps.largestMs);
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int converted = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int scanned = argc > 2 ? std::atoi(argv[2]) : 100000;

    QTemporaryDir work;
    UseTempIn(work);
    const QByteArray page = SmallJbigPage();
    if (page.isEmpty()) {
        std::fprintf(stderr, "needs netpbm and jbigkit-bin (pbmtext, pnmscale, pbmtojbg)\n");
        return 2;
    }
    int failures = 0;
    std::printf(
        "| load | expected | listed or written | whole (ms) | ticks | p99 gap (ms) | largest gap "
        "(ms) |\n");
    std::printf("|---|---|---|---|---|---|---|\n");

    // A run of many files; one in ten is damaged and must be reported, not lost.
    {
        QDir().mkpath(work.filePath("out"));
        FormFixture fixture;
        FakeDialogs& dialogs = fixture.dialogs;
        Form1* form = &fixture.start();
        form->show();
        if (!makeFiles(work.filePath("run"), converted, page)) {
            return 2;
        }
        for (int i = 0; i < converted; i += 10) {
            QFile damaged(work.filePath("run") +
                          QStringLiteral("/page %1.jbg").arg(i, 6, 10, QLatin1Char('0')));
            damaged.resize(damaged.size() / 2);
        }
        for (const QString& name : QDir(work.filePath("run")).entryList(QDir::Files)) {
            JobList::Append(form->ListView1, work.filePath("run/" + name));
        }
        form->Text1->setText(work.filePath("out") + "/");
        QElapsedTimer clock;
        clock.start();
        const Gaps gaps = measure([&] { clickAndWait(*form, [&] { form->PushButton2_Click(); }); });
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const int written =
            static_cast<int>(QDir(work.filePath("out")).entryList(QDir::Files).size());
        const QString closing = dialogs.messageTexts().value(0);
        const int reported = converted - written;
        const bool honest = dialogs.messageTexts().size() == 1 &&
                            closing.contains(QStringLiteral("\n\n%1 converted, %2 not converted:")
                                                 .arg(CountText(converted - (converted + 9) / 10),
                                                      CountText((converted + 9) / 10))) &&
                            reported == (converted + 9) / 10;
        row("run: converted + reported", converted, written + reported, gaps, ms);
        if (!honest || gaps.largestMs > 200) {
            std::fprintf(stderr, "run: %d written, closing message: %s\n", written,
                         qPrintable(closing.left(200)));
            ++failures;
        }
    }

    // A scan of many files into the list, in one folder and spread over a thousand.
    for (const bool spread : {false, true}) {
        const QString root = work.filePath(spread ? "spread" : "flat");
        const int folders = spread ? 1000 : 1;
        for (int f = 0; f < folders; ++f) {
            if (!makeFiles(spread ? root + QStringLiteral("/f%1").arg(f) : root, scanned / folders,
                           {})) {
                return 2;
            }
        }
        FormFixture fixture;
        fixture.dialogs.inputAnswers = {QStringLiteral("jbg")};
        fixture.dialogs.folderAnswers = {root};
        Form1* form = &fixture.start();
        form->show();
        QElapsedTimer clock;
        clock.start();
        const Gaps gaps = measure([&] { clickAndWait(*form, [&] { form->PushButton4_Click(); }); });
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const int listed = JobList::Count(form->ListView1);
        row(spread ? "scan: 1000 folders" : "scan: one folder", scanned, listed, gaps, ms);
        if (listed != scanned || gaps.largestMs > 200) {
            ++failures;
        }
        QDir(root).removeRecursively();
    }
    return failures == 0 ? 0 : 1;
}
