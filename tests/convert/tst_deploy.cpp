// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/deploy.h"
#include "core/errorreport.h"
#include "core/failure.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/files.h"
#include "tests/support/runfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

const QByteArray kConverterBytes(
    "\x7f"
    "ELF converter bytes\n");
const QByteArray kPlugInBytes(
    "\x7f"
    "ELF plug-in bytes\n");
const QByteArray kPdfModuleBytes(
    "\x7f"
    "ELF PDF module bytes\n");

QByteArray fakeTool(int id) {
    return id == Main::kConverterResource   ? kConverterBytes
           : id == Main::kPdfModuleResource ? kPdfModuleBytes
                                            : kPlugInBytes;
}

// Creates the folder with any missing parents, then sets its mode exactly with chmod, because the
// mode that mkpath leaves depends on the umask. The default of 0700 makes a private folder, and
// 01777 gives the sticky, open-to-all kind.
void makeFolder(const QString& path, mode_t mode = 0700) {
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// What lstat tells about one path. A default Entry, with exists false and every field zero, stands
// for a path that is not there.
struct Entry {
    bool exists = false;
    bool regular = false;
    mode_t mode = 0;
    ino_t inode = 0;
};

// Uses lstat rather than stat, so a symbolic link is described as itself and not followed: a link
// named like a run's folder shows as existing but not regular. The mode keeps only the permission,
// setuid, setgid and sticky bits, so a sticky open folder reads 01777.
Entry entryOf(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    return {true, S_ISREG(status.st_mode), status.st_mode & 07777, status.st_ino};
}

// Every entry below folder, with its size and mode, in a stable order.
QStringList listing(const QString& folder) {
    QStringList entries;
    // Hidden and System are included so that dot-files and links, broken ones too, are listed.
    // Subdirectories descends into real folders but not through links, since FollowSymlinks is not
    // given.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const Entry entry = entryOf(it.filePath());
        // A size is given only for regular files. Folders and links show "-", so their
        // file-system-dependent sizes never make two listings differ.
        const QString size =
            entry.regular ? QString::number(it.fileInfo().size()) : QStringLiteral("-");
        // Each line holds the path relative to folder, then the size, then the octal mode, for
        // example "/PlugIns - 700". The leading slash stays because folder itself has no trailing
        // slash.
        entries << QStringLiteral("%1 %2 %3")
                       .arg(it.filePath().mid(folder.size()), size)
                       .arg(entry.mode, 0, 8);
    }
    // QDirIterator's order depends on the file system, so sorting makes two listings of the same
    // tree compare equal.
    entries.sort();
    return entries;
}

// The steps that the reports shown name, in order.
QList<int> reportedSteps(const FakeDialogs& dialogs) {
    // Takes the number that follows " at line " at the end of a line or of the whole text. A
    // message without that number adds 0, because toInt of an empty capture is 0.
    static const QRegularExpression atLine(QStringLiteral(" at line (\\d+)(\n|$)"));
    QList<int> steps;
    for (const auto& shown : dialogs.messages()) {
        steps << atLine.match(shown.text).captured(1).toInt();
    }
    return steps;
}

// Every test reports under the same procedure text, so the step numbers they compare all come from
// one kind of StepReport.
StepReport runReport(FakeDialogs& dialogs) {
    return StepReport(dialogs, nullptr, ProcedureText("Form1", "PushButton2_Click"));
}

// Gives folder to another user; false when this user may not (only root may).
bool giveAway(const QString& folder) {
    // Changes owner and group to fixed ids other than this user's. Only a privileged process may
    // do that, so the rows that need it skip when this returns false.
    return ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
}

// Deploys the fake tools without a report shown; true when they are usable.
bool deployFakeTools(Main::ConverterTools& tools) {
    // Uses a FakeDialogs of its own, so nothing this deployment shows mixes with the calling
    // test's dialogs. It needs both usable tools and no message at all.
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    tools = Main::DeployConverter(report, fakeTool);
    return tools.usable && dialogs.shown.isEmpty();
}

// TEMP, the runtime folder and the temporary folder (TMPDIR) of one test, and the paths a
// refusal must name.
struct Places {
    // The value put into TEMP, held as bytes; rows may set it empty, to "//", or to a path that
    // does not exist.
    QByteArray temp;
    QString runtime;
    QString tmp;
    // The "<path> is writable by others" texts that a refusal's problem text and its first message
    // must both contain.
    QStringList inTheWay;
};

// The name Qt gives the runtime folder it makes in the temporary folder when XDG_RUNTIME_DIR
// is not set.
QString qtRuntimeFolderName() {
    // A user with no passwd entry gets an empty name, which gives just "runtime-".
    const passwd* user = ::getpwuid(::geteuid());
    return QStringLiteral("runtime-") +
           QString::fromLocal8Bit(user != nullptr ? user->pw_name : "");
}

// Whether the process runs: a zombie, whose parent has not waited for it yet, runs no more.
bool runs(pid_t pid) {
    // The state letter sits two characters after the last ')', because the command name inside the
    // parentheses may itself contain ')' or spaces. Z (zombie) and X (dead) count as not running,
    // and content with no ')' gives false.
    const QByteArray stat = contentOf(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end != -1 && stat.size() > end + 2 && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
}

// Sets an environment variable for the life of the test function, and back after.
class EnvironmentValue {
public:
    // Records whether the variable was set, and its value, before overwriting it, so the
    // destructor can tell "was unset" apart from "was set to empty".
    EnvironmentValue(const char* name, const QByteArray& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name)) {
        qputenv(name, value);
    }
    // Puts back the earlier value, or removes the variable when it had not been set before.
    ~EnvironmentValue() {
        if (m_wasSet) {
            qputenv(m_name, m_saved);
        } else {
            qunsetenv(m_name);
        }
    }
    // Not copyable: each copy would restore the saved value again when it is destroyed.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* m_name;
    bool m_wasSet;
    QByteArray m_saved;
};

