// SPDX-License-Identifier: AGPL-3.0-or-later
// The folder scan of "Add All JBIG File(s) In Folder" against `find TREE -type f` with the
// same names appended to the job list. Both run side by side on one tree; the figure is the
// ratio of the medians (the scan should stay within 2x).
//
//   bench_folderscan [--tree DIR] [--folders N] [--files M] [--runs K]
//
// Without --tree the tree is made in a temporary folder and removed at the end; a given DIR
// is made when it is empty or missing and kept for the next run.

#include "app/form1.h"
#include "core/dialogs.h"
#include "joblist/addfolder.h"
#include "joblist/joblist.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

// Answers the two questions of the click; every other dialog is closed at once.
class ScriptedDialogs : public Dialogs {
public:
    // The answer inputBox gives to the extension question of the click.
    QString extension;
    // The folder chooseFolder answers with; scanAndAppend sets it to the tree.
    QString folder;
    // Collects the texts of message and runReport, so that scanAndAppend can print whatever the
    // click reported.
    QStringList messages;

    void message(QWidget*, const QString& text, const QString&, MessageIcon) override {
        messages.append(text);
    }
    // Every question is answered No.
    bool question(QWidget*, const QString&, const QString&, bool) override { return false; }
    bool runReport(QWidget*, const QString& text, const QString&, const QString&,
                   const QString&) override {
        messages.append(text);
        return false;
    }
    QString inputBox(QWidget*, const QString&, const QString&, const QString&) override {
        return extension;
    }
    QString openFiles(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return folder; }
    // Reports the address as opened without opening anything.
    bool openUrl(const QUrl&) override { return true; }
};

