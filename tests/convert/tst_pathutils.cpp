// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/failure.h"
#include "core/pathutils.h"
#include "tests/support/files.h"
#include "tests/support/privileges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using Main::PathStyle;

// A situation a row made in a folder: the path the test works on, and a folder kept
// read-only while the situation lives.
struct Situation {
    // The path handed to WriteBytesIfMissing; it may lie under a missing folder, a plain file or a
    // link.
    QString path;
    // Shared so the Situation can be copied out of the setup function and kept const while one
    // ReadOnlyFolder lives on; empty for rows that need no read-only folder, and writeFailures
    // then skips the active() check.
    std::shared_ptr<ReadOnlyFolder> readOnly;
};
using PathSetup = std::function<Situation(const QString& folder)>;
// Lets a std::function be a QTest data column, since addColumn<PathSetup> and QFETCH need a
// registered metatype.
Q_DECLARE_METATYPE(PathSetup)

class tst_PathUtils : public QObject {
    Q_OBJECT
private slots:
    void stringUtilities_data();
    void stringUtilities();
    void outputPathJoin_data();
    void outputPathJoin();
    void pathTests();
    void writeBytesIfMissing();
    void writeFailures_data();
    void writeFailures();
    void diskFullLeavesNoPartialFile();
    void deleting();
};