// What a row puts in the base folder before a run: the entry to watch, a folder whose content
// must stay as it is, and what keeps a live run's folder locked.
struct LeftOver {
    QString path;     // empty when this user cannot make the situation
    QString watched;  // may be empty
    // Keeps a live run's tools alive after the setup lambda has returned, so they are still held
    // during the next deployment's sweep. leftOvers removes them at its end; other rows leave this
    // empty.
    std::shared_ptr<const Main::ConverterTools> live;
};

}  // namespace

// Puts what a removal finds in place, and gives the tools it is to remove; false when that
// failed.
using RemoveSetup = std::function<bool(Main::ConverterTools&)>;
// Lets the function type be a QTest data column; the other setup and check types are registered
// further on in the same way.
Q_DECLARE_METATYPE(RemoveSetup)
// Makes a row's folders below root; false when this user cannot make them.
using PlacesSetup = std::function<bool(const QString& root, Places&)>;
// Makes a row's entry in the base folder.
using LeftOverSetup = std::function<LeftOver(const QString& base)>;
Q_DECLARE_METATYPE(LeftOverSetup)
// Makes a row's situation in TEMP before the deployment, and may hand in its own tool
// loader; false when this user cannot make it.
using DeploySetup = std::function<bool(const QString& temp, Main::ToolLoader&)>;
// What a row checks afterwards beyond what every row checks.
using DeployCheck = std::function<void(const QString& temp, const Main::ConverterTools&)>;
Q_DECLARE_METATYPE(PlacesSetup)
Q_DECLARE_METATYPE(DeploySetup)
Q_DECLARE_METATYPE(DeployCheck)

class tst_Deploy : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void baseFolder_data();
    void baseFolder();
    void deploy_data();
    void deploy();
    void runsNeverShareTheirTools();
    void leftOvers_data();
    void leftOvers();
    void converterDiesWithItsWindow();
    void remove_data();
    void remove();
    void commandText_data();
    void commandText();
    void commandArgumentsAgree_data();
    void commandArgumentsAgree();
    void convertsARealJbigFile();

private:
    // Owns the whole tree of one test function: made fresh by init and deleted by cleanup.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_temp;  // TEMP, private
    // The three saved variables are put back by destroying these, which cleanup does before m_root
    // goes.
    std::unique_ptr<EnvironmentValue> m_tempVariable;
    std::unique_ptr<EnvironmentValue> m_runtimeVariable;
    std::unique_ptr<EnvironmentValue> m_tmpVariable;
};

