// SPDX-License-Identifier: AGPL-3.0-or-later
// The cost of a change of a setting when the settings file holds a large value: a Snapshot
// of many recorded sample files (default 100 000). The store takes turns with QSettings
// opened for every call (what the store did before), each on its own copy of the same file,
// the order swapped every round. Then the sample button on a real window over that many
// sample files.
//
//   build/bench/settings_bench [samples] [rounds]
#include "bench/support/benchsetup.h"
#include "core/settingsstore.h"
#include "joblist/joblist.h"
#include "joblist/samplefiles.h"
#include "joblist/scramble.h"
#include "tests/support/formfixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <vector>

#include <ctime>

namespace {

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Cost {
    std::vector<double> wall;
    std::vector<double> cpu;
};

// Runs one change, adding its wall and processor time in ms.
void measure(Cost& cost, const std::function<void()>& change) {
    QElapsedTimer wall;
    const double cpuBefore = cpuMs();
    wall.start();
    change();
    cost.wall.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e6);
    cost.cpu.push_back(cpuMs() - cpuBefore);
}

// The store as it was: a QSettings opened, changed and synced for every call.
void saveWithQSettings(const QString& file, const QString& key, const QString& value) {
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Ostrevine/") + key, value);
    settings.sync();
}

QString readWithQSettings(const QString& file, const QString& key) {
    QSettings settings(file, QSettings::IniFormat);
    return settings.value(QStringLiteral("Ostrevine/") + key).toString();
}

// Another program's change of the file: a comment line more.
void touchedByAnother(const QString& file) {
    QFile out(file);
    out.open(QIODevice::Append);
    out.write("; touched\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const int samples = args.size() > 1 ? args[1].toInt() : 100000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;

    QTemporaryDir work;
    QStringList paths;
    for (int i = 0; i < samples; ++i) {
        paths << QStringLiteral("/usr/lib/ostrevine/Samples/sample %1.jbg")
                     .arg(i, 6, 10, QLatin1Char('0'));
    }
    const QString snapshot =
        ScrambleText(paths.join(QLatin1Char('|')), QLatin1String(kSnapshotKey));
    const QString ours = work.filePath(QStringLiteral("ours/Velmorant.conf"));
    const QString theirs = work.filePath(QStringLiteral("theirs/Velmorant.conf"));
    SettingsStore(ours).save(QStringLiteral("Snapshot"), snapshot);
    QDir().mkpath(QFileInfo(theirs).path());
    QFile::copy(ours, theirs);
    std::printf("settings file of %d recorded samples: %lld bytes\n", samples,
                static_cast<long long>(QFileInfo(ours).size()));

    // One slider step, one keystroke in the folder box, one start-up read of the samples.
    Cost storeSlider, storeKey, storeRead, oldSlider, oldKey, oldRead;
    const SettingsStore store(ours);
    QString typed = QStringLiteral("/out/");
    for (int round = 0; round < rounds; ++round) {
        const auto withStore = [&] {
            measure(storeSlider, [&] { store.save(QStringLiteral("Slider1"), 50 + round); });
            measure(storeKey,
                    [&] { store.save(QStringLiteral("Text1"), typed + QLatin1Char('a')); });
            // After another copy of the program changed the file, everything is read again.
            touchedByAnother(ours);
            measure(storeRead, [&] { store.text(QStringLiteral("Snapshot")); });
        };
        const auto withQSettings = [&] {
            measure(oldSlider, [&] {
                saveWithQSettings(theirs, QStringLiteral("Slider1"), QString::number(50 + round));
            });
            measure(oldKey, [&] {
                saveWithQSettings(theirs, QStringLiteral("Text1"), typed + QLatin1Char('a'));
            });
            touchedByAnother(theirs);
            measure(oldRead, [&] { readWithQSettings(theirs, QStringLiteral("Snapshot")); });
        };
        if (round % 2 == 0) {
            withStore();
            withQSettings();
        } else {
            withQSettings();
            withStore();
        }
        typed += QLatin1Char('a');
    }
    const auto row = [](const char* what, const Cost& mine, const Cost& old) {
        const double sw = Median(mine.wall), sc = Median(mine.cpu);
        const double ow = Median(old.wall), oc = Median(old.cpu);
        std::printf("%-34s %9.2f %9.2f %9.2f %9.2f   %6.3f %6.3f\n", what, sw, sc, ow, oc, sw / ow,
                    sc / oc);
    };
    std::printf(
        "\nmedian of %d, ms                    store wall   cpu  QSettings wall  cpu   "
        "ratio wall  cpu\n",
        rounds);
    row("slider step (save Slider1)", storeSlider, oldSlider);
    row("keystroke in Text1 (save Text1)", storeKey, oldKey);
    row("read after another copy wrote", storeRead, oldRead);

    // The sample button over that many files that exist.
    FormFixture fixture;
    const QString folder = fixture.programFolder.filePath(QStringLiteral("Samples"));
    QDir().mkpath(folder);
    for (int i = 0; i < samples; ++i) {
        QFile(folder + QStringLiteral("/sample %1.jbg").arg(i, 6, 10, QLatin1Char('0')))
            .open(QIODevice::WriteOnly);
    }
    Cost start, button, again;
    Form1* form = nullptr;
    measure(start, [&] { form = &fixture.start(); });
    measure(button, [&] { form->PushButton7_Click(); });
    measure(again, [&] { form->PushButton7_Click(); });
    std::printf("\nsample button over %d files, ms       wall       cpu\n", samples);
    std::printf("start-up recording the samples      %9.1f %9.1f\n", start.wall[0], start.cpu[0]);
    std::printf("first click (adds %6d)            %9.1f %9.1f\n", JobList::Count(form->ListView1),
                button.wall[0], button.cpu[0]);
    std::printf("second click (adds nothing)         %9.1f %9.1f\n", again.wall[0], again.cpu[0]);
    return JobList::Count(form->ListView1) == samples ? 0 : 1;
}
