// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/failure.h"
#include "core/settingsstore.h"

#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

// Puts something other than a regular file at a path; false when that failed.
using NonFileSetup = std::function<bool(const QString& path)>;
// Lets the setup function travel as a QTest data column.
Q_DECLARE_METATYPE(NonFileSetup)

namespace {

// An empty array stands both for an unreadable file and for an empty one.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed open or a short write fails the current test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every key of every group as QSettings reads the file, lists joined as the store joins them.
// QSettings keeps what it read of a file for the whole process and may miss a rewrite of the
// same size within one tick of the file clock, so it reads a copy under a name of its own.
QMap<QString, QString> asQSettingsReadsIt(const QString& path) {
    // The counter gives every copy its own name, so QSettings never sees a name it has read before
    // in this process.
    static int copies = 0;
    // For example, the third call on a file "s.conf" reads a copy named "s.conf.qsettings-3".
    const QString copy = path + QStringLiteral(".qsettings-%1").arg(++copies);
    if (!QFile::copy(path, copy)) {
        return {};
    }
    // The copy is removed however the function returns after the copy was made.
    const auto removeCopy = qScopeGuard([&] { QFile::remove(copy); });
    QSettings settings(copy, QSettings::IniFormat);
    QMap<QString, QString> values;
    for (const QString& key : settings.allKeys()) {
        const QVariant value = settings.value(key);
        // Lists are joined with a comma and a space so they can be compared with the store's text
        // for the same key.
        values.insert(key, value.typeId() == QMetaType::QStringList
                               ? value.toStringList().join(QStringLiteral(", "))
                               : value.toString());
    }
    return values;
}

}  // namespace

// Each test function works on one settings file in a temporary folder shared by all of them.
class tst_SettingsStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void storedTextForms();
    void absentKeysGiveTheDefault();
    void conversions_data();
    void conversions();
    void writesReachTheFileAtOnce();
    void unwritableStoreFailsTheStep();
    void writesWhatQSettingsWrites_data();
    void writesWhatQSettingsWrites();
    void handEditedFiles_data();
    void handEditedFiles();
    void notARegularFile_data();
    void notARegularFile();
    void sizeLimit_data();
    void sizeLimit();

private:
    // Made once for the whole test object; init clears the settings file before every test
    // function and data row.
    QTemporaryDir m_dir;
    // The file name is used as it stands.
    QString path() const { return m_dir.filePath("Velmorant.conf"); }
};

// Removing the file before each test means every test starts without a settings file.
void tst_SettingsStore::init() {
    QFile::remove(path());
}

// Checks the exact text the store writes for numbers and truth values, and that what it wrote
// reads back.
void tst_SettingsStore::storedTextForms() {
    SettingsStore store(path());
    store.save("Slider1", 85);
    store.saveTruth("Option1", true);
    store.saveTruth("Option2", false);
    // An empty text must be stored as an empty value, not treated as absent; the read below
    // expects the empty text, not the default.
    store.save("Text1", QString());
    store.save("Text1b", "/tmp/a, b/c d/");

    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // The file opens with the store's section header; if it does not, the failure shows the whole
    // content.
    QVERIFY2(content.startsWith("[Ostrevine]"), content.constData());
    QVERIFY(content.contains("Slider1=85"));
    QVERIFY(content.contains("Option1=True"));
    QVERIFY(content.contains("Option2=False"));

    // The stored empty text wins over the default that is passed.
    QCOMPARE(store.text("Text1", "default"), QString());
    QCOMPARE(store.text("Text1b"), QString("/tmp/a, b/c d/"));
    QCOMPARE(store.wholeNumber("Slider1", 1), 85);
    QVERIFY(store.truthValue("Option1", false));
    QVERIFY(!store.truthValue("Option2", true));
}

// Reading keys from a store whose file does not exist gives each default.
void tst_SettingsStore::absentKeysGiveTheDefault() {
    SettingsStore store(path());
    QCOMPARE(store.text("Extension", "jbg"), QString("jbg"));
    QCOMPARE(store.wholeNumber("Slider1", 85), 85);
    QVERIFY(store.truthValue("Option1", true));
    QVERIFY(!store.truthValue("Option2", false));
    // Reading alone never creates the file.
    QVERIFY(!QFile::exists(path()));
}

