// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/progressbar.h"
#include "convert/deploy.h"
#include "joblist/joblist.h"
#include "tests/support/files.h"
#include "tests/support/formfixture.h"
#include "tests/support/privileges.h"
#include "tests/support/runfixture.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QResource>
#include <QtTest>

#include <csignal>
#include <functional>

#include <sys/mount.h>

// Makes TEMP unusable at a path; false when that cannot be done here.
using TempSetup = std::function<bool(const QString& temp)>;
Q_DECLARE_METATYPE(TempSetup)

// Faults during a run of the real window: each must end in a clear closing message or error
// report, leave no partial JPEG, and leave the window ready for the next run.
class tst_RunFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outputFolderUnwritable_data();
    void outputFolderUnwritable();
    void inputRemovedAfterAdding();
    void converterKilledMidFile();
    void tempUnusable_data();
    void tempUnusable();
    void plantedToolNamesAreLeftAlone();

private:
    Form1& start();
    QString sample(const QString& name) const { return m_in.filePath(name); }
    QStringList listing(const QString& folder) const;
    // Runs the list and returns the messages shown.
    QStringList run(Form1& form);
    void expectReadyForTheNextRun(Form1& form);
    std::unique_ptr<FormFixture> m_fixture;
    QTemporaryDir m_in;
    QTemporaryDir m_out;
    // File systems mounted here are private to this test process and go when it ends.
    bool m_canMount = false;
};

void tst_RunFaults::initTestCase() {
    if (QResource(QStringLiteral(":/CUSTOM/101")).isValid() == false) {
        QSKIP("the converter is not built into this program");
    }
    m_canMount = OwnMountNamespace();
}

void tst_RunFaults::init() {
    m_fixture = std::make_unique<FormFixture>();
    for (const QTemporaryDir* dir : {&m_in, &m_out}) {
        QDir(dir->path()).removeRecursively();
        QVERIFY(QDir().mkpath(dir->path()));
    }
    QVERIFY(QFile::copy(QFINDTESTDATA("../../samples/fax page.jbg"), sample("fax page.jbg")));
    QVERIFY(QFile::copy(QFINDTESTDATA("../../samples/grey planes.jbg"), sample("grey.jbg")));
}

void tst_RunFaults::cleanup() {
    ::umount2(QFile::encodeName(m_out.path()).constData(), MNT_DETACH);
    QCOMPARE(RunToolFolders(), QStringList());
}

Form1& tst_RunFaults::start() {
    Form1& form = m_fixture->start();
    form.Text1->setText(m_out.path() + "/");
    return form;
}

QStringList tst_RunFaults::listing(const QString& folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QStringList tst_RunFaults::run(Form1& form) {
    m_fixture->dialogs.clear();
    if (!ConvertAll(form)) {
        QTest::qFail("the run did not end", __FILE__, __LINE__);
    }
    return m_fixture->dialogs.messageTexts();
}

void tst_RunFaults::expectReadyForTheNextRun(Form1& form) {
    QVERIFY(!form.isRunning());
    QCOMPARE(form.pointer(), WindowPointer::Default);
    for (const QString& name : listing(m_out.path())) {
        QVERIFY(QFile::remove(m_out.filePath(name)));
    }
    QCOMPARE(run(form), QStringList{"Done."});
    QCOMPARE(listing(m_out.path()), QStringList({"fax page.jpg", "grey.jpg"}));
    QCOMPARE(QImage(m_out.filePath("fax page.jpg")).size(), QSize(1728, 2376));
}

void tst_RunFaults::outputFolderUnwritable_data() {
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only file system")
        << QByteArray("ro") << "the folder is on a read-only disk";
    // Room for the small grey page, not for the fax page.
    QTest::newRow("disk full") << QByteArray("size=64k") << "the disk is full";
}

void tst_RunFaults::outputFolderUnwritable() {
    QFETCH(QByteArray, options);
    QFETCH(QString, reason);
    if (!m_canMount) {
        QSKIP("this process may not mount file systems");
    }
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.jbg"));
    const QByteArray out = QFile::encodeName(m_out.path());
    QCOMPARE(::mount("tmpfs", out.constData(), "tmpfs", options == "ro" ? MS_RDONLY : 0,
                     options == "ro" ? nullptr : options.constData()),
             0);
    const auto notWritten = [&](const QString& name) {
        return sample(name + ".jbg") + ": cannot write the output file " + m_out.filePath(name) +
               ".jpg: " + reason;
    };
    const QStringList messages = run(form);
    QCOMPARE(messages.size(), 1);
    if (options == "ro") {
        QVERIFY2(messages[0].startsWith("Done.\n\n0 converted, 2 not converted:\n"),
                 qPrintable(messages[0]));
        QCOMPARE(m_fixture->dialogs.failures(),
                 QStringList({notWritten("fax page"), notWritten("grey")}));
    } else {
        // The converter adds its figures ("the disk is full (the page reached 0.1 MB, ...)"),
        // and the closing message shortens the longer reason in the middle.
        QVERIFY2(messages[0].startsWith("Done.\n\n1 converted, 1 not converted:\n1 file: "
                                        "cannot write the output file ") &&
                     messages[0].contains(": " + reason + " ("),
                 qPrintable(messages[0]));
        const QStringList failures = m_fixture->dialogs.failures();
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith(notWritten("fax page") + " ("), qPrintable(failures[0]));
    }
    // Whatever could not be written left nothing behind.
    QVERIFY(!listing(m_out.path()).contains("fax page.jpg"));
    QCOMPARE(listing(m_out.path()).size(), options == "ro" ? 0 : 1);
    QCOMPARE(::umount2(out.constData(), 0), 0);
    expectReadyForTheNextRun(form);
}

