// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/settingsstore.h"
#include "joblist/scramble.h"

#include <QtTest>

class tst_Scramble : public QObject {
    Q_OBJECT
private slots:
    void knownCodes_data();
    void knownCodes();
    void everyByteRoundTrips();
    void longTextsRoundTrip();
    void nonAsciiPathSurvivesTheSettingsFile();
};

// Each row gives a plain text, a key and the expected codes. The two wrap rows expect 200 + 100 =
// 300 to give 45 and 255 + 1 = 256 to give 1, both 255 less, so expected codes stay within 1 to
// 255 and never reach zero.
void tst_Scramble::knownCodes_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("scrambled");  // codes of the scrambled characters
    // An empty text must scramble to an empty result whatever the key.
    QTest::newRow("empty") << QByteArray() << QByteArray("quillmar") << QByteArray();
    QTest::newRow("200 + 100 wraps to 45")
        << QByteArray("\xc8") << QByteArray("d") << QByteArray("\x2d");
    // 'a' (97) + 'q' (113) = 210; the ninth character uses the key's first again.
    QTest::newRow("ninth uses the first key character")
        << QByteArray("aaaaaaaaa") << QByteArray("quillmar")
        << QByteArray("\xd2\xd6\xca\xcd\xcd\xce\xc2\xd3\xd2");
    QTest::newRow("255 + 1 wraps to 1")
        << QByteArray("\xff") << QByteArray("\x01") << QByteArray("\x01");
}

void tst_Scramble::knownCodes() {
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, scrambled);
    // Both directions use the same row, so unscrambling the expected codes must give back the
    // plain text exactly.
    QCOMPARE(ScrambleBytes(plain, key), scrambled);
    QCOMPARE(UnscrambleBytes(scrambled, key), plain);
}

void tst_Scramble::everyByteRoundTrips() {
    // Every code 1 to 255 under every key position.
    QByteArray all;
    // The loop starts at 1, so zero is never an input.
    for (int code = 1; code <= 255; ++code) {
        all.append(static_cast<char>(code));
    }
    const QByteArray scrambled = ScrambleBytes(all, kSnapshotKey);
    QCOMPARE(scrambled.size(), all.size());
    // A scrambled zero would be the one code outside the wrap range the rows expect.
    QVERIFY(!scrambled.contains('\0'));
    QCOMPARE(UnscrambleBytes(scrambled, kSnapshotKey), all);
    // And as texts: every character survives, stored one byte a character.
    const QString text = QString::fromLatin1(all);
    QCOMPARE(UnscrambleText(ScrambleText(text, kSnapshotKey), kSnapshotKey), text);
}

void tst_Scramble::longTextsRoundTrip() {
    // Past the 32 767 characters that a 16-bit counter would allow.
    QString paths;
    for (int i = 0; i < 2000; ++i) {
        paths += QString("/opt/ostrevine/Samples/sample-%1.jbg|").arg(i);
    }
    // Each entry is 36 to 39 characters ("/opt/ostrevine/Samples/sample-0.jbg|" is 36), so 2000 of
    // them give at least 72 000.
    QVERIFY(paths.size() > 40000);
    QCOMPARE(UnscrambleText(ScrambleText(paths, kSnapshotKey), kSnapshotKey), paths);
}

// The value is written through one SettingsStore and read through a fresh one on the same file, so
// it must survive the file on disk. The text mixes accented letters, characters above code 255,
// blanks and a separator.
void tst_Scramble::nonAsciiPathSurvivesTheSettingsFile() {
    QTemporaryDir dir;
    const SettingsStore store(dir.filePath("Velmorant.conf"));
    const QString plain = QString::fromUtf8("/home/zoë/Échantillons/日本 scan.jbg|/tmp/a b.jb2");
    store.save("Snapshot", ScrambleText(plain, kSnapshotKey));
    const SettingsStore reread(dir.filePath("Velmorant.conf"));
    QCOMPARE(UnscrambleText(reread.text("Snapshot"), kSnapshotKey), plain);
}

QTEST_GUILESS_MAIN(tst_Scramble)
#include "tst_scramble.moc"