void tst_SettingsStore::conversions_data() {
    // An empty expectation means the text does not convert: a type mismatch.
    QTest::addColumn<QString>("stored");
    // Each of these two columns holds an invalid QVariant when the stored text must not convert to
    // that type.
    QTest::addColumn<QVariant>("whole");
    QTest::addColumn<QVariant>("truth");
    // A default-built QVariant is invalid, which is how the test checks for a mismatch.
    const QVariant mismatch;
    QTest::newRow("True") << "True" << mismatch << QVariant(true);
    QTest::newRow("false, any case") << "false" << mismatch << QVariant(false);
    QTest::newRow("zero") << "0" << QVariant(0) << QVariant(false);
    QTest::newRow("non-zero number") << "-1" << QVariant(-1) << QVariant(true);
    QTest::newRow("85") << "85" << QVariant(85) << QVariant(true);
    QTest::newRow("spaces around") << " 42 " << QVariant(42) << QVariant(true);
    // 84.5 lies halfway between 84 and 85; it rounds to the even one, 84.
    QTest::newRow("real rounds half to even") << "84.5" << QVariant(84) << QVariant(true);
    QTest::newRow("abc") << "abc" << mismatch << mismatch;
    QTest::newRow("empty") << "" << mismatch << mismatch;
}

// Each row stores one text and reads it back both as a whole number and as a truth value.
void tst_SettingsStore::conversions() {
    QFETCH(QString, stored);
    QFETCH(QVariant, whole);
    QFETCH(QVariant, truth);
    SettingsStore store(path());
    // The text is saved as it stands, so the read converts that exact text.
    store.save("Key", stored);
    if (whole.isValid()) {
        // The default is 7, which no row expects, so a wrongly returned default fails the
        // comparison.
        QCOMPARE(store.wholeNumber("Key", 7), whole.toInt());
    } else {
        try {
            store.wholeNumber("Key", 7);
            QFAIL("converted");
        } catch (const Failure& failure) {
            QCOMPARE(failure.number(), FailureNumber::TypeMismatch);
        }
    }
    if (truth.isValid()) {
        // The default passed is the opposite of the expected value, so returning the default
        // instead of converting fails.
        QCOMPARE(store.truthValue("Key", !truth.toBool()), truth.toBool());
    } else {
        // A text that is neither a truth word nor a number must throw instead of giving the
        // default.
        QVERIFY_THROWS_EXCEPTION(Failure, store.truthValue("Key", false));
    }
}

// Two copies of the program share the file: each sees what the other wrote, and a write to
// one key keeps what the other wrote to another.
void tst_SettingsStore::writesReachTheFileAtOnce() {
    // Two stores on one path stand for two copies of the program running together.
    SettingsStore first(path());
    SettingsStore second(path());
    first.save("Text1", "/out/");
    QCOMPARE(second.text("Text1"), QString("/out/"));
    second.save("Text1", "/elsewhere/");
    QCOMPARE(first.text("Text1"), QString("/elsewhere/"));
    second.save("Slider1", 40);
    first.save("Option1", "True");
    // A third store made just for this read also sees the value, so the write reached the file
    // itself.
    QCOMPARE(SettingsStore(path()).text("Slider1"), QString("40"));
    QCOMPARE(second.text("Option1"), QString("True"));
    QCOMPARE(second.text("Text1"), QString("/elsewhere/"));
}

// The file stays what QSettings makes of the same changes, byte for byte, and reads back.
void tst_SettingsStore::writesWhatQSettingsWrites_data() {
    // Each row compares the store's file with the file QSettings writes for the same four values.
    QTest::addColumn<QString>("value");
    QString everyByte;
    // Every code from 1 to 255 as one character each; code 0 is left out here and checked on its
    // own row.
    for (int code = 1; code <= 255; ++code) {
        everyByte += QChar(code);
    }
    QTest::newRow("a path") << "/home/ann/Pictures/";
    QTest::newRow("empty") << "";
    QTest::newRow("blanks around") << "  spaced  ";
    QTest::newRow("list and comment characters") << "a, b; c = d";
    QTest::newRow("quotes and backslashes") << R"(say "hi" \server\share\)";
    QTest::newRow("control characters") << QString("tab\tnew\nline\rbell\a") + QChar(1) + "1f";
    // A zero character directly before digits.
    QTest::newRow("a zero before digits") << QString("x") + QChar(0) + "12";
    QTest::newRow("non-ASCII") << "Ärger ß 日本 😀";
    QTest::newRow("a leading @") << "@Invalid()";
    QTest::newRow("the sample list: every code from 1 to 255") << everyByte;
}

void tst_SettingsStore::writesWhatQSettingsWrites() {
    QFETCH(QString, value);
    const QString theirs = m_dir.filePath("theirs.conf");
    // The comparison file is removed first so QSettings starts from nothing for this row.
    QFile::remove(theirs);
    {
        // QSettings is scoped to this block so its destructor writes the file before the bytes are
        // compared.
        QSettings settings(theirs, QSettings::IniFormat);
        settings.setValue("Ostrevine/Slider1", "85");
        settings.setValue("Ostrevine/Text1", value);
        settings.setValue("Ostrevine/Option1", "True");
        settings.setValue("Ostrevine/LastFolder", value);
    }
    // The same four values are saved through the store, in the same order as the QSettings writes
    // above.
    SettingsStore store(path());
    store.save("Slider1", 85);
    store.save("Text1", value);
    store.saveTruth("Option1", true);
    store.save("LastFolder", value);

    // Byte-for-byte equal files mean the escaping, quoting and encoding of the store match
    // QSettings for this value.
    QCOMPARE(fileBytes(path()), fileBytes(theirs));
    QCOMPARE(asQSettingsReadsIt(path()).value("Ostrevine/Text1"), value);
    // The other way round: the store reads the file written by QSettings and gets the value back.
    QCOMPARE(SettingsStore(theirs).text("Text1", "absent"), value);
}

