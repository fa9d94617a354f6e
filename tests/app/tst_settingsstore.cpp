// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/failure.h"
#include "core/settingsstore.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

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

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath("Velmorant.conf"); }
};

void tst_SettingsStore::init() {
    QFile::remove(path());
}

void tst_SettingsStore::storedTextForms() {
    SettingsStore store(path());
    store.save("Slider1", 85);
    store.saveTruth("Option1", true);
    store.saveTruth("Option2", false);
    store.save("Text1", QString());
    store.save("Text1b", "/tmp/a, b/c d/");

    QFile file(path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(content.startsWith("[Ostrevine]"), content.constData());
    QVERIFY(content.contains("Slider1=85"));
    QVERIFY(content.contains("Option1=True"));
    QVERIFY(content.contains("Option2=False"));

    QCOMPARE(store.text("Text1", "default"), QString());
    QCOMPARE(store.text("Text1b"), QString("/tmp/a, b/c d/"));
    QCOMPARE(store.wholeNumber("Slider1", 1), 85);
    QVERIFY(store.truthValue("Option1", false));
    QVERIFY(!store.truthValue("Option2", true));
}

void tst_SettingsStore::absentKeysGiveTheDefault() {
    SettingsStore store(path());
    QCOMPARE(store.text("Extension", "jbg"), QString("jbg"));
    QCOMPARE(store.wholeNumber("Slider1", 85), 85);
    QVERIFY(store.truthValue("Option1", true));
    QVERIFY(!store.truthValue("Option2", false));
    QVERIFY(!QFile::exists(path()));
}

void tst_SettingsStore::conversions_data() {
    // An empty expectation means the text does not convert: a type mismatch.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QVariant>("whole");
    QTest::addColumn<QVariant>("truth");
    const QVariant mismatch;
    QTest::newRow("True") << "True" << mismatch << QVariant(true);
    QTest::newRow("false, any case") << "false" << mismatch << QVariant(false);
    QTest::newRow("zero") << "0" << QVariant(0) << QVariant(false);
    QTest::newRow("non-zero number") << "-1" << QVariant(-1) << QVariant(true);
    QTest::newRow("85") << "85" << QVariant(85) << QVariant(true);
    QTest::newRow("spaces around") << " 42 " << QVariant(42) << QVariant(true);
    QTest::newRow("real rounds half to even") << "84.5" << QVariant(84) << QVariant(true);
    QTest::newRow("abc") << "abc" << mismatch << mismatch;
    QTest::newRow("empty") << "" << mismatch << mismatch;
}

void tst_SettingsStore::conversions() {
    QFETCH(QString, stored);
    QFETCH(QVariant, whole);
    QFETCH(QVariant, truth);
    SettingsStore store(path());
    store.save("Key", stored);
    if (whole.isValid()) {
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
        QCOMPARE(store.truthValue("Key", !truth.toBool()), truth.toBool());
    } else {
        QVERIFY_THROWS_EXCEPTION(Failure, store.truthValue("Key", false));
    }
}

void tst_SettingsStore::writesReachTheFileAtOnce() {
    SettingsStore first(path());
    SettingsStore second(path());
    first.save("Text1", "/out/");
    QCOMPARE(second.text("Text1"), QString("/out/"));
    second.save("Text1", "/elsewhere/");
    QCOMPARE(first.text("Text1"), QString("/elsewhere/"));
}

void tst_SettingsStore::unwritableStoreFailsTheStep() {
    if (geteuid() == 0) {
        // Root writes through permission bits; a file in place of the folder stops everyone.
        QFile blocker(m_dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsStore store(m_dir.filePath("blocker/Velmorant.conf"));
        QVERIFY_THROWS_EXCEPTION(Failure, store.save("Text1", "x"));
        return;
    }
    SettingsStore store(path());
    store.save("Text1", "kept");
    QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner));
    QVERIFY_THROWS_EXCEPTION(Failure, store.save("Text1", "lost"));
    QCOMPARE(store.text("Text1"), QString("kept"));
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