void tst_RunFaults::inputRemovedAfterAdding() {
    // One file at a time, so that the second has not started when the first ends.
    m_fixture->store().save("Jobs", "1");
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.jbg"));
    QVERIFY(QFile::copy(sample("grey.jbg"), sample("grey.keep")));
    // The second file goes while the first converts.
    QObject context;
    connect(
        form.ProgressBar1, &ProgressBar::valueSet, &context,
        [&] { QFile::remove(sample("grey.jbg")); }, Qt::SingleShotConnection);
    QCOMPARE(
        run(form),
        QStringList{"Done.\n\n1 converted, 1 not converted:\n1 file: the file does not exist"});
    QCOMPARE(m_fixture->dialogs.failures(),
             QStringList{sample("grey.jbg") + ": the file does not exist"});
    QCOMPARE(listing(m_out.path()), QStringList{"fax page.jpg"});
    QVERIFY(QFile::rename(sample("grey.keep"), sample("grey.jbg")));
    expectReadyForTheNextRun(form);
}

void tst_RunFaults::converterKilledMidFile() {
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.jbg"));
    // The first converter seen running is killed; the run goes on with the other file.
    pid_t killed = 0;
    QTimer killer;
    killer.setInterval(1);
    connect(&killer, &QTimer::timeout, this, [&] {
        for (const pid_t pid : ChildProcesses()) {
            if (killed == 0 && ::kill(pid, SIGKILL) == 0) {
                killed = pid;
            }
        }
    });
    killer.start();
    const QStringList messages = run(form);
    killer.stop();
    QVERIFY(killed != 0);
    // Whichever file's converter was killed is named, and only its output is missing.
    QCOMPARE(messages, QStringList{"Done.\n\n1 converted, 1 not converted:\n1 file: the "
                                   "converter stopped unexpectedly"});
    const QStringList failures = m_fixture->dialogs.failures();
    QCOMPARE(failures.size(), 1);
    const QString victim = failures[0].section(": ", 0, 0);
    QCOMPARE(failures[0], victim + ": the converter stopped unexpectedly");
    QVERIFY2(victim == sample("fax page.jbg") || victim == sample("grey.jbg"), qPrintable(victim));
    // The other file was written; the victim's JPEG is absent, or whole when the converter
    // was killed after putting it in place.
    const bool greyKilled = victim == sample("grey.jbg");
    const QString other = greyKilled ? "fax page.jpg" : "grey.jpg";
    const QString own = greyKilled ? "grey.jpg" : "fax page.jpg";
    const QStringList written = listing(m_out.path());
    QVERIFY(written.contains(other));
    QVERIFY(written.size() == 1 || (written.size() == 2 && written.contains(own)));
    if (written.contains(own)) {
        QCOMPARE(QImage(m_out.filePath(own)).size(),
                 greyKilled ? QSize(1200, 900) : QSize(1728, 2376));
    }
    expectReadyForTheNextRun(form);
}