// Files edited by hand: the store reads each key as QSettings does, and a write changes that
// key alone.
void tst_SettingsStore::handEditedFiles_data() {
    // Each row is a settings file as someone might have typed it.
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("comments, blanks, CRLF") << QByteArray(
        "; my settings\r\n[Ostrevine]\r\n  Text1 = /out/ \r\n;Slider1=1\r\nSlider1=70\r\n");
    QTest::newRow("other sections stay")
        << QByteArray("[General]\nx=1\n\n[Ostrevine]\nText1=/a/\n\n[Other]\nSlider1=5\n");
    QTest::newRow("a key twice: the last counts")
        << QByteArray("[Ostrevine]\nSlider1=10\nText1=/a/\nSlider1=20\n");
    QTest::newRow("the section twice")
        << QByteArray("[Ostrevine]\nText1=/a/\n[Other]\ny=2\n[Ostrevine]\nSlider1=30\n");
    QTest::newRow("lists and quotes")
        << QByteArray("[Ostrevine]\nText1=/a/, /b/ ,\"c, d\"\nExtension=\" jbg \"\n");
    QTest::newRow("a value over two lines")
        << QByteArray("[Ostrevine]\nText1=\"/a\n/b\"\nSlider1=\\\n60\n");
    QTest::newRow("no line break at the end") << QByteArray("[Ostrevine]\nText1=/a/");
    QTest::newRow("no section of ours") << QByteArray("[Other]\nText1=/a/");
    QTest::newRow("a byte order mark") << QByteArray("\xef\xbb\xbf[Ostrevine]\nText1=/a/\n");
}

// What QSettings reads from the file is the reference for what the store must read.
void tst_SettingsStore::handEditedFiles() {
    QFETCH(QByteArray, content);
    writeBytes(path(), content);
    // Read before the store touches the file, so the reference is the hand-edited content.
    QMap<QString, QString> expected = asQSettingsReadsIt(path());
    SettingsStore store(path());
    // Keys that are absent both in QSettings' reading and in the store's give the same "absent"
    // default.
    for (const QString key : {"Text1", "Slider1", "Extension", "Option1"}) {
        QCOMPARE(store.text(key, "absent"), expected.value("Ostrevine/" + key, "absent"));
    }
    // One key is written, and the reference changes in that key alone.
    store.save("Slider1", 42);
    expected.insert("Ostrevine/Slider1", "42");
    // QSettings must read every other key, in every group, exactly as before the write.
    QCOMPARE(asQSettingsReadsIt(path()), expected);
    QCOMPARE(SettingsStore(path()).wholeNumber("Slider1", 1), 42);
}

// Opening a FIFO for reading waits for a writer: the window would never start.
void tst_SettingsStore::notARegularFile_data() {
    // Each row makes a different kind of path that is not a regular file.
    QTest::addColumn<NonFileSetup>("make");
    QTest::newRow("a FIFO") << NonFileSetup([](const QString& path) {
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    });
    // A symbolic link to a device that never runs out of bytes.
    QTest::newRow("a link to a device")
        << NonFileSetup([](const QString& path) { return QFile::link("/dev/zero", path); });
    QTest::newRow("a folder") << NonFileSetup(
        [](const QString& path) { return QDir().mkpath(path); });
}

void tst_SettingsStore::notARegularFile() {
    QFETCH(NonFileSetup, make);
    // The encoded name is taken before the path is made, for the lstat check below.
    const QByteArray name = QFile::encodeName(path());
    QVERIFY(make(path()));
    SettingsStore store(path());
    try {
        // Reading must fail with the stated text, which names the path, instead of blocking or
        // reading the device.
        store.text("Slider1", "85");
        QFAIL("read");
    } catch (const Failure& failure) {
        QCOMPARE(failure.description(), "The settings file " + path() + " cannot be read");
    }
    // Writing must fail too, and must not put a regular file in the path's place.
    QVERIFY_THROWS_EXCEPTION(Failure, store.save("Slider1", 40));
    struct stat status {};
    // lstat looks at the path itself without following a link, so a link that was replaced by a
    // file would show as a regular file here.
    QCOMPARE(::lstat(name.constData(), &status), 0);
    QVERIFY(!S_ISREG(status.st_mode));
    // The link or FIFO is removed by the first call and the folder by the second; each call does
    // nothing for the other kinds.
    QFile::remove(path());
    QDir().rmdir(path());
}