// Runs before each test function. It makes a fresh root holding a private temp and runtime folder
// and a sticky, open tmp, and points TEMP, XDG_RUNTIME_DIR and TMPDIR at them. Because TEMP is
// private, deployments in the other tests go below m_temp.
void tst_Deploy::init() {
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_temp = m_root->filePath("temp");
    makeFolder(m_temp);
    m_tempVariable = std::make_unique<EnvironmentValue>("TEMP", QFile::encodeName(m_temp));
    const QString runtime = m_root->filePath("runtime");
    makeFolder(runtime);
    m_runtimeVariable =
        std::make_unique<EnvironmentValue>("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // Never the machine's own /tmp: what a row plants there would be in everyone's way.
    const QString tmp = m_root->filePath("tmp");
    // Sticky and open to all, so it passes the rule for the temporary folder without being the
    // machine's own.
    makeFolder(tmp, 01777);
    m_tmpVariable = std::make_unique<EnvironmentValue>("TMPDIR", QFile::encodeName(tmp));
}

// Restores the environment first. Then every folder below the root is made 0700 and owned by this
// user again, so the QTemporaryDir can enter and empty each one. lchown changes a link itself
// rather than its target. The results are ignored: a non-root user can't chown, but such a user
// also never gave a folder away.
void tst_Deploy::cleanup() {
    m_tempVariable.reset();
    m_runtimeVariable.reset();
    m_tmpVariable.reset();
    // Folders a test locked or gave away must not keep the temporary folder from going.
    QDirIterator it(m_root->path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        ::chmod(path.constData(), 0700);
        static_cast<void>(::lchown(path.constData(), ::geteuid(), ::getegid()));
    }
    m_root.reset();
}

// Where the runs' own folders go: TEMP only when no other user can change it or anything
// above it; otherwise the runtime folder when it is this user's own and as safe; otherwise the
// temporary folder, sticky as /tmp; when that is no safe place either, nowhere.
void tst_Deploy::baseFolder_data() {
    QTest::addColumn<PlacesSetup>("setup");
    QTest::addColumn<QString>("chosen");  // "temp", "runtime", "tmp" or "refused"

    // Rows that change only TEMP's own mode: TEMP keeps its default path and is made with the
    // given mode.
    const auto tempWithMode = [](mode_t mode) {
        return PlacesSetup([mode](const QString& root, Places&) {
            makeFolder(root + "/temp", mode);
            return true;
        });
    };
    QTest::newRow("a private TEMP") << tempWithMode(0700) << "temp";
    QTest::newRow("a sticky TEMP open to all, as /tmp") << tempWithMode(01777) << "temp";
    QTest::newRow("TEMP open to all without the sticky bit") << tempWithMode(0777) << "runtime";
    QTest::newRow("TEMP writable by its group") << tempWithMode(0770) << "runtime";
    // TEMP itself is private, yet it lies below an open folder. The check covers every folder
    // above TEMP as well, so the runtime folder is used instead.
    QTest::newRow("a folder above TEMP open to all")
        << PlacesSetup([](const QString& root, Places& places) {
               makeFolder(root + "/open", 0777);
               makeFolder(root + "/open/temp");
               places.temp = QFile::encodeName(root + "/open/temp");
               return true;
           })
        << "runtime";
    QTest::newRow("TEMP of another user") << PlacesSetup([](const QString& root, Places&) {
        makeFolder(root + "/temp");
        return giveAway(root + "/temp");
    }) << "runtime";
    // The parent is sticky, but it belongs to another user; by the rule for folders above TEMP
    // this still rules TEMP out.
    QTest::newRow("a sticky folder above TEMP of another user")
        << PlacesSetup([](const QString& root, Places& places) {
               makeFolder(root + "/theirs", 01777);
               makeFolder(root + "/theirs/temp");
               places.temp = QFile::encodeName(root + "/theirs/temp");
               return giveAway(root + "/theirs");
           })
        << "runtime";
    // The link sits in a private folder but leads into an open one. What decides is the folder it
    // resolves to, so TEMP is not used.
    QTest::newRow("TEMP a link into a folder open to all")
        << PlacesSetup([](const QString& root, Places& places) {
               makeFolder(root + "/open", 0777);
               makeFolder(root + "/open/temp");
               places.temp = QFile::encodeName(root + "/link");
               return QFile::link(root + "/open/temp", root + "/link");
           })
        << "runtime";
    // The reverse case: the link lies in an open folder but resolves to a private one. TEMP is
    // chosen, and the base is compared as a canonical path below.
    QTest::newRow("TEMP a link, in a folder open to all, to a private folder")
        << PlacesSetup([](const QString& root, Places& places) {
               makeFolder(root + "/temp");
               makeFolder(root + "/open", 0777);
               places.temp = QFile::encodeName(root + "/open/link");
               return QFile::link(root + "/temp", root + "/open/link");
           })
        << "temp";
    // Neither an empty TEMP nor one naming the root is used; both fall through to the runtime
    // folder.
    QTest::newRow("empty TEMP") << PlacesSetup([](const QString&, Places& places) {
        places.temp = "";
        return true;
    }) << "runtime";
    QTest::newRow("TEMP naming the root") << PlacesSetup([](const QString&, Places& places) {
        places.temp = "//";
        return true;
    }) << "runtime";

    // Without TEMP, as under su, ssh or in a container.
    const auto withoutTemp = [](std::function<bool(const QString& root, Places&)> more) {
        return PlacesSetup([more](const QString& root, Places& places) {
            places.temp = "";
            return more(root, places);
        });
    };
    // Clearing runtime sets XDG_RUNTIME_DIR to an empty value, since EnvironmentValue always sets
    // the variable; the choice falls to tmp.
    QTest::newRow("no TEMP, no runtime folder") << withoutTemp([](const QString&, Places& places) {
        places.runtime.clear();
        return true;
    }) << "tmp";
    QTest::newRow("no TEMP, a missing runtime folder")
        << withoutTemp([](const QString& root, Places& places) {
               // A runtime path that was never made.
               places.runtime = root + "/gone";
               return true;
           })
        << "tmp";
    QTest::newRow("no TEMP, a runtime folder open to others")
        << withoutTemp([](const QString& root, Places&) {
               makeFolder(root + "/runtime", 0777);
               return true;
           })
        << "tmp";
    QTest::newRow("no TEMP, a runtime folder of another user")
        << withoutTemp([](const QString& root, Places&) { return giveAway(root + "/runtime"); })
        << "tmp";
    // Qt's own fallback for a missing runtime folder has a name another user can take first.
    QTest::newRow("no runtime folder, a file planted in the place of Qt's")
        << withoutTemp([](const QString& root, Places& places) {
               places.runtime.clear();
               // A regular file sits at the name Qt would use below TMPDIR. tmp is still chosen,
               // and the listing check shows the file is left as it was.
               writeFile(root + "/tmp/" + qtRuntimeFolderName(), "planted");
               return true;
           })
        << "tmp";
    QTest::newRow("no runtime folder, another user's planted in the place of Qt's")
        << withoutTemp([](const QString& root, Places& places) {
               places.runtime.clear();
               makeFolder(root + "/tmp/" + qtRuntimeFolderName(), 0777);
               return giveAway(root + "/tmp/" + qtRuntimeFolderName());
           })
        << "tmp";
    // Every candidate has an open folder in its chain: TEMP itself, the runtime folder's parent,
    // and tmp. makeFolder's chmod replaces the 01777 that baseFolder gave tmp with 0777, which has
    // no sticky bit.
    QTest::newRow("TEMP, the runtime folder and the temporary folder open to others: refused")
        << PlacesSetup([](const QString& root, Places& places) {
               makeFolder(root + "/temp", 0777);
               makeFolder(root + "/open", 0777);
               makeFolder(root + "/open/runtime");
               makeFolder(root + "/tmp", 0777);
               places.runtime = root + "/open/runtime";
               places.inTheWay = {root + "/temp is writable by others",
                                  root + "/open is writable by others",
                                  root + "/tmp is writable by others"};
               return true;
           })
        << "refused";
}

// Builds the row's places, points the three variables at them, deploys and removes at once, and
// checks which base folder was chosen. It also checks that nothing already in the places changed.
void tst_Deploy::baseFolder() {
    QFETCH(PlacesSetup, setup);
    QFETCH(QString, chosen);
    // The places get a subfolder of their own, so that listing(root) covers only them and not the
    // TEMP made by init.
    const QString root = m_root->filePath("places");
    makeFolder(root);
    makeFolder(root + "/runtime");
    makeFolder(root + "/tmp", 01777);
    // Defaults are TEMP at root/temp, which exists only if the row makes it, the private runtime
    // folder, and the sticky tmp. Rows change the folders, these values, or both.
    Places places{QFile::encodeName(root + "/temp"), root + "/runtime", root + "/tmp", {}};
    if (!setup(root, places)) {
        QSKIP("this situation cannot be made by this user");
    }
    // These are set after setup, so the deployment sees the row's values. They are restored when
    // this function returns, before cleanup restores init's values.
    const EnvironmentValue temp("TEMP", places.temp);
    const EnvironmentValue runtime("XDG_RUNTIME_DIR", QFile::encodeName(places.runtime));
    const EnvironmentValue tmp("TMPDIR", QFile::encodeName(places.tmp));
    const QStringList before = listing(root);

    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    const auto tools = Main::DeployConverter(report, fakeTool);
    const QString folder = tools.folder;
    // The base folder is the parent of the run's own folder.
    const QString base = QFileInfo(folder).path();
    Main::RemoveConverter(report, tools);
    // Nothing of the places changed, whatever was planted in them.
    QCOMPARE(listing(root), before);

    // On refusal nothing is deployed and the report shows these steps in this order. Every
    // offending path must appear in tools.problem and in the first message.
    if (chosen == "refused") {
        QVERIFY(!tools.usable);
        QVERIFY(folder.isEmpty());
        QCOMPARE(reportedSteps(dialogs), QList<int>({114, 120, 122, 156}));
        for (const QString& path : places.inTheWay) {
            QVERIFY2(tools.problem.contains(path), qPrintable(tools.problem));
            QVERIFY2(dialogs.messages()[0].text.contains(path),
                     qPrintable(dialogs.messages()[0].text));
        }
        return;
    }
    QVERIFY(tools.usable);
    QVERIFY(dialogs.messages().isEmpty());
    // Used by its path without links, which no other user can point elsewhere.
    const QString expected = chosen == "temp"      ? root + "/temp"
                             : chosen == "runtime" ? places.runtime
                                                   : places.tmp;
    // canonicalFilePath resolves links, so in the link rows the run must be using the private
    // target and not the link's path.
    QCOMPARE(base, QFileInfo(expected).canonicalFilePath());
    // Run folders carry a fixed name prefix; the leftOvers rows rely on the same prefix.
    QVERIFY(QFileInfo(folder).fileName().startsWith("ostrevine-"));
}

// What is in TEMP before the run, and what the deployment must make of it.
void tst_Deploy::deploy_data() {
    QTest::addColumn<DeploySetup>("setup");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QList<int>>("steps");  // reported
    QTest::addColumn<DeployCheck>("check");
    // A setup that leaves TEMP as init made it and keeps fakeTool as the loader.
    const DeploySetup nothing = [](const QString&, Main::ToolLoader&) { return true; };

    // The run's folder lies directly in TEMP and is 0700. It holds exactly the three tools and the
    // PlugIns folder, all 0700, each file with its own fake bytes.
    QTest::newRow("a private folder of the run's own")
        << nothing << true << QList<int>()
        << DeployCheck([](const QString& temp, const Main::ConverterTools& tools) {
               QCOMPARE(QFileInfo(tools.folder).path(), temp);
               QCOMPARE(
                   listing(tools.folder),
                   QStringList({"/PlugIns - 700",
                                QString("/PlugIns/Xjbig.dll %1 700").arg(kPlugInBytes.size()),
                                QString("/nconvert.exe %1 700").arg(kConverterBytes.size()),
                                QString("/ostrevine-pdf.so %1 700").arg(kPdfModuleBytes.size())}));
               QCOMPARE(entryOf(tools.folder).mode, mode_t(0700));
               QCOMPARE(contentOf(tools.folder + "/nconvert.exe"), kConverterBytes);
               QCOMPARE(contentOf(tools.folder + "/PlugIns/Xjbig.dll"), kPlugInBytes);
               QCOMPARE(contentOf(tools.folder + "/ostrevine-pdf.so"), kPdfModuleBytes);
           });
    // Files and an open PlugIns folder planted in TEMP under the tools' names stay unchanged,
    // since the run writes only inside its own folder.
    QTest::newRow("names planted in TEMP are neither used nor changed")
        << DeploySetup([](const QString& temp, Main::ToolLoader&) {
               writeFile(temp + "/nconvert.exe", "#!/bin/sh\n", 0777);
               makeFolder(temp + "/PlugIns", 0777);
               writeFile(temp + "/PlugIns/Xjbig.dll", "theirs", 0666);
               writeFile(temp + "/ostrevine-pdf.so", "theirs too", 0666);
               return true;
           })
        << true << QList<int>()
        << DeployCheck([](const QString& temp, const Main::ConverterTools& tools) {
               QCOMPARE(QFileInfo(tools.folder).path(), temp);
               QCOMPARE(contentOf(temp + "/nconvert.exe"), QByteArray("#!/bin/sh\n"));
               QCOMPARE(contentOf(temp + "/PlugIns/Xjbig.dll"), QByteArray("theirs"));
               QCOMPARE(contentOf(temp + "/ostrevine-pdf.so"), QByteArray("theirs too"));
               QCOMPARE(contentOf(tools.folder + "/ostrevine-pdf.so"), kPdfModuleBytes);
               QCOMPARE(entryOf(temp + "/PlugIns").mode, mode_t(0777));
           });
    QTest::newRow("a missing plug-in resource is reported")
        << DeploySetup([](const QString&, Main::ToolLoader& loader) {
               // Only the converter id gets its bytes; every other id gets what LoadToolResource
               // returns for 999. The row expects the plug-in to be reported and not written, the
               // converter written, and the tools not usable.
               loader = [](int id) {
                   return id == Main::kConverterResource ? kConverterBytes
                                                         : Main::LoadToolResource(999);
               };
               return true;
           })
        << false << QList<int>{116, 123}
        << DeployCheck([](const QString&, const Main::ConverterTools& tools) {
               QCOMPARE(contentOf(tools.converter), kConverterBytes);
               QVERIFY(!QFileInfo::exists(tools.folder + "/PlugIns/Xjbig.dll"));
           });
    // Without the module the converter still converts JBIG files; PDFs say why they are not.
    QTest::newRow("a missing PDF module resource is reported, the tools stay usable")
        << DeploySetup([](const QString&, Main::ToolLoader& loader) {
               // Only the PDF module id gets LoadToolResource(999): one step is reported, the
               // tools stay usable, and no module file is written.
               loader = [](int id) {
                   return id == Main::kPdfModuleResource ? Main::LoadToolResource(999)
                                                         : fakeTool(id);
               };
               return true;
           })
        << true << QList<int>{123}
        << DeployCheck([](const QString&, const Main::ConverterTools& tools) {
               QCOMPARE(contentOf(tools.converter), kConverterBytes);
               QCOMPARE(contentOf(tools.folder + "/PlugIns/Xjbig.dll"), kPlugInBytes);
               QVERIFY(!entryOf(tools.folder + "/ostrevine-pdf.so").exists);
           });
    QTest::newRow("a missing TEMP is reported at each step that needs it")
        << DeploySetup([](const QString& temp, Main::ToolLoader&) {
               // TEMP is removed before the deployment. Three steps are reported, and both the
               // folder and the converter path stay empty.
               return QDir(temp).removeRecursively();
           })
        << false << QList<int>{114, 120, 122}
        << DeployCheck([](const QString&, const Main::ConverterTools& tools) {
               QVERIFY(tools.folder.isEmpty());
               QVERIFY(tools.converter.isEmpty());
           });
}

// Applies the row's setup to init's TEMP and loader, deploys, and compares the reported steps and
// usability before running the row's own check.
void tst_Deploy::deploy() {
    QFETCH(DeploySetup, setup);
    QFETCH(bool, usable);
    QFETCH(QList<int>, steps);
    QFETCH(DeployCheck, check);

    // Starts from the fake loader; a row's setup may replace it.
    Main::ToolLoader loader = fakeTool;
    if (!setup(m_temp, loader)) {
        QSKIP("this situation cannot be made by this user");
    }
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    const auto tools = Main::DeployConverter(report, loader);

    QCOMPARE(reportedSteps(dialogs), steps);
    QCOMPARE(tools.usable, usable);
    // Whatever the row, the report ends at the same step.
    QCOMPARE(report.step(), 124);
    // The converter path and its quoted form are checked only when a folder was made.
    if (!tools.folder.isEmpty()) {
        QCOMPARE(tools.converter, tools.folder + "/nconvert.exe");
        QCOMPARE(tools.quotedProgram, '"' + tools.converter + '"');
    }
    check(m_temp, tools);
}

// Two windows converting at once: neither run uses, replaces or removes the other's tools.
void tst_Deploy::runsNeverShareTheirTools() {
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    // Two deployments through one report get different folders. Removing the first leaves the
    // second's files intact, and after both removals TEMP is empty, so the run folders themselves
    // go too.
    const auto first = Main::DeployConverter(report, fakeTool);
    const auto second = Main::DeployConverter(report, fakeTool);
    QVERIFY(first.usable && second.usable);
    QVERIFY(first.folder != second.folder);
    Main::RemoveConverter(report, first);
    QCOMPARE(contentOf(second.converter), kConverterBytes);
    QCOMPARE(contentOf(second.folder + "/PlugIns/Xjbig.dll"), kPlugInBytes);
    QCOMPARE(contentOf(second.folder + "/ostrevine-pdf.so"), kPdfModuleBytes);
    Main::RemoveConverter(report, second);
    QVERIFY(dialogs.messages().isEmpty());
    QCOMPARE(listing(m_temp), QStringList());
}

// A run removes the folders that killed runs of this user left in the base folder, and
// nothing else: not a live run's (two windows at once), not another user's, nothing through a
// link.
void tst_Deploy::leftOvers_data() {
    QTest::addColumn<LeftOverSetup>("setup");
    QTest::addColumn<bool>("removed");
    // A run whose process died: its lock went with it, its tools stayed.
    const auto killedRun = [](const QString&) {
        Main::ConverterTools tools;
        deployFakeTools(tools);
        return LeftOver{tools.folder, {}, {}};
    };
    QTest::newRow("a killed run's folder") << LeftOverSetup(killedRun) << true;
    QTest::newRow("a folder killed before its tools were in")
        << LeftOverSetup([](const QString& base) {
               // A folder with the run prefix and a six-character suffix, empty of tools.
               makeFolder(base + "/ostrevine-aB3xY9");
               return LeftOver{base + "/ostrevine-aB3xY9", {}, {}};
           })
        << true;
    QTest::newRow("a live run's folder") << LeftOverSetup([](const QString&) {
        // The shared_ptr in LeftOver keeps these tools alive through the next deployment; the test
        // removes them at its end.
        auto tools = std::make_shared<Main::ConverterTools>();
        deployFakeTools(*tools);
        return LeftOver{tools->folder, {}, tools};
    }) << false;
    QTest::newRow("another user's, named and made as ours")
        << LeftOverSetup([](const QString& base) {
               const QString theirs = base + "/ostrevine-Theirs";
               makeFolder(theirs);
               writeFile(theirs + "/nconvert.exe", "theirs");
               // The file and the folder must both be given away. If either chown fails the path
               // is empty and the row skips.
               return LeftOver{
                   giveAway(theirs + "/nconvert.exe") && giveAway(theirs) ? theirs : QString(),
                   {},
                   {}};
           })
        << false;
    QTest::newRow("a folder others may enter") << LeftOverSetup([](const QString& base) {
        // 0755 lets others read and enter; such a folder is left alone.
        makeFolder(base + "/ostrevine-Open01", 0755);
        return LeftOver{base + "/ostrevine-Open01", {}, {}};
    }) << false;
    QTest::newRow("a name no run makes") << LeftOverSetup([](const QString& base) {
        // Private and empty like a killed run's folder, yet kept only because of the shape of its
        // name.
        makeFolder(base + "/ostrevine-abc");
        return LeftOver{base + "/ostrevine-abc", {}, {}};
    }) << false;
    QTest::newRow("a link named as a run's folder") << LeftOverSetup([](const QString& base) {
        // The target lies outside the base folder and holds a file. It is watched, so removing
        // anything through the link would show up as a changed listing.
        const QString elsewhere = QFileInfo(base).path() + "/elsewhere";
        makeFolder(elsewhere);
        writeFile(elsewhere + "/nconvert.exe", "kept");
        QFile::link(elsewhere, base + "/ostrevine-Link01");
        return LeftOver{base + "/ostrevine-Link01", elsewhere, {}};
    }) << false;
    QTest::newRow("a left-over folder whose PlugIns is a link")
        << LeftOverSetup([](const QString& base) {
               // A real run-style folder whose PlugIns is a link to a folder outside the base;
               // neither the folder nor the link's target may change.
               const QString elsewhere = QFileInfo(base).path() + "/elsewhere";
               makeFolder(elsewhere);
               writeFile(elsewhere + "/Xjbig.dll", "kept");
               makeFolder(base + "/ostrevine-Link02");
               QFile::link(elsewhere, base + "/ostrevine-Link02/PlugIns");
               return LeftOver{base + "/ostrevine-Link02", elsewhere, {}};
           })
        << false;
}

// Sets up the row's entry in init's TEMP, which is the base folder because TEMP is private. The
// next deployment runs the left-over sweep, and the test then checks what was removed and what was
// left untouched.
void tst_Deploy::leftOvers() {
    QFETCH(LeftOverSetup, setup);
    QFETCH(bool, removed);
    LeftOver thing = setup(m_temp);
    if (thing.path.isEmpty()) {
        QSKIP("this situation cannot be made by this user");
    }
    // Re-lists the watched folder after the deployment; rows without one compare two empty lists.
    const auto watchedListing = [&] {
        return thing.watched.isEmpty() ? QStringList() : listing(thing.watched);
    };
    // Used only for rows that keep the entry; for removed rows only existence is checked.
    const QStringList before = listing(thing.path);
    const QStringList watched = watchedListing();

    Main::ConverterTools next;
    QVERIFY(deployFakeTools(next));
    QCOMPARE(entryOf(thing.path).exists, !removed);
    if (!removed) {
        QCOMPARE(listing(thing.path), before);
    }
    QCOMPARE(watchedListing(), watched);
    // The next run's removal must show no message. A live run's converter must still hold its
    // bytes before it is removed in turn.
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    Main::RemoveConverter(report, next);
    QVERIFY(dialogs.messages().isEmpty());
    if (thing.live) {
        QCOMPARE(contentOf(thing.live->converter), kConverterBytes);
        Main::RemoveConverter(report, *thing.live);
    }
}

// The window killed during a run: its converter goes at once, and the next run removes the
// folder it left.
void tst_Deploy::converterDiesWithItsWindow() {
    // A converter that would run for a minute, and says who it is.
    const QString pidFile = m_root->filePath("converter.pid");
    // Writes its own pid and then execs sleep, so the recorded pid is the sleeping process that
    // must die with the window.
    const QString script = m_root->filePath("converter.sh");
    writeFile(script, "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 60\n");
    QProcess window;
    // The driver program next to the test binary gets the script as its only argument. From what
    // the test reads, it prints its run folder and runs the script as its converter.
    window.start(QCoreApplication::applicationDirPath() + "/ostrevine_deploydriver", {script});
    QVERIFY(window.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!contentOf(pidFile).isEmpty(), 30000);
    bool number = false;
    // toInt with an ok flag rejects a partly written pid file.
    const pid_t converter = contentOf(pidFile).trimmed().toInt(&number);
    QVERIFY(number);
    QVERIFY(runs(converter));
    // The folder was printed before the converter started, but may not have been read yet.
    QTRY_VERIFY_WITH_TIMEOUT(window.canReadLine(), 30000);
    const QString folder = QString::fromLocal8Bit(window.readLine().trimmed());
    QVERIFY2(entryOf(folder).exists, qPrintable(folder));

    // SIGKILL gives the window no chance to clean up. The converter must still end within 3 s, and
    // runs() sees this even while it is an unreaped zombie.
    QCOMPARE(::kill(static_cast<pid_t>(window.processId()), SIGKILL), 0);
    QVERIFY(window.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!runs(converter), 3000);

    // This deployment sweeps the folder the dead window left; removing it afterwards leaves TEMP
    // empty.
    Main::ConverterTools next;
    QVERIFY(deployFakeTools(next));
    QVERIFY(!entryOf(folder).exists);
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    Main::RemoveConverter(report, next);
    QCOMPARE(listing(m_temp), QStringList());
}

void tst_Deploy::remove_data() {
    // What the removal finds: the row deploys (or not) and changes what it likes.
    QTest::addColumn<RemoveSetup>("setup");
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QStringList>("left");  // below TEMP afterwards; RUN for the run's folder
    QTest::newRow("deployed tools all go")
        << RemoveSetup([](Main::ConverterTools& tools) { return deployFakeTools(tools); })
        << QList<int>() << QStringList();
    // Files readable only by their owner are still removed.
    QTest::newRow("read-only tools go too") << RemoveSetup([](Main::ConverterTools& tools) {
        return deployFakeTools(tools) && QFile::setPermissions(tools.converter, QFile::ReadOwner) &&
               QFile::setPermissions(tools.folder + "/PlugIns/Xjbig.dll", QFile::ReadOwner) &&
               QFile::setPermissions(tools.folder + "/ostrevine-pdf.so", QFile::ReadOwner);
    }) << QList<int>() << QStringList();
    // An extra file in PlugIns keeps both PlugIns and the run folder. Only the failed removal is
    // reported, and the survivors are listed under RUN.
    QTest::newRow("another file keeps PlugIns: only its removal is reported")
        << RemoveSetup([](Main::ConverterTools& tools) {
               if (!deployFakeTools(tools)) {
                   return false;
               }
               QFile other(tools.folder + "/PlugIns/other.txt");
               return other.open(QIODevice::WriteOnly) && other.write("keep") == 4 &&
                      other.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
           })
        << QList<int>{156}
        << QStringList{"/RUN - 700", "/RUN/PlugIns - 700", "/RUN/PlugIns/other.txt 4 600"};
    // A default ConverterTools has an empty folder; its removal reports one step and leaves TEMP
    // empty.
    QTest::newRow("nothing deployed: only the folder's removal is reported")
        << RemoveSetup([](Main::ConverterTools&) { return true; }) << QList<int>{156}
        << QStringList();
}

// Whatever the row, the report ends at the same step. Afterwards TEMP is compared with the row's
// list.
void tst_Deploy::remove() {
    QFETCH(RemoveSetup, setup);
    QFETCH(QList<int>, steps);
    QFETCH(QStringList, left);
    Main::ConverterTools tools;
    QVERIFY(setup(tools));
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    Main::RemoveConverter(report, tools);
    QCOMPARE(reportedSteps(dialogs), steps);
    QCOMPARE(report.step(), 156);
    QStringList after = listing(m_temp);
    // Replaces the run folder's generated name with RUN, so the expected list can be fixed in
    // advance.
    after.replaceInStrings(QFileInfo(tools.folder).fileName(), "RUN");
    QCOMPARE(after, left);
}

void tst_Deploy::commandText_data() {
    QTest::addColumn<QString>("converter");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("text");
    // The command text quotes the program and both paths verbatim in double quotes and prints the
    // quality in decimal without padding. When replace is asked for, --replace comes before -o.
    QTest::newRow("Windows example")
        << "C:\\Temp\\nconvert.exe" << 80 << "C:\\Out\\scan 1.jpg"
        << "D:\\In\\scan 1.jbg" << false
        << R"("C:\Temp\nconvert.exe" -q 80 -out jpeg -truecolors -o "C:\Out\scan 1.jpg" "D:\In\scan 1.jbg")";
    QTest::newRow("one digit, native")
        << "/tmp/nconvert.exe" << 5 << "/out/a.jpg"
        << "/in/a.jbg" << false
        << R"("/tmp/nconvert.exe" -q 5 -out jpeg -truecolors -o "/out/a.jpg" "/in/a.jbg")";
    QTest::newRow("100 as three digits")
        << "/tmp/nconvert.exe" << 100 << "/o.jpg"
        << "/i.jbg" << false
        << R"("/tmp/nconvert.exe" -q 100 -out jpeg -truecolors -o "/o.jpg" "/i.jbg")";
    QTest::newRow("empty TEMP gives the root form")
        << "\\nconvert.exe" << 85 << "C:\\a.jpg"
        << "C:\\a.jbg" << false
        << R"("\nconvert.exe" -q 85 -out jpeg -truecolors -o "C:\a.jpg" "C:\a.jbg")";
    QTest::newRow("replacing asked for")
        << "/tmp/nconvert.exe" << 85 << "/out/a.jpg"
        << "/in/a.jbg" << true
        << R"("/tmp/nconvert.exe" -q 85 -out jpeg -truecolors --replace -o "/out/a.jpg" "/in/a.jbg")";
}

void tst_Deploy::commandText() {
    QFETCH(QString, converter);
    QFETCH(int, quality);
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(bool, replace);
    QFETCH(QString, text);
    // The converter path, its quoted form, usable, and three empty members; only the converter
    // text and quoted program show up in the command text.
    const Main::ConverterTools tools{converter, '"' + converter + '"', true, {}, {}, {}};
    QCOMPARE(Main::BuildConverterCommand(tools, input, output, quality, replace).text, text);
}

// The text says what a user reads; the child shows what it really received.
void tst_Deploy::commandArgumentsAgree_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // Names that would be split, misread as options or expanded if the arguments went through a
    // shell or were parsed from the text.
    QTest::newRow("spaces") << "/in dir/scan 1.jbg"
                            << "/out dir/scan 1.jpg";
    QTest::newRow("double quotes") << "/in/say \"hi\".jbg"
                                   << "/out/\" -q 1 \".jpg";
    QTest::newRow("leading dashes") << "-in.jbg"
                                    << "--out.jpg";
    QTest::newRow("option-like names") << "-q"
                                       << "-o";
    QTest::newRow("non-ASCII") << "/in/Ärger ß 日本.jbg"
                               << "/out/Ärger ß 日本.jpg";
    QTest::newRow("shell characters") << "/in/$(rm -rf x); `y` | z & *.jbg"
                                      << "/out/'a'\\b.jpg";
}

