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

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QByteArray kConverterBytes(
    "\x7f"
    "ELF converter bytes\n");
const QByteArray kPlugInBytes(
    "\x7f"
    "ELF plug-in bytes\n");

QByteArray fakeTool(int id) {
    return id == Main::kConverterResource ? kConverterBytes : kPlugInBytes;
}

void makeFolder(const QString& path, mode_t mode = 0700) {
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

struct Entry {
    bool exists = false;
    bool regular = false;
    mode_t mode = 0;
    ino_t inode = 0;
};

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
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const Entry entry = entryOf(it.filePath());
        const QString size =
            entry.regular ? QString::number(it.fileInfo().size()) : QStringLiteral("-");
        entries << QStringLiteral("%1 %2 %3")
                       .arg(it.filePath().mid(folder.size()), size)
                       .arg(entry.mode, 0, 8);
    }
    entries.sort();
    return entries;
}

// The steps that the reports shown name, in order.
QList<int> reportedSteps(const FakeDialogs& dialogs) {
    static const QRegularExpression atLine(QStringLiteral(" at line (\\d+)(\n|$)"));
    QList<int> steps;
    for (const auto& shown : dialogs.messages()) {
        steps << atLine.match(shown.text).captured(1).toInt();
    }
    return steps;
}

// The tool paths in T of one deployment test, and a place outside T.
struct Place {
    QString converter;
    QString plugInFolder;
    QString plugIn;
    QString elsewhere;
};

// The tool paths' entries before the deployment.
struct Before {
    Entry converter;
    Entry plugInFolder;
    Entry plugIn;
};

StepReport runReport(FakeDialogs& dialogs) {
    return StepReport(dialogs, nullptr, ProcedureText("Form1", "PushButton2_Click"));
}

}  // namespace

// Makes a row's situation in T before the deployment, and may hand in its own tool loader;
// false when this user cannot make it.
using DeploySetup = std::function<bool(const Place&, Main::ToolLoader&)>;
// What a row checks afterwards beyond what every row checks.
using DeployCheck = std::function<void(const Place&, const Before&)>;
Q_DECLARE_METATYPE(DeploySetup)
Q_DECLARE_METATYPE(DeployCheck)

class tst_Deploy : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void toolPaths_data();
    void toolPaths();
    void deploy_data();
    void deploy();
    void deployWithoutTemp();
    void remove_data();
    void remove();
    void commandText_data();
    void commandText();
    void commandArgumentsAgree_data();
    void commandArgumentsAgree();
    void convertsARealJbigFile();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_temp;  // T
    QByteArray m_savedTemp;
    bool m_hadTemp = false;
};

void tst_Deploy::init() {
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_temp = m_root->filePath("temp");
    makeFolder(m_temp);
    m_hadTemp = qEnvironmentVariableIsSet("TEMP");
    m_savedTemp = qgetenv("TEMP");
    qputenv("TEMP", QFile::encodeName(m_temp));
}

void tst_Deploy::cleanup() {
    if (m_hadTemp) {
        qputenv("TEMP", m_savedTemp);
    } else {
        qunsetenv("TEMP");
    }
    // Folders a test locked must not keep the temporary folder from going.
    QDirIterator it(m_root->path(), QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ::chmod(QFile::encodeName(it.next()).constData(), 0700);
    }
    m_root.reset();
}

void tst_Deploy::toolPaths_data() {
    QTest::addColumn<QByteArray>("temp");  // "unset": not set
    QTest::addColumn<QString>("folder");   // "runtime": the user's runtime folder
    QTest::newRow("TEMP as it is") << QByteArray("/data/tmp") << "/data/tmp";
    QTest::newRow("trailing separator kept") << QByteArray("/data/tmp/") << "/data/tmp/";
    QTest::newRow("empty TEMP") << QByteArray("") << "runtime";
    QTest::newRow("unset TEMP") << QByteArray("unset") << "runtime";
    QTest::newRow("TEMP naming the root") << QByteArray("/") << "runtime";
    QTest::newRow("TEMP naming the root twice") << QByteArray("//") << "runtime";
}

void tst_Deploy::toolPaths() {
    QFETCH(QByteArray, temp);
    QFETCH(QString, folder);
    if (temp == "unset") {
        qunsetenv("TEMP");
    } else {
        qputenv("TEMP", temp);
    }
    if (folder == "runtime") {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        QVERIFY(!folder.isEmpty() && folder != "/");
    }
    const auto paths = Main::CurrentToolPaths();
    QCOMPARE(paths.folder, folder);
    QCOMPARE(paths.converter, folder + "/nconvert.exe");
    QCOMPARE(paths.plugInFolder, folder + "/PlugIns");
    QCOMPARE(paths.plugIn, folder + "/PlugIns/Xjbig.dll");
}