// One row per documented example, in the Windows style, each beside its native twin.
void tst_PathUtils::stringUtilities_data() {
    // The utility column names the function to call; StripExtension takes no style, so the style
    // in its rows is ignored.
    QTest::addColumn<QString>("utility");
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const auto win = PathStyle::Windows;
    const auto nat = PathStyle::Native;
    QTest::newRow("name of a file path") << "FileNameOf" << win << "C:\\In\\a.jbg"
                                         << "a.jbg";
    QTest::newRow("name of a file path, native") << "FileNameOf" << nat << "/in/a.jbg"
                                                 << "a.jbg";
    QTest::newRow("name without separator") << "FileNameOf" << win << "a.jbg"
                                            << "a.jbg";
    QTest::newRow("name without separator, native") << "FileNameOf" << nat << "a.jbg"
                                                    << "a.jbg";
    QTest::newRow("name of a folder path is empty") << "FileNameOf" << win << "C:\\In\\"
                                                    << "";
    QTest::newRow("name of a folder path is empty, native") << "FileNameOf" << nat << "/in/"
                                                            << "";
    QTest::newRow("name of nothing") << "FileNameOf" << win << ""
                                     << "";
    // In Windows style only a backslash splits, so the slash stays inside the name; likewise the
    // native twin keeps a backslash inside the name.
    QTest::newRow("slash is no separator in Windows style")
        << "FileNameOf" << win << "C:\\In\\x/a.jbg"
        << "x/a.jbg";
    QTest::newRow("backslash is part of a native name") << "FileNameOf" << nat << "/in/x\\a.jbg"
                                                        << "x\\a.jbg";
    // The folder part keeps its trailing separator, a bare name has an empty folder, and a root
    // file gives "/".
    QTest::newRow("folder keeps its separator") << "FolderOf" << win << "C:\\In\\a.jbg"
                                                << "C:\\In\\";
    QTest::newRow("folder keeps its separator, native") << "FolderOf" << nat << "/in/a.jbg"
                                                        << "/in/";
    QTest::newRow("folder of a bare name") << "FolderOf" << win << "a.jbg"
                                           << "";
    QTest::newRow("folder of a bare name, native") << "FolderOf" << nat << "a.jbg"
                                                   << "";
    QTest::newRow("folder of a root file, native") << "FolderOf" << nat << "/a.jbg"
                                                   << "/";
    // Only the last dot after the first character cuts: "a.b.jbg" gives "a.b", "a.jbg" gives "a"
    // and "scan." gives "scan", while ".jbg" and "scan" stay whole.
    QTest::newRow("only the last extension goes") << "StripExtension" << nat << "a.b.jbg"
                                                  << "a.b";
    QTest::newRow("scan.old.jbg") << "StripExtension" << nat << "scan.old.jbg"
                                  << "scan.old";
    QTest::newRow("no dot keeps the name") << "StripExtension" << nat << "scan"
                                           << "scan";
    QTest::newRow("leading dot only keeps the name") << "StripExtension" << nat << ".jbg"
                                                     << ".jbg";
    QTest::newRow("trailing dot goes") << "StripExtension" << nat << "scan."
                                       << "scan";
    QTest::newRow("dot at the second place counts") << "StripExtension" << nat << "a.jbg"
                                                    << "a";
    QTest::newRow("strip nothing") << "StripExtension" << nat << ""
                                   << "";
    // In Windows style the rows show each pair of backslashes becoming one, so three give two and
    // four give two, and a path that starts with a separator ends with exactly two in front, even
    // from one; in native style every run of slashes becomes one.
    QTest::newRow("doubled separator after a folder")
        << "CollapseBackslashes" << win << "C:\\Out\\\\scan.jpg"
        << "C:\\Out\\scan.jpg";
    QTest::newRow("doubled separator after a folder, native")
        << "CollapseBackslashes" << nat << "/out//scan.jpg"
        << "/out/scan.jpg";
    // The literal holds three backslashes after the drive and the result holds two, since each
    // escaped pair in the source is one character.
    QTest::newRow("three in a row give two") << "CollapseBackslashes" << win << "D:\\\\\\x"
                                             << "D:\\\\x";
    QTest::newRow("three in a row give one, native") << "CollapseBackslashes" << nat << "/d///x"
                                                     << "/d/x";
    QTest::newRow("share keeps two in front") << "CollapseBackslashes" << win << "\\\\Srv\\\\Sh\\x"
                                              << "\\\\Srv\\Sh\\x";
    QTest::newRow("share with a doubled separator")
        << "CollapseBackslashes" << win << "\\\\Server\\Share\\\\a.jpg"
        << "\\\\Server\\Share\\a.jpg";
    QTest::newRow("leading run becomes one, native")
        << "CollapseBackslashes" << nat << "//srv//sh/x"
        << "/srv/sh/x";
    QTest::newRow("four in front give two")
        << "CollapseBackslashes" << win << "\\\\\\\\Server\\a.jpg"
        << "\\\\Server\\a.jpg";
    QTest::newRow("one in front gives two") << "CollapseBackslashes" << win << "\\Out\\a.jpg"
                                            << "\\\\Out\\a.jpg";
    QTest::newRow("only separators give two") << "CollapseBackslashes" << win << "\\\\\\"
                                              << "\\\\";
    QTest::newRow("only separators give one, native") << "CollapseBackslashes" << nat << "///"
                                                      << "/";
    QTest::newRow("collapse nothing") << "CollapseBackslashes" << win << ""
                                      << "";
    QTest::newRow("collapse nothing, native") << "CollapseBackslashes" << nat << ""
                                              << "";
    // Backslashes are ordinary characters in native style, so only the doubled slash shrinks.
    QTest::newRow("native leaves backslashes alone") << "CollapseBackslashes" << nat << "/a\\\\b//c"
                                                     << "/a\\\\b/c";
}

// Dispatches on the utility name; any name not matched above runs CollapseBackslashes.
void tst_PathUtils::stringUtilities() {
    QFETCH(QString, utility);
    QFETCH(PathStyle, style);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString actual;
    if (utility == QLatin1String("FileNameOf")) {
        actual = Main::FileNameOf(input, style);
    } else if (utility == QLatin1String("FolderOf")) {
        actual = Main::FolderOf(input, style);
    } else if (utility == QLatin1String("StripExtension")) {
        actual = Main::StripExtension(input);
    } else {
        actual = Main::CollapseBackslashes(input, style);
    }
    QCOMPARE(actual, expected);
}