void tst_Deploy::commandArgumentsAgree() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    // The child writes each argument it received followed by a NUL to standard error, as the
    // parsing below expects.
    const QString program = testChildPath();
    const Main::ConverterTools tools{program, '"' + program + '"', true, {}, {}, {}};
    const CommandLine command = Main::BuildConverterCommand(tools, input, output, 80);

    const QChar quote('"');
    // The text puts each path in quotes verbatim even when the path contains quotes. It is for
    // reading only; what is really passed is compared separately below.
    QCOMPARE(command.text, quote + program + quote + " -q 80 -out jpeg -truecolors -o " + quote +
                               output + quote + ' ' + quote + input + quote);

    const auto result = modProcess::RunAndWait(command, 0, nullptr, {}, {}, {}, 5ms);
    QVERIFY(result.succeeded());
    QStringList received;
    // Every argument ends with a NUL, so splitting leaves one empty piece at the end, which is
    // dropped next.
    for (const QByteArray& argument : result.standardError.split('\0')) {
        received << QString::fromUtf8(argument);
    }
    received.removeLast();  // after the last NUL
    // Relative paths reach the child made absolute against the current folder, so "-in.jbg"
    // arrives as "<cwd>/-in.jbg" and can't be read as an option.
    const auto absolute = [](const QString& path) {
        return path.startsWith('/') ? path : QDir::currentPath() + '/' + path;
    };
    // The order is fixed: the options, then the output path, then the input path.
    QCOMPARE(received, QStringList({"-q", "80", "-out", "jpeg", "-truecolors", "-o",
                                    absolute(output), absolute(input)}));
    // The same files, and never an option in the place of a path.
    QCOMPARE(QFileInfo(received[6]).absoluteFilePath(), QFileInfo(output).absoluteFilePath());
    QCOMPARE(QFileInfo(received[7]).absoluteFilePath(), QFileInfo(input).absoluteFilePath());
    QVERIFY(!received[6].startsWith('-') && !received[7].startsWith('-'));
}

