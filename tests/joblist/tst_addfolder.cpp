// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/errorreport.h"
#include "core/failure.h"
#include "joblist/addfolder.h"
#include "tests/support/fakedialogs.h"
#include "tests/support/privileges.h"
#include "tests/support/tree.h"

#include <QtTest>

using ByteList = QList<QByteArray>;

// Each row works in its own folder under one temporary folder; the scans are built on m_dialogs,
// whose shown list the tests expect to stay empty.
class tst_AddFolder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scan_data();
    void scan();
    void folderWithoutPermissionIsLeftOutSilently_data();
    void folderWithoutPermissionIsLeftOutSilently();
    void folderBeyondThePathLimitIsLeftOutSilently();
    void filesInFolder_data();
    void filesInFolder();
    void attributes_data();
    void attributes();
    void unsafeChars_data();
    void unsafeChars();
    void joining_data();
    void joining();

private:
    // The folder list and the appended paths of a scan of base/root, both relative to base.
    struct Result {
        // Folder entries, each ending in its separator, such as "R/" and "R/B/".
        QStringList folders;
        // The files in the order the scan appended them.
        QStringList files;
    };
    Result runScan(const QString& root, const QString& pattern);

    // Lives for the whole test object; init and cleanup make and remove one folder per row inside
    // it.
    QTemporaryDir m_dir;
    QString m_base;
    FakeDialogs m_dialogs;
};

// Removes this row's tree; QtTest calls cleanup even after a row stops on a failed check.
void tst_AddFolder::cleanup() {
    RemoveTree(m_base);
}

void tst_AddFolder::init() {
    // A fresh fake for each row, so messages from one row never count in the next.
    m_dialogs = FakeDialogs();
    // The counter lives across rows, so each row gets a new folder t1, t2 and so on, even if an
    // earlier removal left files behind.
    static int run = 0;
    m_base = m_dir.filePath(QString("t%1").arg(++run));
    QVERIFY(QDir().mkpath(m_base));
}

tst_AddFolder::Result tst_AddFolder::runScan(const QString& root, const QString& pattern) {
    // The list starts with the root's entry, which ends in a separator; GetSubDirectories2016 then
    // appends to the same list each sub-folder it enters.
    QStringList folders{AddFolder::FolderEntry(m_base + "/" + root)};
    AddFolder::GetSubDirectories2016(folders, true, m_dialogs, nullptr);
    StepReport report(m_dialogs, nullptr, ProcedureText("Test", "Scan"));
    QStringList files;
    // Each matching file comes back through the callback, folder by folder in list order.
    AddFolder::AppendFolderFiles(report, folders, pattern,
                                 [&files](const QString& path) { files.append(path); });
    // Both lists are made relative to the base so that rows can name paths like "R/A/a.jbg".
    return {RelativeTo(m_base, folders), RelativeTo(m_base, files)};
}