void tst_RunFaults::tempUnusable_data() {
    // Each row makes TEMP unusable at the path it is given; false when it cannot here.
    QTest::addColumn<TempSetup>("makeUnusable");
    QTest::newRow("TEMP names a file") << TempSetup([](const QString& temp) {
        QFile file(temp);
        return file.open(QIODevice::WriteOnly);
    });
    QTest::newRow("TEMP on a read-only file system") << TempSetup([](const QString& temp) {
        return OwnMountNamespace() && QDir().mkpath(temp) &&
               ::mount("tmpfs", QFile::encodeName(temp).constData(), "tmpfs", MS_RDONLY, nullptr) ==
                   0;
    });
}

void tst_RunFaults::tempUnusable() {
    QFETCH(TempSetup, makeUnusable);
    const QByteArray savedTemp = qgetenv("TEMP");
    QTemporaryDir place;
    const QString temp = place.filePath("temp");
    if (!makeUnusable(temp)) {
        QSKIP("this process may not mount file systems");
    }
    qputenv("TEMP", QFile::encodeName(temp));
    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.jbg"));
    const QStringList messages = run(form);
    qputenv("TEMP", savedTemp);
    ::umount2(QFile::encodeName(temp).constData(), MNT_DETACH);
    // Error reports say which steps failed (placing the converter, its plug-in folder and
    // plug-in, removing them), then the closing message names each file; no converter ran.
    QCOMPARE(messages.size(), 5);
    const QList<int> lines = {114, 120, 122, 156};
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(messages[i].contains(QString("\nin Ostrevine2021/08/31.Form1.PushButton2_Click "
                                              "at line %1")
                                          .arg(lines[i])),
                 qPrintable(messages[i]));
    }
    QCOMPARE(messages[4], QString("Done.\n\n0 converted, 2 not converted:\n2 files: the converter "
                                  "could not be put in place"));
    QCOMPARE(m_fixture->dialogs.failures(),
             QStringList({sample("fax page.jbg") + ": the converter could not be put in place",
                          sample("grey.jbg") + ": the converter could not be put in place"}));
    QCOMPARE(listing(m_out.path()), QStringList());
    expectReadyForTheNextRun(form);
}

// Anyone may create names in a shared TEMP such as /tmp before a run: a different converter,
// a PlugIns folder of their own or a file in its place. None is used, none blocks the run.
void tst_RunFaults::plantedToolNamesAreLeftAlone() {
    const QString temp = qEnvironmentVariable("TEMP");
    const QByteArray script("#!/bin/sh\necho planted >&2\nexit 0\n");
    writeFile(temp + "/nconvert.exe", script, 0777);
    QVERIFY(QDir().mkpath(temp + "/PlugIns"));
    QCOMPARE(::chmod(QFile::encodeName(temp + "/PlugIns").constData(), 0777), 0);
    writeFile(temp + "/PlugIns/Xjbig.dll", "not a library", 0666);
    writeFile(temp + "/plugins", "a file where a folder might go");
    const QStringList before = listing(temp);

    Form1& form = start();
    JobList::Append(form.ListView1, sample("fax page.jbg"));
    JobList::Append(form.ListView1, sample("grey.jbg"));
    QCOMPARE(run(form), QStringList{"Done."});
    QCOMPARE(listing(m_out.path()), QStringList({"fax page.jpg", "grey.jpg"}));
    QCOMPARE(QImage(m_out.filePath("fax page.jpg")).size(), QSize(1728, 2376));
    QCOMPARE(listing(temp), before);
    QCOMPARE(contentOf(temp + "/nconvert.exe"), script);
    QCOMPARE(contentOf(temp + "/PlugIns/Xjbig.dll"), QByteArray("not a library"));
    for (const char* name : {"/nconvert.exe", "/PlugIns/Xjbig.dll", "/plugins", "/PlugIns"}) {
        QVERIFY(QFile::remove(temp + name) || QDir().rmdir(temp + name));
    }
}

QTEST_MAIN(tst_RunFaults)
#include "tst_runfaults.moc"