// folders folders (the root included), filesPerFolder files in each: the root, up to
// sqrt(folders) first-level folders, and the rest spread below those.
bool makeTree(const QString& root, int folders, int filesPerFolder) {
    // Folders in the order they are made, the root at index 0; the count never exceeds folders.
    QStringList made{root};
    int top = 1;
    // top becomes the smallest whole number whose square reaches folders: for 5000, 70*70 = 4900
    // is too small, so top = 71.
    while (top * top < folders) {
        ++top;
    }
    for (int i = 0; i < top && made.size() < folders; ++i) {
        made.append(root + QStringLiteral("/top%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    // Counts the root plus the first-level folders; the loop below starts at index 1, so nothing
    // but the root's own files is put in the root.
    const qsizetype firstLevel = made.size();
    // Deals sub folders round-robin, one under each first-level folder per pass, until the count
    // is reached. For 5000: 72 are made above, and 69 full passes of 71 plus 29 more give sub000
    // to sub069.
    for (int j = 0; made.size() < folders; ++j) {
        for (qsizetype i = 1; i < firstLevel && made.size() < folders; ++i) {
            made.append(made.at(i) + QStringLiteral("/sub%1").arg(j, 3, 10, QLatin1Char('0')));
        }
    }
    for (const QString& folder : made) {
        if (!QDir().mkpath(folder)) {
            return false;
        }
        // Each file is created empty: the QFile closes when it goes out of scope, and its
        // "scanNNN.jbg" name matches the "*.jbg" pattern the scan is given.
        for (int f = 0; f < filesPerFolder; ++f) {
            QFile file(folder + QStringLiteral("/scan%1.jbg").arg(f, 3, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly)) {
                return false;
            }
        }
    }
    return true;
}

// Wall time, and the processor time of this program and of the children it waited for.
struct Clock {
    QElapsedTimer wall;
    double cpuAtStart = 0;

    // Sums user and system time of this process and of the children it has waited for; a child
    // counts only once it has been reaped.
    static double cpuMs() {
        double ms = 0;
        for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
            rusage usage{};
            ::getrusage(who, &usage);
            for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
                ms += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
            }
        }
        return ms;
    }
    // The processor reading comes first, so the wall clock starts as close as possible to the
    // timed work.
    Clock() {
        cpuAtStart = cpuMs();
        wall.start();
    }
    double wallMs() const { return static_cast<double>(wall.nsecsElapsed()) / 1e6; }
    double usedCpuMs() const { return cpuMs() - cpuAtStart; }
};

struct Run {
    double ms = 0;
    double cpuMs = 0;
    int count = 0;
};

// Each form gets a settings file in the scratch folder. drawPercent always returns 50, never the 7
// on which OpenMakerSiteAtRandom opens a site.
std::unique_ptr<Form1> makeForm(Dialogs& dialogs, const QString& scratch) {
    Form1Seams seams;
    seams.programFolder = scratch;
    seams.drawPercent = [] { return 50; };
    return std::make_unique<Form1>(dialogs, SettingsStore(scratch + QStringLiteral("/b.conf")),
                                   seams);
}

Run findAndAppend(const QString& tree, const QString& scratch) {
    ScriptedDialogs dialogs;
    auto form = makeForm(dialogs, scratch);
    // The clock starts after the form is built, so making the window is not timed, but running
    // find and appending are.
    const Clock clock;
    QProcess find;
    find.start(QStringLiteral("find"), {tree, QStringLiteral("-type"), QStringLiteral("f")});
    // A timeout of -1 waits without limit; once find has been waited for, its processor time shows
    // up in the children's share of Clock.
    find.waitForFinished(-1);
    const QByteArray out = find.readAllStandardOutput();
    for (const QByteArray& line : out.split('\n')) {
        // The output ends in a newline, so the last piece of the split is empty and is skipped.
        if (!line.isEmpty()) {
            JobList::Append(form->ListView1, QFile::decodeName(line));
        }
    }
    return {clock.wallMs(), clock.usedCpuMs(), JobList::Count(form->ListView1)};
}

Run scanAndAppend(const QString& tree, const QString& scratch) {
    ScriptedDialogs dialogs;
    dialogs.extension = QStringLiteral("jbg");
    dialogs.folder = tree;
    auto form = makeForm(dialogs, scratch);
    const Clock clock;
    // The click asks for the extension and then the folder through the dialogs; the scripted
    // answers make it scan the tree for "jbg" files.
    form->PushButton4_Click();
    const Run run{clock.wallMs(), clock.usedCpuMs(), JobList::Count(form->ListView1)};
    // A report does not fail the run: it is printed, and the run's figures still count.
    if (!dialogs.messages.isEmpty()) {
        std::fprintf(stderr, "reported: %s\n", qPrintable(dialogs.messages.join(QLatin1Char('|'))));
    }
    return run;
}

// Where the scan's time goes: the folder list, the file listings, the keep test, appending.
void phases(const QString& tree, const QString& scratch) {
    ScriptedDialogs dialogs;
    auto form = makeForm(dialogs, scratch);
    QElapsedTimer timer;
    timer.start();
    // The same steps as the click, done separately. The timer is read after each phase, and the
    // printout takes the differences between readings.
    QStringList folders{AddFolder::FolderEntry(tree)};
    AddFolder::GetSubDirectories2016(folders, true, dialogs, form.get());
    const qint64 listed = timer.nsecsElapsed();
    std::vector<AddFolder::FileNameList> names;
    for (const QString& folder : folders) {
        names.push_back(AddFolder::GetFilesInFolder(folder, QStringLiteral("*.jbg")));
    }
    const qint64 named = timer.nsecsElapsed();
    QStringList kept;
    for (qsizetype f = 0; f < folders.size(); ++f) {
        const AddFolder::FileNameList& list = names[static_cast<std::size_t>(f)];
        // The file name list is indexed from 1 up to upperBound inclusive.
        for (int i = 1; i <= list.upperBound(); ++i) {
            const QString path = AddFolder::JoinPath(folders.at(f), list.at(i));
            if (AddFolder::KeepsListedFile(list.at(i), path)) {
                kept.append(AddFolder::ListedPath(path));
            }
        }
    }
    const qint64 tested = timer.nsecsElapsed();
    for (const QString& path : kept) {
        JobList::Append(form->ListView1, path);
    }
    const qint64 appended = timer.nsecsElapsed();
    std::printf("phases: folders %.1f ms, names %.1f ms, keep test %.1f ms, append %.1f ms\n",
                static_cast<double>(listed) / 1e6, static_cast<double>(named - listed) / 1e6,
                static_cast<double>(tested - named) / 1e6,
                static_cast<double>(appended - tested) / 1e6);
}

// Medians a copy of one field; with an even count the two middle values are averaged. main makes
// at least one run, so the list is never empty here.
double median(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> values;
    for (const Run& run : runs) {
        values.push_back(run.*field);
    }
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Folder scan against find -type f"));
    parser.addHelpOption();
    const QCommandLineOption treeOption(QStringLiteral("tree"), QStringLiteral("Tree folder."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption foldersOption(QStringLiteral("folders"),
                                           QStringLiteral("Folders in the tree."),
                                           QStringLiteral("N"), QStringLiteral("5000"));
    const QCommandLineOption filesOption(QStringLiteral("files"),
                                         QStringLiteral("Files in each folder."),
                                         QStringLiteral("M"), QStringLiteral("20"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each."),
                                        QStringLiteral("K"), QStringLiteral("5"));
    const QCommandLineOption phasesOption(QStringLiteral("phases"),
                                          QStringLiteral("Also time the scan's phases."));
    parser.addOptions({treeOption, foldersOption, filesOption, runsOption, phasesOption});
    parser.process(app);

    // Holds the tree when none is given and the settings files of every form. It is removed at
    // exit, but a tree given with --tree is kept.
    QTemporaryDir scratch;
    QString tree = parser.value(treeOption);
    if (tree.isEmpty()) {
        tree = scratch.filePath(QStringLiteral("tree"));
    }
    // Values that are not numbers parse as 0 and are then clamped: at least one folder, no
    // negative file count, and at least one run.
    const int folders = std::max(1, parser.value(foldersOption).toInt());
    const int files = std::max(0, parser.value(filesOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());
    // A missing folder also counts as empty. A tree that already has entries is reused as it is,
    // and --folders and --files then have no effect.
    if (QDir(tree).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        std::printf("making %d files in %d folders in %s\n", folders * files, folders,
                    qPrintable(tree));
        if (!makeTree(tree, folders, files)) {
            std::fprintf(stderr, "cannot make the tree\n");
            return 1;
        }
    }

    // One run of each first, so that both meet a warm cache.
    findAndAppend(tree, scratch.path());
    // Both warm-up results are thrown away.
    scanAndAppend(tree, scratch.path());
    std::vector<Run> finds;
    std::vector<Run> scans;
    // find and the scan take turns within each round, so that load on the machine falls on both
    // alike.
    for (int i = 0; i < runs; ++i) {
        finds.push_back(findAndAppend(tree, scratch.path()));
        scans.push_back(scanAndAppend(tree, scratch.path()));
    }
    if (parser.isSet(phasesOption)) {
        phases(tree, scratch.path());
    }
    const double findWall = median(finds, &Run::ms);
    const double scanWall = median(scans, &Run::ms);
    const double findCpu = median(finds, &Run::cpuMs);
    const double scanCpu = median(scans, &Run::cpuMs);
    // Entry counts come from the last run of each.
    const int findCount = finds.back().count;
    const int scanCount = scans.back().count;
    std::printf("tree %s, medians of %d runs\n", qPrintable(tree), runs);
    std::printf("find -type f + append : %7.1f ms wall, %7.1f ms processor, %d entries\n", findWall,
                findCpu, findCount);
    std::printf("folder scan + append  : %7.1f ms wall, %7.1f ms processor, %d entries\n", scanWall,
                scanCpu, scanCount);
    // Other work on a shared machine stretches wall times; processor time shows the cost.
    std::printf("ratio scan / find     : %7.2f wall, %7.2f processor (at most 2.00 wanted)\n",
                scanWall / findWall, scanCpu / findCpu);
    // Exits with 2 only when the two entry counts differ; the 2.00 ratio is printed for the reader
    // but is not checked.
    return findCount == scanCount ? 0 : 2;
}
