// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/joblist.h"
#include "tests/support/formfixture.h"

#include <QDir>
#include <QImage>
#include <QRadioButton>
#include <QResource>
#include <QtTest>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Awkward input names through the window's run, output beside each input: each file is
// converted to its own name or reported, never taken for an option or another file.
class tst_RunNames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void names_data();
    void names();

private:
    QTemporaryDir m_root;
    QByteArray m_sample;
};

namespace {

// A folder path below root, made of names of up to 255 bytes, length bytes long.
QByteArray DeepFolder(const QByteArray& root, int length) {
    QByteArray path = root;
    while (path.size() + 1 < length) {
        path += '/' + QByteArray(std::min<qsizetype>(255, length - path.size() - 1), 'd');
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            return {};
        }
    }
    return path;
}

bool WriteRaw(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                    static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

QList<QByteArray> RawListing(const QByteArray& folder) {
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") {
                names << name;
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ExistsRaw(const QByteArray& path) {
    struct stat status {};
    return ::stat(path.constData(), &status) == 0;
}

}  // namespace

void tst_RunNames::initTestCase() {
    if (!QResource(QStringLiteral(":/CUSTOM/101")).isValid()) {
        QSKIP("the converter is not built into this program");
    }
    QFile sample(QFINDTESTDATA("../../samples/grey planes.jbg"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    m_sample = sample.readAll();
}

void tst_RunNames::names_data() {
    QTest::addColumn<QByteArray>("stem");   // the input is stem + ".jbg", the output stem + ".jpg"
    QTest::addColumn<int>("folderLength");  // 0: a short folder
    QTest::addColumn<QString>("reason");    // empty: converted
    QTest::newRow("spaces") << QByteArray("scan 1 of 2") << 0 << "";
    QTest::newRow("double quotes") << QByteArray("say \"cheese\"") << 0 << "";
    QTest::newRow("leading dash, an option's name") << QByteArray("-o") << 0 << "";
    QTest::newRow("leading dash with spaces") << QByteArray("-q 5 -out png") << 0 << "";
    QTest::newRow("newline") << QByteArray("two\nlines") << 0 << "";
    QTest::newRow("shell characters") << QByteArray("$(touch x); `y` & z *") << 0 << "";
    QTest::newRow("non-ASCII UTF-8") << QByteArray(
                                            "Gr\xc3\xbc\xc3\x9f"
                                            "e")
                                     << 0 << "";
    QTest::newRow("255-byte name") << QByteArray(251, 'n') << 0 << "";
    // A name that is not UTF-8 cannot be held as text: the entry names another file, which
    // does not exist, and is reported as such.
    QTest::newRow("not UTF-8") << QByteArray("bad\xff\xfe") << 0 << "the file does not exist";
    // Paths up to the platform's limit of 4096 bytes, the terminating zero included.
    QTest::newRow("path near the limit") << QByteArray("near") << 4000 << "";
    QTest::newRow("output path at the limit") << QByteArray(4095 - 3900 - 5, 'x') << 3900 << "";
}

void tst_RunNames::names() {
    QFETCH(QByteArray, stem);
    QFETCH(int, folderLength);
    QFETCH(QString, reason);
    const QByteArray root = QFile::encodeName(m_root.path()) + '/' + QTest::currentDataTag();
    QVERIFY(::mkdir(root.constData(), 0700) == 0 || errno == EEXIST);
    const QByteArray folder = folderLength == 0 ? root : DeepFolder(root, folderLength);
    QVERIFY(!folder.isEmpty());
    const QByteArray input = folder + '/' + stem + ".jbg";
    const QByteArray output = folder + '/' + stem + ".jpg";
    QVERIFY(folderLength == 0 || folder.size() == folderLength);
    QVERIFY2(input.size() < 4096, QByteArray::number(input.size()).constData());
    QVERIFY(WriteRaw(input, m_sample));

    FormFixture fixture;
    Form1& form = fixture.start();
    form.Option2->click();
    const QString entry = QFile::decodeName(input);
    JobList::Append(form.ListView1, entry);
    QVERIFY(ConvertAll(form));

    const QStringList messages = fixture.dialogs.messageTexts();
    if (reason.isEmpty()) {
        QCOMPARE(messages, QStringList{"Done."});
        QVERIFY(ExistsRaw(output));
        // QImage reads through its own path handling: check from a short relative path.
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QFile::decodeName(folder)));
        const QSize size = QImage(QFile::decodeName(stem + ".jpg")).size();
        QDir::setCurrent(here);
        QCOMPARE(size, QSize(1200, 900));
    } else {
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("Done.\n\n0 converted, 1 not converted:\n1 file: "),
                 qPrintable(messages[0]));
        QCOMPARE(fixture.dialogs.failures(), QStringList{entry + ": " + reason});
        QVERIFY(!ExistsRaw(output));
    }
    // Nothing else appeared: no file named after an option, no shell at work.
    QList<QByteArray> expected = {stem + ".jbg"};
    if (reason.isEmpty()) {
        expected << stem + ".jpg";
    }
    std::sort(expected.begin(), expected.end());
    QCOMPARE(RawListing(folder), expected);
}

QTEST_MAIN(tst_RunNames)
#include "tst_runnames.moc"