// What is in T before the run, and what the deployment must make of it.
void tst_Deploy::deploy_data() {
    QTest::addColumn<DeploySetup>("setup");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QList<int>>("steps");  // reported
    QTest::addColumn<bool>("converterPlaced");
    QTest::addColumn<bool>("plugInPlaced");
    QTest::addColumn<DeployCheck>("check");
    const QList<int> none;
    const DeploySetup nothing = [](const Place&, Main::ToolLoader&) { return true; };
    const DeployCheck noMore = [](const Place&, const Before&) {};

    QTest::newRow("absent tools are written")
        << nothing << true << none << true << true
        << DeployCheck([](const Place& at, const Before&) {
               QCOMPARE(entryOf(at.plugInFolder).mode, mode_t(0700));
           });
    QTest::newRow("identical tools are kept")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               writeFile(at.converter, kConverterBytes, 0700);
               makeFolder(at.plugInFolder);
               writeFile(at.plugIn, kPlugInBytes, 0700);
               return true;
           })
        << true << none << true << true << DeployCheck([](const Place& at, const Before& before) {
               QCOMPARE(entryOf(at.converter).inode, before.converter.inode);
               QCOMPARE(entryOf(at.plugIn).inode, before.plugIn.inode);
           });
    QTest::newRow("a different converter is replaced")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               writeFile(at.converter, "an older converter", 0700);
               return true;
           })
        << true << none << true << true << noMore;
    QTest::newRow("a different plug-in is replaced")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               makeFolder(at.plugInFolder);
               writeFile(at.plugIn, kPlugInBytes + "tail", 0700);
               return true;
           })
        << true << none << true << true << noMore;
    QTest::newRow("an identical copy others may change is replaced")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               writeFile(at.converter, kConverterBytes, 0777);
               return true;
           })
        << true << none << true << true << noMore;
    QTest::newRow("a link to an identical copy is replaced")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               writeFile(at.elsewhere, kConverterBytes, 0700);
               return QFile::link(at.elsewhere, at.converter);
           })
        << true << none << true << true << DeployCheck([](const Place& at, const Before&) {
               QCOMPARE(contentOf(at.elsewhere), kConverterBytes);
           });
    QTest::newRow("an existing PlugIns folder is used")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               makeFolder(at.plugInFolder, 0755);
               writeFile(at.plugInFolder + "/other.txt", "keep");
               return true;
           })
        << true << none << true << true << DeployCheck([](const Place& at, const Before& before) {
               QCOMPARE(entryOf(at.plugInFolder).inode, before.plugInFolder.inode);
               QCOMPARE(contentOf(at.plugInFolder + "/other.txt"), QByteArray("keep"));
           });
    QTest::newRow("an unreplaceable converter: reported, not usable")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               makeFolder(at.converter);
               writeFile(at.converter + "/inside", "x");
               return true;
           })
        << false << QList<int>{114} << false << true
        << DeployCheck([](const Place& at, const Before&) {
               QCOMPARE(contentOf(at.converter + "/inside"), QByteArray("x"));
           });
    QTest::newRow("an unreplaceable plug-in: reported, not usable")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               makeFolder(at.plugIn);
               writeFile(at.plugIn + "/inside", "x");
               return true;
           })
        << false << QList<int>{122} << true << false
        << DeployCheck([](const Place& at, const Before&) {
               QCOMPARE(contentOf(at.plugIn + "/inside"), QByteArray("x"));
           });
    QTest::newRow("PlugIns writable by others is refused")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               makeFolder(at.plugInFolder, 0777);
               return true;
           })
        << false << QList<int>{122} << true << false << noMore;
    QTest::newRow("PlugIns writable by the group is refused")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               makeFolder(at.plugInFolder, 0770);
               return true;
           })
        << false << QList<int>{122} << true << false << noMore;
    QTest::newRow("PlugIns of another user is refused")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               // Only the superuser can give a folder to another user.
               makeFolder(at.plugInFolder);
               return ::chown(QFile::encodeName(at.plugInFolder).constData(), 65534, 65534) == 0;
           })
        << false << QList<int>{122} << true << false << noMore;
    QTest::newRow("PlugIns as a link is refused")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               makeFolder(at.elsewhere);
               return QFile::link(at.elsewhere, at.plugInFolder);
           })
        << false << QList<int>{122} << true << false
        << DeployCheck(
               [](const Place& at, const Before&) { QVERIFY(QDir(at.elsewhere).isEmpty()); });
    QTest::newRow("PlugIns as a file is refused")
        << DeploySetup([](const Place& at, Main::ToolLoader&) {
               writeFile(at.plugInFolder, "not a folder");
               return true;
           })
        << false << QList<int>{122} << true << false << noMore;
    QTest::newRow("a missing plug-in resource is reported")
        << DeploySetup([](const Place&, Main::ToolLoader& loader) {
               loader = [](int id) {
                   return id == Main::kConverterResource ? kConverterBytes
                                                         : Main::LoadToolResource(999);
               };
               return true;
           })
        << false << QList<int>{116} << true << false << noMore;
}