// In the tree column, a trailing "/" makes a folder, ":ro" a read-only file and "name->target" a
// link, as the expected lists show.
void tst_AddFolder::scan_data() {
    QTest::addColumn<ByteList>("tree");  // below the base; the scan starts at "R"
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("files");

    // B is made before A: the order comes from the names, not from the file system.
    QTest::newRow("breadth-first: R, then A and B, then A1")
        << ByteList{"R/B/b.jbg", "R/A/A1/a1.jbg", "R/A/a.jbg", "R/r.jbg"} << "*.jbg"
        << QStringList{"R/r.jbg", "R/A/a.jbg", "R/B/b.jbg", "R/A/A1/a1.jbg"};
    // Case is ignored for files and for folders alike: "sub" comes before "Sub2", and "b.jbg"
    // falls between "A.jbg" and "C.jbg".
    QTest::newRow("names sorted without regard to case")
        << ByteList{"R/b.jbg", "R/C.jbg", "R/A.jbg", "R/sub/x.jbg", "R/Sub2/y.jbg"} << "*.jbg"
        << QStringList{"R/A.jbg", "R/b.jbg", "R/C.jbg", "R/sub/x.jbg", "R/Sub2/y.jbg"};
    // Only a name that begins with "~" is skipped, so "x~.jbg" stays; a dot-file is skipped unless
    // it is read-only.
    QTest::newRow("tilde and dot-files skipped, read-only dot-file kept")
        << ByteList{"R/~lock.jbg", "R/.hidden.jbg", "R/.kept.jbg:ro", "R/x.jbg", "R/x~.jbg"}
        << "*.jbg" << QStringList{"R/.kept.jbg", "R/x.jbg", "R/x~.jbg"};
    QTest::newRow("hidden folders are entered") << ByteList{"R/.cache/c.jbg", "R/r.jbg"} << "*.jbg"
                                                << QStringList{"R/r.jbg", "R/.cache/c.jbg"};
    QTest::newRow("extension matched without regard to case")
        << ByteList{"R/a.JBG", "R/b.Jbg", "R/c.jbig", "R/d.jbg.txt", "R/jbg", "R/e.xjbg"} << "*.jbg"
        << QStringList{"R/a.JBG", "R/b.Jbg"};
    // "*.*" matches names without a dot too; ".x.jbg" comes first because "." sorts before
    // letters.
    QTest::newRow("star gives every file")
        << ByteList{"R/noext", "R/a.txt", "R/b.jbg", "R/.x.jbg:ro", "R/sub/c.doc"} << "*.*"
        << QStringList{"R/.x.jbg", "R/a.txt", "R/b.jbg", "R/noext", "R/sub/c.doc"};
    // "?" needs exactly one character, so "d.jb" and "c.jbig" do not match.
    QTest::newRow("question mark is one character")
        << ByteList{"R/a.jbg", "R/b.jb2", "R/c.jbig", "R/d.jb"} << "*.jb?"
        << QStringList{"R/a.jbg", "R/b.jb2"};
    QTest::newRow("a folder named like a file is not a file")
        << ByteList{"R/dir.jbg/inner.jbg"} << "*.jbg" << QStringList{"R/dir.jbg/inner.jbg"};
    // A folder with such a name is skipped along with everything below it, as "bad\xff/deeper"
    // shows; the en dash is allowed, and "dash" sorts before "ok".
    QTest::newRow("C1 control, DEL, tab, '?' and bad UTF-8 folders are not scanned")
        << ByteList{"R/ok/1.jbg",
                    "R/c1\xc2\x85/2.jbg",
                    "R/del\x7f/3.jbg",
                    "R/tab\t/4.jbg",
                    "R/q?/5.jbg",
                    "R/bad\xff/6.jbg",
                    "R/bad\xff/deeper/7.jbg",
                    "R/dash\xe2\x80\x93/8.jbg"}
        << "*.jbg" << QStringList{"R/dash\u2013/8.jbg", "R/ok/1.jbg"};
    QTest::newRow("a file whose name is not UTF-8 is not added")
        << ByteList{"R/good.jbg", "R/bad\xff.jbg"} << "*.jbg" << QStringList{"R/good.jbg"};
    // "loop" leads to R and "self" leads to A, and both are already in the list, so neither is
    // entered again and no file is listed twice.
    QTest::newRow("link loop: the chosen folder is not entered again")
        << ByteList{"R/A/a.jbg", "R/A/loop->..", "R/A/self->.", "R/r.jbg"} << "*.jbg"
        << QStringList{"R/r.jbg", "R/A/a.jbg"};
    // L names the same folder as B; that folder is entered once, as B, which comes first by name.
    QTest::newRow("link to a sibling: its folder is entered once")
        << ByteList{"R/B/b.jbg", "R/L->B"} << "*.jbg" << QStringList{"R/B/b.jbg"};
    // A link out of the chosen tree is followed, but "back" leads to R again and adds nothing.
    QTest::newRow("link to a folder outside is entered")
        << ByteList{"R/ext->../outside", "outside/o.jbg", "outside/back->../R"} << "*.jbg"
        << QStringList{"R/ext/o.jbg"};
    // A link to a file is listed under its own name; a link whose target is gone is not a file and
    // is left out.
    QTest::newRow("linked file added, dangling link not")
        << ByteList{"R/real.jbg", "R/link.jbg->real.jbg", "R/dangling.jbg->gone.jbg"} << "*.jbg"
        << QStringList{"R/link.jbg", "R/real.jbg"};
}