// The run joins folder, separator, stem and ".jpg" and cleans the result.
void tst_PathUtils::outputPathJoin_data() {
    QTest::addColumn<PathStyle>("style");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("joined");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("Windows") << PathStyle::Windows << "C:\\In\\a.jbg"
                             << "C:\\In\\\\a.jpg"
                             << "C:\\In\\a.jpg";
    QTest::newRow("native") << PathStyle::Native << "/in/a.jbg"
                            << "/in//a.jpg"
                            << "/in/a.jpg";
    QTest::newRow("share, Windows") << PathStyle::Windows << "\\\\Server\\Scans\\a.jbg"
                                    << "\\\\Server\\Scans\\\\a.jpg"
                                    << "\\\\Server\\Scans\\a.jpg";
}

void tst_PathUtils::outputPathJoin() {
    QFETCH(PathStyle, style);
    QFETCH(QString, input);
    QFETCH(QString, joined);
    QFETCH(QString, cleaned);
    const QString separator = style == PathStyle::Windows ? "\\" : "/";
    const QString path = Main::FolderOf(input, style) + separator +
                         Main::StripExtension(Main::FileNameOf(input, style)) + ".jpg";
    QCOMPARE(path, joined);
    QCOMPARE(Main::CollapseBackslashes(path, style), cleaned);
}

// IsFolder answers three ways: false for a file, true for a folder, and no value when the path is
// missing or empty; PathExists is false for missing and empty paths and for any path below a plain
// file.
void tst_PathUtils::pathTests() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("a.jbg");
    writeFile(file, "x");
    QVERIFY(QFile::link(dir.filePath("missing"), dir.filePath("dangling")));

    QCOMPARE(Main::IsFolder(file), std::optional<bool>(false));
    QCOMPARE(Main::IsFolder(dir.path()), std::optional<bool>(true));
    QCOMPARE(Main::IsFolder(dir.filePath("missing")), std::nullopt);
    QCOMPARE(Main::IsFolder(""), std::nullopt);

    QVERIFY(Main::PathExists(file));
    QVERIFY(Main::PathExists(dir.path()));
    QVERIFY(!Main::PathExists(dir.filePath("missing")));
    QVERIFY(!Main::PathExists(""));
    QVERIFY(!Main::PathExists(file + "/below-a-file"));
}

void tst_PathUtils::writeBytesIfMissing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The length is given so the leading zero byte is kept; all 16 bytes, zero included, must come
    // back.
    const QByteArray bytes("\0MZ\xff tool bytes\n", 16);

    const QString fresh = dir.filePath("fresh.bin");
    Main::WriteBytesIfMissing(bytes, fresh);
    QCOMPARE(contentOf(fresh), bytes);
    // Masking with 0x0fff drops Qt's owner bits and keeps the user, group and other bits, so the
    // new file is read and write for the user and nothing for group or other.
    QCOMPARE(QFileInfo(fresh).permissions() & 0x0fff, QFile::ReadUser | QFile::WriteUser);

    const QString executable = dir.filePath("tool");
    // The optional permissions argument; owner execute here makes the file executable.
    Main::WriteBytesIfMissing(bytes, executable,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(QFileInfo(executable).isExecutable());

    // An existing file keeps its content and its time.
    const QString existing = dir.filePath("existing.bin");
    writeFile(existing, "old");
    // Set three days back so that a rewrite, which would change the time, can be told apart.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    Main::WriteBytesIfMissing(bytes, existing);
    QCOMPARE(contentOf(existing), QByteArray("old"));
    QCOMPARE(QFileInfo(existing).lastModified(), old);

    // An empty array gives an empty file.
    Main::WriteBytesIfMissing({}, dir.filePath("empty"));
    QVERIFY(QFileInfo(dir.filePath("empty")).exists());
    QCOMPARE(QFileInfo(dir.filePath("empty")).size(), 0);
}