void tst_Deploy::deploy() {
    QFETCH(DeploySetup, setup);
    QFETCH(bool, usable);
    QFETCH(QList<int>, steps);
    QFETCH(bool, converterPlaced);
    QFETCH(bool, plugInPlaced);
    QFETCH(DeployCheck, check);

    const Place at{m_temp + "/nconvert.exe", m_temp + "/PlugIns", m_temp + "/PlugIns/Xjbig.dll",
                   m_root->filePath("elsewhere")};
    Main::ToolLoader loader = fakeTool;
    if (!setup(at, loader)) {
        QSKIP("this situation cannot be made by this user");
    }
    const Before before{entryOf(at.converter), entryOf(at.plugInFolder), entryOf(at.plugIn)};

    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    const auto tools = Main::DeployConverter(report, loader);

    QCOMPARE(reportedSteps(dialogs), steps);
    QCOMPARE(tools.usable, usable);
    QCOMPARE(tools.converter, at.converter);
    QCOMPARE(tools.quotedProgram, '"' + at.converter + '"');
    QCOMPARE(report.step(), 124);

    const Entry converterAfter = entryOf(at.converter);
    const Entry plugInAfter = entryOf(at.plugIn);
    if (converterPlaced) {
        QCOMPARE(contentOf(at.converter), kConverterBytes);
        QVERIFY(converterAfter.regular);
        QCOMPARE(converterAfter.mode, mode_t(0700));
    }
    if (plugInPlaced) {
        QCOMPARE(contentOf(at.plugIn), kPlugInBytes);
        QVERIFY(plugInAfter.regular);
        QCOMPARE(plugInAfter.mode, mode_t(0700));
    } else if (!before.plugIn.exists) {
        QVERIFY(!plugInAfter.exists);
    }
    check(at, before);
}

void tst_Deploy::deployWithoutTemp() {
    const QString runtime = m_root->filePath("runtime");
    makeFolder(runtime);
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("TEMP", "");

    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    const auto tools = Main::DeployConverter(report, fakeTool);
    const QByteArray converter = contentOf(runtime + "/nconvert.exe");
    const QByteArray plugIn = contentOf(runtime + "/PlugIns/Xjbig.dll");
    Main::RemoveConverter(report);
    const QStringList left = listing(runtime);
    if (hadRuntime) {
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }

    QVERIFY(tools.usable);
    QCOMPARE(converter, kConverterBytes);
    QCOMPARE(plugIn, kPlugInBytes);
    QCOMPARE(left, QStringList());
    QVERIFY(dialogs.messages().isEmpty());
}

void tst_Deploy::remove_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<QStringList>("left");  // below T afterwards
    QTest::newRow("deployed tools all go") << "deployed" << QList<int>() << QStringList();
    QTest::newRow("read-only tools go too") << "read-only" << QList<int>() << QStringList();
    QTest::newRow("another file keeps PlugIns: only its removal is reported")
        << "other file" << QList<int>{156}
        << QStringList{"/PlugIns - 700", "/PlugIns/other.txt 4 600"};
    QTest::newRow("nothing deployed: only the folder's removal is reported")
        << "nothing" << QList<int>{156} << QStringList();
}

void tst_Deploy::remove() {
    QFETCH(QString, situation);
    QFETCH(QList<int>, steps);
    QFETCH(QStringList, left);
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    if (situation != "nothing") {
        QVERIFY(Main::DeployConverter(report, fakeTool).usable);
    }
    if (situation == "read-only") {
        QVERIFY(QFile::setPermissions(m_temp + "/nconvert.exe", QFile::ReadOwner));
        QVERIFY(QFile::setPermissions(m_temp + "/PlugIns/Xjbig.dll", QFile::ReadOwner));
    } else if (situation == "other file") {
        writeFile(m_temp + "/PlugIns/other.txt", "keep");
    }
    Main::RemoveConverter(report);
    QCOMPARE(reportedSteps(dialogs), steps);
    QCOMPARE(report.step(), 156);
    QCOMPARE(listing(m_temp), left);
}

