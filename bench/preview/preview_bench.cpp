// SPDX-License-Identifier: AGPL-3.0-or-later
// The preview window's time from a file asked for to its page on screen: the embedded
// converter's preview mode run as a process, its picture read and shown. The files take turns
// (A, B, A, B ...) so that a busy machine slows them alike; the first preview, which also puts
// the converter in place, is given apart. Prints the median wall time and the median processor
// time (the window and its converters) of each file.
//
//   bench/preview_bench [--runs N] [--size WxH] FILE...     (default 15 runs, 800x1130)

#include "app/previewwindow.h"
#include "bench/support/benchsetup.h"
#include "convert/deploy.h"
#include "tests/support/fakedialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    bool shown = false;
};

Sample Preview(PreviewWindow& window, const QString& file) {
    QEventLoop loop;
    QObject::connect(&window, &PreviewWindow::finished, &loop, &QEventLoop::quit);
    const double cpuBefore = ProcessorMs();
    QElapsedTimer clock;
    clock.start();
    window.showFile(file);
    if (window.isBusy()) {
        loop.exec();
    }
    Sample sample;
    sample.wallMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    sample.cpuMs = ProcessorMs() - cpuBefore;
    sample.shown = !window.picture().isNull();
    return sample;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int runs = 15;
    QSize size(800, 1130);
    QStringList files;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size()) {
            runs = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--size") && i + 1 < arguments.size()) {
            const QStringList parts = arguments[++i].split(QLatin1Char('x'));
            size = QSize(parts.value(0).toInt(), parts.value(1).toInt());
        } else {
            files << QFileInfo(arguments[i]).absoluteFilePath();
        }
    }
    if (files.size() < 2 || runs < 1) {
        std::fprintf(stderr, "usage: preview_bench [--runs N] [--size WxH] FILE FILE...\n");
        return 2;
    }
    QTemporaryDir work;
    UseTempIn(work);
    FakeDialogs dialogs;
    PreviewWindow window(dialogs, Main::EmbeddedTools());
    window.show();
    // The picture area at the asked size, whatever the window's frame takes.
    window.resize(window.size() + size - window.findChild<QWidget*>("PreviewPicture")->size());

    // The last file first, so that the turns start with a file other than the one shown.
    const Sample first = Preview(window, files.back());
    std::printf("first preview (puts the converter in place): %.0f ms wall, %.0f ms processor\n",
                first.wallMs, first.cpuMs);
    std::vector<std::vector<double>> wall(static_cast<std::size_t>(files.size()));
    std::vector<std::vector<double>> cpu(wall.size());
    int failures = first.shown ? 0 : 1;
    for (int run = 0; run < runs; ++run) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            const Sample sample = Preview(window, files[i]);
            failures += sample.shown ? 0 : 1;
            wall[static_cast<std::size_t>(i)].push_back(sample.wallMs);
            cpu[static_cast<std::size_t>(i)].push_back(sample.cpuMs);
        }
    }
    std::printf("%d runs, picture area %dx%d (median of each; processor: window + converter)\n",
                runs, size.width(), size.height());
    std::printf("%-28s %10s %14s\n", "file", "wall ms", "processor ms");
    for (qsizetype i = 0; i < files.size(); ++i) {
        std::printf("%-28s %10.0f %14.0f\n", qPrintable(QFileInfo(files[i]).fileName()),
                    Median(wall[static_cast<std::size_t>(i)]),
                    Median(cpu[static_cast<std::size_t>(i)]));
    }
    if (failures != 0) {
        std::fprintf(stderr, "%d previews were refused\n", failures);
        return 1;
    }
    return 0;
}
