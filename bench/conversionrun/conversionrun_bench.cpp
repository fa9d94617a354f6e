// SPDX-License-Identifier: AGPL-3.0-or-later
// The window's run against the converter alone: 200 small JBIG files converted by the real
// Form1 (offscreen, "Start Converting") and by a shell loop that runs the embedded converter
// once per file, taking turns, in one run. Reports medians of wall and processor time (this
// process and the processes it started) and the run's overhead per file.
//
//   bench/conversionrun_bench [files] [rounds]

#include "app/form1.h"
#include "bench/support/benchsetup.h"
#include "convert/deploy.h"
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    QTemporaryDir work;
    UseTempIn(work);
    QDir().mkpath(work.filePath("in"));
    // One small page, written under 200 names.
    const QByteArray page = SmallJbigPage();
    if (page.isEmpty()) {
        std::fprintf(stderr, "needs netpbm and jbigkit-bin (pbmtext, pnmscale, pbmtojbg)\n");
        return 2;
    }
    QStringList inputs;
    for (int i = 0; i < files; ++i) {
        inputs << work.filePath(QString("in/page %1.jbg").arg(i, 3, 10, QChar('0')));
        QFile file(inputs.last());
        if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(inputs.last()));
            return 2;
        }
    }

    // The converter as the run deploys it, for the shell loop.
    const QString tools = work.filePath("tools");
    QDir().mkpath(tools + "/PlugIns");
    for (const auto& [id, path] : {std::pair{Main::kConverterResource, tools + "/convert"},
                                   std::pair{Main::kPlugInResource, tools + "/PlugIns/reader"}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(Main::LoadToolResource(id)) < 0) {
            std::fprintf(stderr, "the converter is not embedded in this build\n");
            return 2;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    }
    // Names by parameter expansion: no extra process per file for the loop either.
    const QString loop = QString(
                             "cd '%1' && for f in in/*.jbg; do n=${f##*/}; '%2' -q 85 -out jpeg "
                             "-truecolors -o \"out/${n%.jbg}.jpg\" \"$f\" || exit 1; done")
                             .arg(work.path(), tools + "/convert");

    FormFixture fixture;
    FakeDialogs& dialogs = fixture.dialogs;
    Form1& form = fixture.start();
    form.show();
    for (const QString& input : inputs) {
        JobList::Append(form.ListView1, input);
    }
    form.Text1->setText(work.filePath("out") + "/");

    std::vector<double> window, shell, windowCpu, shellCpu;
    for (int round = 0; round < rounds; ++round) {
        for (const bool viaWindow : {true, false}) {
            QDir(work.filePath("out")).removeRecursively();
            QDir().mkpath(work.filePath("out"));
            dialogs.clear();
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = ProcessorMs();
            bool ok = false;
            if (viaWindow) {
                form.PushButton2_Click();
                ok = dialogs.messageTexts() == QStringList{"Done."};
            } else {
                ok = run("/bin/bash", {"-c", loop});
            }
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            const double cpu = ProcessorMs() - cpuBefore;
            const qsizetype written = QDir(work.filePath("out")).entryList(QDir::Files).size();
            if (!ok || written != files) {
                std::fprintf(stderr, "%s run failed (%lld of %d written)\n",
                             viaWindow ? "window" : "shell", static_cast<long long>(written),
                             files);
                return 1;
            }
            (viaWindow ? window : shell).push_back(ms);
            (viaWindow ? windowCpu : shellCpu).push_back(cpu);
        }
    }
    const double w = Median(window);
    const double s = Median(shell);
    const double wc = Median(windowCpu);
    const double sc = Median(shellCpu);
    std::printf(
        "| %d files, median of %d | wall (ms) | per file | ratio | processor (ms) | per file | "
        "ratio |\n",
        files, rounds);
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf("| shell loop of the converter | %.1f | %.2f | 1.00 | %.1f | %.2f | 1.00 |\n", s,
                s / files, sc, sc / files);
    std::printf("| Form1 \"Start Converting\" | %.1f | %.2f | %.2f | %.1f | %.2f | %.2f |\n", w,
                w / files, w / s, wc, wc / files, wc / sc);
    std::printf("| the run's overhead per file | | %.2f | | | %.2f | |\n", (w - s) / files,
                (wc - sc) / files);
    return 0;
}