void tst_Deploy::commandText_data() {
    QTest::addColumn<QString>("converter");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("text");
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
    const Main::ConverterTools tools{converter, '"' + converter + '"', true};
    QCOMPARE(Main::BuildConverterCommand(tools, input, output, quality, replace).text, text);
}

// The text says what a user reads; the child shows what it really received.
void tst_Deploy::commandArgumentsAgree_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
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
    const QString program = testChildPath();
    const Main::ConverterTools tools{program, '"' + program + '"', true};
    const CommandLine command = Main::BuildConverterCommand(tools, input, output, 80);

    const QChar quote('"');
    QCOMPARE(command.text, quote + program + quote + " -q 80 -out jpeg -truecolors -o " + quote +
                               output + quote + ' ' + quote + input + quote);

    const auto result = modProcess::RunAndWait(command, 0, nullptr, {}, {}, {}, 5ms);
    QVERIFY(result.succeeded());
    QStringList received;
    for (const QByteArray& argument : result.standardError.split('\0')) {
        received << QString::fromUtf8(argument);
    }
    received.removeLast();  // after the last NUL
    const auto absolute = [](const QString& path) {
        return path.startsWith('/') ? path : QDir::currentPath() + '/' + path;
    };
    QCOMPARE(received, QStringList({"-q", "80", "-out", "jpeg", "-truecolors", "-o",
                                    absolute(output), absolute(input)}));
    // The same files, and never an option in the place of a path.
    QCOMPARE(QFileInfo(received[6]).absoluteFilePath(), QFileInfo(output).absoluteFilePath());
    QCOMPARE(QFileInfo(received[7]).absoluteFilePath(), QFileInfo(input).absoluteFilePath());
    QVERIFY(!received[6].startsWith('-') && !received[7].startsWith('-'));
}

void tst_Deploy::convertsARealJbigFile() {
    if (!QFile::exists(":/CUSTOM/101") || !QFile::exists(":/CUSTOM/103")) {
        QSKIP("this build embeds no converter");
    }
    const QString encoder = QStandardPaths::findExecutable("pbmtojbg");
    if (encoder.isEmpty()) {
        QSKIP("pbmtojbg (jbigkit-bin) is not installed");
    }
    // A 64 x 32 bitmap, black on the left half.
    const QString inputs = m_root->filePath("in dir");
    makeFolder(inputs);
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

    const QStringList before = listing(m_temp);
    FakeDialogs dialogs;
    StepReport report = runReport(dialogs);
    const auto tools = Main::DeployConverter(report);
    QVERIFY(tools.usable);
    QCOMPARE(contentOf(tools.converter), Main::LoadToolResource(Main::kConverterResource));

    const QString output = inputs + "/scan 1.jpg";
    RecordingBar bar;
    const auto result =
        modProcess::RunAndWait(Main::BuildConverterCommand(tools, input, output, 90), 0, &bar,
                               "Processing: scan 1.jbg", 50, 2);
    QVERIFY2(result.succeeded(), result.standardError.constData());
    const QImage image(output);
    QCOMPARE(image.size(), QSize(64, 32));
    QVERIFY(qGray(image.pixel(10, 10)) < 64);
    QVERIFY(qGray(image.pixel(50, 10)) > 192);
    QCOMPARE(bar.texts.last(), QString("Processing: scan 1.jbg"));

    const QString failedOutput = inputs + "/broken.jpg";
    const auto failed = modProcess::RunAndWait(
        Main::BuildConverterCommand(tools, corrupt, failedOutput, 90), 0, nullptr, {}, {}, {});
    QVERIFY(!failed.succeeded());
    QVERIFY2(failed.standardError.startsWith("ostrevine-convert: " + corrupt.toUtf8() + ": "),
             failed.standardError.constData());
    QVERIFY(!QFileInfo::exists(failedOutput));

    Main::RemoveConverter(report);
    QVERIFY(dialogs.messages().isEmpty());
    QCOMPARE(listing(m_temp), before);
}

QTEST_GUILESS_MAIN(tst_Deploy)
#include "tst_deploy.moc"