// Also checks that no case shows a message; the shown texts, joined with "|", are printed when one
// does.
void tst_AddFolder::scan() {
    QFETCH(ByteList, tree);
    QFETCH(QString, pattern);
    QFETCH(QStringList, files);
    QVERIFY(MakeTree(m_base, tree));
    const Result result = runScan("R", pattern);
    QCOMPARE(result.files, files);
    QVERIFY2(m_dialogs.shown.isEmpty(), qPrintable(m_dialogs.messageTexts().join('|')));
}

// The locked path is made unreadable; the scan must drop it and everything under it without any
// message.
void tst_AddFolder::folderWithoutPermissionIsLeftOutSilently_data() {
    QTest::addColumn<QString>("locked");  // relative to the base, made unreadable
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    // A and A1 leave the folder list, so a.jbg and a1.jbg are not listed either.
    QTest::newRow("a sub-folder and all below it")
        << "R/A" << QStringList{"R/", "R/B/", "R/B/B1/"}
        << QStringList{"R/r.jbg", "R/B/b.jbg", "R/B/B1/b1.jbg"};
    // When the chosen folder itself is locked, even its own entry is removed and both lists are
    // empty.
    QTest::newRow("the chosen folder leaves the list") << "R" << QStringList{} << QStringList{};
}

void tst_AddFolder::folderWithoutPermissionIsLeftOutSilently() {
    QFETCH(QString, locked);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QVERIFY(
        MakeTree(m_base, {"R/r.jbg", "R/A/a.jbg", "R/A/A1/a1.jbg", "R/B/b.jbg", "R/B/B1/b1.jbg"}));
    // The user "nobody" must reach the tree; only the locked folder is closed to it.
    for (QString folder = m_base; folder.startsWith(m_dir.path());
         folder = QFileInfo(folder).path()) {
        // The loop walks up from the base one parent at a time until it leaves the temporary
        // folder, setting each level to the same mode.
        QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
    }
    const QByteArray lockedPath = QFile::encodeName(m_base + "/" + locked);
    // Mode 0 takes every right away from the locked folder.
    QCOMPARE(::chmod(lockedPath.constData(), 0), 0);
    Result result;
    {
        // The nobody object lives only for this block, and the scan is the only call inside it.
        Unprivileged nobody;
        // If the scan cannot run without root's rights, the row is skipped, after opening the
        // folder again so that cleanup can remove it.
        if (!nobody.active()) {
            ::chmod(lockedPath.constData(), 0755);
            QSKIP("cannot give up root's right to read every folder");
        }
        result = runScan("R", "*.jbg");
    }
    // Opened again before the checks, because a failed check returns at once and the tree must
    // still be removable.
    QCOMPARE(::chmod(lockedPath.constData(), 0755), 0);
    QCOMPARE(result.folders, folders);
    QCOMPARE(result.files, files);
    QVERIFY2(m_dialogs.shown.isEmpty(), qPrintable(m_dialogs.messageTexts().join('|')));
}