void tst_PathUtils::writeFailures_data() {
    // Each row makes its situation in a fresh folder and gives the path to write to.
    QTest::addColumn<PathSetup>("setup");
    // The FailureNumber that the thrown Failure must carry.
    QTest::addColumn<int>("number");
    QTest::newRow("missing folder") << PathSetup([](const QString& dir) -> Situation {
        return {dir + "/no/such/folder/a.bin", {}};
    }) << FailureNumber::PathNotFound;
    QTest::newRow("a file where the folder should be")
        << PathSetup([](const QString& dir) -> Situation {
               writeFile(dir + "/plain", "x");
               return {dir + "/plain/a.bin", {}};
           })
        << FailureNumber::PathNotFound;
    QTest::newRow("a read-only folder") << PathSetup([](const QString& dir) -> Situation {
        QDir(dir).mkdir("locked");
        return {dir + "/locked/a.bin", std::make_shared<ReadOnlyFolder>(dir + "/locked")};
    }) << FailureNumber::PermissionDenied;
    // The link exists though its target does not, so the write is refused as FileAlreadyExists,
    // and afterwards the target is checked not to have been created through it.
    QTest::newRow("a dangling link is not written through")
        << PathSetup([](const QString& dir) -> Situation {
               QFile::link(dir + "/target", dir + "/link");
               return {dir + "/link", {}};
           })
        << FailureNumber::FileAlreadyExists;
}

void tst_PathUtils::writeFailures() {
    QFETCH(PathSetup, setup);
    QFETCH(int, number);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Situation situation = setup(dir.path());
    // A read-only row that cannot take effect here fails with this message instead of reporting a
    // wrong failure number.
    QVERIFY2(!situation.readOnly || situation.readOnly->active(), "cannot make a folder read-only");
    try {
        Main::WriteBytesIfMissing("bytes", situation.path);
        // Reached only when nothing was thrown.
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QCOMPARE(failure.number(), number);
    }
    // Only the dangling-link row points at target; for every row it must still be absent.
    QVERIFY(!QFileInfo::exists(dir.filePath("target")));
}

void tst_PathUtils::diskFullLeavesNoPartialFile() {
    // A file-size limit makes the write stop short, as a full disk does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that writing past the limit makes the write fail instead of ending the
    // test process; the limit of 4096 bytes is far below the 64 KiB written.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int number = 0;
    try {
        Main::WriteBytesIfMissing(QByteArray(64 * 1024, 'x'), dir.filePath("big.bin"));
    } catch (const Failure& failure) {
        number = failure.number();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(number, FailureNumber::DiskFull);
    // A write cut short must leave no file at all, not a truncated one.
    QVERIFY(!QFileInfo::exists(dir.filePath("big.bin")));
}

// Covers DeleteFileQuiet and ForceDeleteFile on a read-only file, a missing path, a folder and a
// symbolic link.
void tst_PathUtils::deleting() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // A read-only file in a folder the user may write goes, quietly or forced.
    for (const char* name : {"quiet.bin", "forced.bin"}) {
        const QString path = dir.filePath(name);
        writeFile(path, "x");
        // Only owner read is left, so removal must work with the file's own write bit off.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        if (QByteArray(name) == "quiet.bin") {
            Main::DeleteFileQuiet(path);
        } else {
            Main::ForceDeleteFile(path);
        }
        QVERIFY2(!QFileInfo::exists(path), name);
    }

    // Nothing to delete: the quiet form says nothing, the forced form fails.
    Main::DeleteFileQuiet(dir.filePath("missing"));
    try {
        Main::ForceDeleteFile(dir.filePath("missing"));
        QFAIL("no failure");
    } catch (const Failure& failure) {
        QCOMPARE(failure.number(), FailureNumber::FileNotFound);
    }

    // A folder is not a file: it stays, and only the forced form says so.
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    Main::DeleteFileQuiet(dir.filePath("folder"));
    QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
    // QVERIFY_THROWS_EXCEPTION only checks that some Failure is thrown, not its number.
    QVERIFY_THROWS_EXCEPTION(Failure, Main::ForceDeleteFile(dir.filePath("folder")));

    // A link goes, its target stays.
    writeFile(dir.filePath("target"), "keep");
    QVERIFY(QFile::link(dir.filePath("target"), dir.filePath("link")));
    Main::DeleteFileQuiet(dir.filePath("link"));
    QVERIFY(!QFileInfo(dir.filePath("link")).isSymLink());
    QCOMPARE(contentOf(dir.filePath("target")), QByteArray("keep"));
}

// Runs without a GUI application, since no widgets are used.
QTEST_GUILESS_MAIN(tst_PathUtils)
#include "tst_pathutils.moc"