// An end-to-end conversion with the embedded tools. It skips unless the three resources are
// embedded and the JBIG encoder is installed.
void tst_Deploy::convertsARealJbigFile() {
    if (!QFile::exists(":/CUSTOM/101") || !QFile::exists(":/CUSTOM/103") ||
        !QFile::exists(":/CUSTOM/105")) {
        QSKIP("this build embeds no converter");
    }
    const QString encoder = QStandardPaths::findExecutable("pbmtojbg");
    if (encoder.isEmpty()) {
        QSKIP("pbmtojbg (jbigkit-bin) is not installed");
    }
    // A 64 x 32 bitmap, black on the left half.
    const QString inputs = m_root->filePath("in dir");
    makeFolder(inputs);
    // A raw PBM image: 64 pixels per row are 8 bytes at one bit each, with a set bit meaning
    // black. Four 0xff bytes followed by four zero bytes make columns 0 to 31 black and 32 to 63
    // white, over 32 rows.
    QByteArray pbm("P4\n64 32\n");
    for (int row = 0; row < 32; ++row) {
        pbm += QByteArray(4, '\xff') + QByteArray(4, '\0');
    }
    writeFile(inputs + "/scan 1.pbm", pbm);
    const QString input = inputs + "/scan 1.jbg";
    QProcess encode;
    encode.start(encoder, {inputs + "/scan 1.pbm", input});
    QVERIFY(encode.waitForFinished(10000));
    QCOMPARE(encode.exitCode(), 0);
    const QString corrupt = inputs + "/broken.jbg";
    writeFile(corrupt, "this is no JBIG file");

    // TEMP before the deployment; it must be the same again after the removal.
    const QStringList before = listing(m_temp);
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    // With no loader given the embedded resources are used, which the byte comparisons below
    // confirm.
    const auto tools = Main::DeployConverter(report);
    QVERIFY(tools.usable);
    QCOMPARE(contentOf(tools.converter), Main::LoadToolResource(Main::kConverterResource));
    QCOMPARE(contentOf(tools.folder + "/PlugIns/Xjbig.dll"),
             Main::LoadToolResource(Main::kPlugInResource));
    QCOMPARE(contentOf(tools.folder + "/ostrevine-pdf.so"),
             Main::LoadToolResource(Main::kPdfModuleResource));
    // The converter finds its PDF module where the run put it, and can load it.
    QProcess version;
    // The version output must name the PDF module, which shows the converter found and loaded it
    // in the run's folder.
    version.start(tools.converter, {"--version"});
    QVERIFY(version.waitForFinished(30000));
    const QByteArray versions = version.readAllStandardOutput();
    QVERIFY2(versions.contains("\nPDF input: ostrevine-pdf "), versions.constData());

    const QString output = inputs + "/scan 1.jpg";
    RecordingBar bar;
    const auto result =
        modProcess::RunAndWait(Main::BuildConverterCommand(tools, input, output, 90), 0, &bar,
                               "Processing: scan 1.jbg", 50, 2);
    QVERIFY2(result.succeeded(), result.standardError.constData());
    // Size is kept. The thresholds leave room for JPEG loss: pixel (10,10) lies in the black half
    // and must be dark, and (50,10) in the white half must be light.
    const QImage image(output);
    QCOMPARE(image.size(), QSize(64, 32));
    QVERIFY(qGray(image.pixel(10, 10)) < 64);
    QVERIFY(qGray(image.pixel(50, 10)) > 192);
    QCOMPARE(bar.texts.last(), QString("Processing: scan 1.jbg"));

    // A file that is not JBIG makes the converter fail. Its message starts with the program prefix
    // and the input path, and no output file is left behind.
    const QString failedOutput = inputs + "/broken.jpg";
    const auto failed = modProcess::RunAndWait(
        Main::BuildConverterCommand(tools, corrupt, failedOutput, 90), 0, nullptr, {}, {}, {});
    QVERIFY(!failed.succeeded());
    QVERIFY2(failed.standardError.startsWith("ostrevine-convert: " + corrupt.toUtf8() + ": "),
             failed.standardError.constData());
    QVERIFY(!QFileInfo::exists(failedOutput));

    // Removal must show no message and leave TEMP exactly as it was before the deployment.
    Main::RemoveConverter(report, tools);
    QVERIFY(dialogs.messages().isEmpty());
    QCOMPARE(listing(m_temp), before);
}

// Runs the tests under a QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(tst_Deploy)
#include "tst_deploy.moc"