void tst_AddFolder::folderBeyondThePathLimitIsLeftOutSilently() {
    // A chain of 255-byte names: the deepest folders' paths pass 4096 bytes.
    const QByteArray name(255, 'n');
    QVERIFY(MakeTree(m_base, {"R/r.jbg"}));
    // Each level is made through a descriptor for its parent, because the full paths grow too long
    // to pass by name.
    std::vector<int> fds{
        ::open(QFile::encodeName(m_base + "/R").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    QVERIFY(fds.back() >= 0);
    // The length is the byte length of the next level's path with its separator: it starts at
    // base/R/, and each level adds 255 name bytes plus 1 separator.
    qsizetype length = QFile::encodeName(m_base + "/R/").size();
    int reachable = 0;  // folders whose path with its separator stays below the limit
    // The loop goes 600 bytes past the limit so that some levels lie wholly beyond it.
    while (length < AddFolder::kMaxPath + 600) {
        QCOMPARE(::mkdirat(fds.back(), name.constData(), 0755), 0);
        const int file = ::openat(fds.back(), (name + "/f.jbg").constData(),
                                  O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        fds.push_back(::openat(fds.back(), name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(fds.back() >= 0);
        length += name.size() + 1;
        // A level is reachable when its path with its separator stays below kMaxPath.
        if (length < AddFolder::kMaxPath) {
            ++reachable;
        }
    }
    // The tree is removed before any check, because a failed check would return and leave behind
    // folders that no path can reach.
    const Result result = runScan("R", "*.jbg");
    // Remove what paths cannot reach, from the bottom up.
    for (std::size_t i = fds.size() - 1; i > 0; --i) {
        ::unlinkat(fds[i], "f.jbg", 0);
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.constData(), AT_REMOVEDIR);
    }
    ::close(fds.front());

    QVERIFY2(m_dialogs.shown.isEmpty(), qPrintable(m_dialogs.messageTexts().join('|')));
    // The folder list holds R plus each reachable level.
    QCOMPARE(result.folders.size(), 1 + reachable);
    // A file is added when its whole path fits the limit.
    for (const QString& file : result.files) {
        QVERIFY(QFile::encodeName(m_base + "/" + file).size() < AddFolder::kMaxPath);
    }
    // With r.jbg counted, this lets at most one reachable level's f.jbg be missing.
    QVERIFY(result.files.size() >= reachable);
}

// GetFilesInFolder returns only the bare names that match, without their folder.
void tst_AddFolder::filesInFolder_data() {
    QTest::addColumn<ByteList>("tree");
    QTest::addColumn<QString>("folder");  // relative to the base
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("names");
    // An empty result still has lowerBound and upperBound 0, and its entry 0 is an empty string.
    QTest::newRow("nothing matches: the single empty entry 0")
        << ByteList{"F/a.txt", "F/sub/b.jbg"} << "F"
        << "*.jbg" << QStringList{};
    QTest::newRow("empty folder") << ByteList{"F/"} << "F/"
                                  << "*.*" << QStringList{};
    // A missing folder gives the same empty list instead of a failure.
    QTest::newRow("a folder that is gone") << ByteList{} << "missing"
                                           << "*.*" << QStringList{};
    // Only files are returned: "sub.jbg/" matches but is a folder, while the dot-file ".h.jbg" is
    // returned here.
    QTest::newRow("folder with its separator, hidden files included, folders not")
        << ByteList{"F/.h.jbg", "F/b.jbg", "F/sub.jbg/"} << "F/"
        << "*.jbg" << QStringList{".h.jbg", "b.jbg"};
    QStringList many;
    ByteList manyFiles;
    for (int i = 0; i < 250; ++i) {
        // Zero-padded so the names sort in creation order: i = 7 gives "n007.jbg".
        many.append(QString("n%1.jbg").arg(i, 3, 10, QChar('0')));
        manyFiles.append(("F/" + many.last()).toUtf8());
    }
    // The list runs from 1 to 250, with at(1) "n000.jbg" and at(250) "n249.jbg".
    QTest::newRow("250 names outgrow the first room") << manyFiles << "F"
                                                      << "*.jbg" << many;
}

void tst_AddFolder::filesInFolder() {
    QFETCH(ByteList, tree);
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    QFETCH(QStringList, names);
    QVERIFY(MakeTree(m_base, tree));
    const AddFolder::FileNameList list =
        AddFolder::GetFilesInFolder(m_base + "/" + folder, pattern);
    // The list is checked as a whole and through its bounds, which start at 1 whenever anything
    // matched.
    QCOMPARE(list.names(), names);
    QCOMPARE(list.upperBound(), names.size());
    QCOMPARE(list.lowerBound(), names.isEmpty() ? 0 : 1);
    if (names.isEmpty()) {
        QCOMPARE(list.at(0), QString());
    } else {
        QCOMPARE(list.at(1), names.first());
        QCOMPARE(list.at(list.upperBound()), names.last());
    }
}

// The expected values are compared as whole numbers, with -1 standing for a FileNotFound failure.
void tst_AddFolder::attributes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("attributes");  // -1: Failure{FileNotFound}
    QTest::newRow("file") << "f.jbg" << 32;
    QTest::newRow("dot-file: skipped by the scans") << ".h.jbg" << 34;
    QTest::newRow("read-only dot-file: kept") << ".ro.jbg" << 35;
    QTest::newRow("read-only file") << "ro.jbg" << 33;
    QTest::newRow("folder") << "dir" << 16;
    QTest::newRow("folder given with its separator") << "dir/" << 16;
    QTest::newRow("hidden folder") << ".dir" << 18;
    QTest::newRow("link to a file") << "lf" << 1056;
    QTest::newRow("link to a folder") << "ld" << 1040;
    QTest::newRow("hidden link to a file is not 34") << ".lf" << 1058;
    QTest::newRow("missing") << "gone" << -1;
}

void tst_AddFolder::attributes() {
    QFETCH(QString, path);
    QFETCH(int, attributes);
    // One tree serves every row, and each row reads one of its entries.
    QVERIFY(MakeTree(m_base, {"f.jbg", ".h.jbg", ".ro.jbg:ro", "ro.jbg:ro", "dir/", ".dir/",
                              "lf->f.jbg", "ld->dir", ".lf->f.jbg"}));
    const QString full = m_base + "/" + path;
    // A missing path must make Attributes throw, while IsExistingFile must answer false without
    // throwing.
    if (attributes < 0) {
        try {
            AddFolder::Attributes(full);
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QCOMPARE(failure.number(), FailureNumber::FileNotFound);
        }
        QVERIFY(!AddFolder::IsExistingFile(full));
        return;
    }
    QCOMPARE(AddFolder::Attributes(full), attributes);
    // IsExistingFile is true exactly when the Folder bit is clear.
    QCOMPARE(AddFolder::IsExistingFile(full), (attributes & AddFolder::Attribute::Folder) == 0);
}

// Control characters, '?', U+FFFD and an unpaired surrogate all make a name unsafe.
void tst_AddFolder::unsafeChars_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unsafe");
    QTest::newRow("plain") << "Scans 2021" << false;
    QTest::newRow("tab") << "a\tb" << true;
    QTest::newRow("DEL") << "a\x7f" << true;
    QTest::newRow("C1 NEL") << QString("a") + QChar(0x85) << true;
    // 0x9f is the last C1 control and is still unsafe; 0xa0, right after it, is allowed.
    QTest::newRow("C1 last, 159") << QString(QChar(0x9f)) << true;
    QTest::newRow("no-break space, 160") << QString(QChar(0xa0)) << false;
    QTest::newRow("question mark") << "what?" << true;
    QTest::newRow("replacement character") << QString("x") + QChar(0xfffd) << true;
    QTest::newRow("en dash") << QString("a") + QChar(0x2013) + "b" << false;
    // A character beyond the basic plane is a valid surrogate pair and is allowed; only an
    // unpaired surrogate is unsafe.
    QTest::newRow("beyond the basic plane") << QString::fromUtf8("\xf0\x9f\x93\x81") << false;
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << true;
}

void tst_AddFolder::unsafeChars() {
    QFETCH(QString, name);
    QFETCH(bool, unsafe);
    QCOMPARE(AddFolder::HasUnsafeChars(name), unsafe);
}

// FolderEntry must end in exactly one separator, and JoinPath must put exactly one separator
// between folder and name.
void tst_AddFolder::joining_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("joined");
    QTest::newRow("folder") << "/in"
                            << "a.jbg"
                            << "/in/"
                            << "/in/a.jbg";
    QTest::newRow("folder with separator") << "/in/"
                                           << "a.jbg"
                                           << "/in/"
                                           << "/in/a.jbg";
    QTest::newRow("root: one separator") << "/"
                                         << "a.jbg"
                                         << "/"
                                         << "/a.jbg";
    // The root's entry "/" without its last character.
    QTest::newRow("root shortened") << ""
                                    << "a.jbg"
                                    << "/"
                                    << "/a.jbg";
}

void tst_AddFolder::joining() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, entry);
    QFETCH(QString, joined);
    QCOMPARE(AddFolder::FolderEntry(folder), entry);
    QCOMPARE(AddFolder::JoinPath(folder, name), joined);
    // ListedPath collapses runs of separators: "//in///a.jbg" gives "/in/a.jbg".
    QCOMPARE(AddFolder::ListedPath("//in///a.jbg"), QString("/in/a.jbg"));
}

// Nothing here makes a widget, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_AddFolder)
#include "tst_addfolder.moc"
