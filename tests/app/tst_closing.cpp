// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/form1.h"
#include "convert/deploy.h"
#include "joblist/joblist.h"
#include "tests/support/files.h"
#include "tests/support/formfixture.h"
#include "tests/support/privileges.h"
#include "tests/support/runfixture.h"
#include "tests/support/tree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QResource>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <functional>

// Starts a scan on the window.
using StartScan = std::function<void(Form1&, FakeDialogs&, const QString& folder)>;
Q_DECLARE_METATYPE(StartScan)

// Closing the window ends the program: a scan or a run under way stops within moments, shows
// nothing more, and leaves no converter running, no partial JPEG and no tool behind.
class tst_Closing : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void duringAScan_data();
    void duringAScan();
    void duringARun_data();
    void duringARun();

private:
    // Closes the window the first time when is true, looked at every millisecond; the time
    // from the close to the end of the work goes to m_sinceClose.
    std::unique_ptr<QTimer> closeWhen(Form1& form, std::function<bool()> when);
    QStringList listing(const QString& folder) const;

    std::unique_ptr<FormFixture> m_fx;
    QTemporaryDir m_dir;
    QElapsedTimer m_sinceClose;
};

void tst_Closing::init() {
    m_fx = std::make_unique<FormFixture>();
    m_sinceClose.invalidate();
    RemoveTree(m_dir.filePath("work"));
    QVERIFY(QDir().mkpath(m_dir.filePath("work/out")));
}

void tst_Closing::cleanup() {
    m_fx.reset();
}

std::unique_ptr<QTimer> tst_Closing::closeWhen(Form1& form, std::function<bool()> when) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(1);
    connect(timer.get(), &QTimer::timeout, this, [this, &form, when] {
        if (!m_sinceClose.isValid() && when()) {
            m_sinceClose.start();
            form.close();
        }
    });
    timer->start();
    return timer;
}

QStringList tst_Closing::listing(const QString& folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

void tst_Closing::duringAScan_data() {
    QTest::addColumn<StartScan>("start");
    QTest::newRow("Add All JBIG File(s) In Folder")
        << StartScan([](Form1& form, FakeDialogs& dialogs, const QString& folder) {
               dialogs.inputAnswers = {"jbg"};
               dialogs.folderAnswers = {folder};
               form.PushButton4_Click();
           });
    QTest::newRow("a dropped folder") << StartScan(
        [](Form1& form, FakeDialogs&, const QString& folder) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(folder)});
            QWidget* viewport = form.ListView1->viewport();
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &enter);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &drop);
        });
}

void tst_Closing::duringAScan() {
    QFETCH(StartScan, start);
    // 200 folders of 25 files: the scan on its worker is caught well before the end.
    const QString tree = m_dir.filePath("work/tree");
    QList<QByteArray> entries;
    for (int f = 0; f < 200; ++f) {
        for (int i = 0; i < 25; ++i) {
            entries << QString("f%1/%2.jbg").arg(f).arg(i).toUtf8();
        }
    }
    QVERIFY(QDir().mkpath(tree));
    QVERIFY(MakeTree(tree, entries));
    Form1& form = m_fx->start();
    form.show();
    start(form, m_fx->dialogs, tree);
    m_sinceClose.start();
    form.close();
    QVERIFY(ListWorkDone(form));
    const qint64 stoppedAfter = m_sinceClose.elapsed();

    QVERIFY(!form.isVisible());
    // The scan stopped where it was: nothing of the tree's 5 000 files was added after it.
    QVERIFY2(JobList::Count(form.ListView1) < 5000,
             qPrintable(QString::number(JobList::Count(form.ListView1))));
    QVERIFY(m_fx->dialogs.messages().isEmpty());
    qInfo("the scan ended %lld ms after the window closed", stoppedAfter);
}

void tst_Closing::duringARun_data() {
    QTest::addColumn<QByteArray>("script");  // in place of the converter; empty: the real one
    QTest::newRow("a converter that would run for a minute") << QByteArray("exec sleep 60\n");
    QTest::newRow("the real converter") << QByteArray();
}

void tst_Closing::duringARun() {
    QFETCH(QByteArray, script);
    if (!QResource(QStringLiteral(":/CUSTOM/101")).isValid()) {
        QSKIP("the converter is not built into this program");
    }
    const QString out = m_dir.filePath("work/out");
    const QString pidFile = m_dir.filePath("work/converter.pid");
    if (!script.isEmpty()) {
        m_fx->loadTool = ScriptAsConverter("echo $$ > '" + pidFile.toUtf8() + "'\n" + script);
    }
    Form1& form = m_fx->start();
    form.Text1->setText(out + "/");
    for (int i = 1; i <= 3; ++i) {
        const QString input = m_dir.filePath(QString("work/page %1.jbg").arg(i));
        QVERIFY(QFile::copy(QFINDTESTDATA("../../samples/fax page.jbg"), input));
        JobList::Append(form.ListView1, input);
    }
    form.show();
    m_fx->dialogs.clear();
    // Closed while the first converter is running.
    const auto hook = closeWhen(form, [&] {
        return !ChildProcesses().isEmpty() && (script.isEmpty() || !contentOf(pidFile).isEmpty());
    });
    QVERIFY(ConvertAll(form));
    const qint64 stoppedAfter = m_sinceClose.elapsed();

    QVERIFY(m_sinceClose.isValid());
    QVERIFY(!form.isRunning());
    QVERIFY(m_fx->dialogs.messages().isEmpty());
    QCOMPARE(ChildProcesses(), QList<pid_t>());
    if (!script.isEmpty()) {
        bool number = false;
        const pid_t pid = contentOf(pidFile).trimmed().toInt(&number);
        QVERIFY(number);
        QVERIFY2(::kill(pid, 0) != 0, "the converter still runs");
    }
    // At most the first page, and then whole; nothing partial, no temporary file.
    const QStringList written = listing(out);
    QVERIFY2(written.isEmpty() || written == QStringList{"page 1.jpg"},
             qPrintable(written.join(',')));
    if (!written.isEmpty()) {
        QCOMPARE(QImage(out + "/page 1.jpg").size(), QSize(1728, 2376));
    }
    QCOMPARE(RunToolFolders(), QStringList());
    qInfo("the run ended %lld ms after the window closed", stoppedAfter);
}

QTEST_MAIN(tst_Closing)
#include "tst_closing.moc"