void tst_SettingsStore::unwritableStoreFailsTheStep() {
    // Running as root, permission bits do not stop the write, so another way to block it is
    // needed.
    if (geteuid() == 0) {
        // Root writes through permission bits; a file in place of the folder stops everyone.
        QFile blocker(m_dir.filePath("blocker"));
        // An empty regular file named "blocker" is made in the folder.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The settings path goes through "blocker" as if it were a folder, which no one can create
        // a file under.
        SettingsStore store(m_dir.filePath("blocker/Velmorant.conf"));
        QVERIFY_THROWS_EXCEPTION(Failure, store.save("Text1", "x"));
        return;
    }
    SettingsStore store(path());
    store.save("Text1", "kept");
    // Only the owner may read the file; no one may write it.
    QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner));
    QVERIFY_THROWS_EXCEPTION(Failure, store.save("Text1", "lost"));
    // The failed write leaves the last saved value in place.
    QCOMPARE(store.text("Text1"), QString("kept"));
}

// No file of ours is larger than the limit; a larger one is not parsed (400 MB kept the window
// from appearing for 40 seconds), and a write never makes one. The padding is a comment, sparse.
void tst_SettingsStore::sizeLimit_data() {
    // Each row sets the file size, the key saved, and the text each failure must end with; an
    // empty text means no failure.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("key");  // saved with a value of 10 characters
    QTest::addColumn<QString>("readFailure");
    QTest::addColumn<QString>("writeFailure");
    // The limit comes from the store itself, so the rows follow any change to it.
    const qint64 limit = SettingsStore::kMaxFileSize;
    const QString tooLarge = ": it is larger than any this program writes (16 MiB)";
    // A file exactly at the limit is read, and a write that keeps its size is allowed.
    QTest::newRow("as large as the limit") << limit << "Slider1"
                                           << ""
                                           << "";
    // A file at the limit reads fine, but saving a new key would make it larger, so the write is
    // refused.
    QTest::newRow("a write that would pass the limit") << limit << "Text1"
                                                       << "" << tooLarge;
    QTest::newRow("one byte more") << limit + 1 << "Slider1" << tooLarge << tooLarge;
    // Four hundred shifted left by twenty is 419430400 bytes.
    QTest::newRow("400 MB") << (qint64{400} << 20) << "Slider1" << tooLarge << tooLarge;
}

void tst_SettingsStore::sizeLimit() {
    QFETCH(qint64, size);
    QFETCH(QString, key);
    QFETCH(QString, readFailure);
    QFETCH(QString, writeFailure);
    {
        // The file is written and closed in this block, before the store opens it.
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "Slider1=0000000040" holds a ten-character value, so saving ten characters to Slider1
        // keeps the size the same. The line then opens a comment that the padding extends.
        QVERIFY(file.write("[Ostrevine]\nSlider1=0000000040\n;") > 0);
        // Growing the file past what was written adds zero bytes to the comment; the file system
        // may store them sparsely, so large sizes cost little disk.
        QVERIFY(file.resize(size));
    }
    // The inode number and size of the file. If both are unchanged after a refused write, the file
    // was neither replaced nor changed in length.
    const auto identity = [this] {
        struct stat status {};
        ::stat(QFile::encodeName(path()).constData(), &status);
        return std::pair(status.st_ino, status.st_size);
    };
    // Taken before the store is made, so it is the file as written above.
    const auto before = identity();
    SettingsStore store(path());
    // Gives the description of a thrown Failure, or an empty text when the action completes.
    const auto failureOf = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const Failure& failure) {
            return failure.description();
        }
        return QString();
    };
    // Every failure text begins with the path and then says whether it could not be read or
    // written.
    const QString prefix = "The settings file " + path() + " cannot be ";
    // When the read is allowed it must give 40, from "0000000040".
    QCOMPARE(failureOf([&] { QCOMPARE(store.wholeNumber("Slider1", 85), 40); }),
             readFailure.isEmpty() ? QString() : prefix + "read" + readFailure);
    // Slider1 keeps the file size the same; Text1 is a new key and makes the file larger.
    QCOMPARE(failureOf([&] { store.save(key, "0123456789"); }),
             writeFailure.isEmpty() ? QString() : prefix + "written" + writeFailure);
    // A refused write must leave the same file, at the same size.
    if (!writeFailure.isEmpty()) {
        QVERIFY(identity() == before);
    } else {
        QCOMPARE(SettingsStore(path()).text(key), QString("0123456789"));
    }
    // Each row makes the file again, so the large one is removed here.
    QVERIFY(QFile::remove(path()));
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
