// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/joblist.h"

#include <QAbstractItemModelTester>
#include <QtTest>

class tst_JobList : public QObject {
    Q_OBJECT
private slots:
    void entriesCountAtOnceAndTheViewCatchesUp();
    void editingRowsTheViewHasNotSeenYet();
    void listContainsIsExact();
    void headingCounts_data();
    void headingCounts();
    void removingRunsOfRows_data();
    void removingRunsOfRows();
};

void tst_JobList::entriesCountAtOnceAndTheViewCatchesUp() {
    JobListView list;
    // Every change the model tells its views of must agree with what it then reports.
    QAbstractItemModelTester tester(list.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.jobs()->addColumn("JBIG File(s)");
    for (int i = 1; i <= 500; ++i) {
        JobList::Append(&list, QString("/in/%1.jbg").arg(i));
        QCOMPARE(JobList::Count(&list), i);
        QCOMPARE(JobList::EntryText(&list, i), QString("/in/%1.jbg").arg(i));
    }
    QCOMPARE(JobList::EntryText(&list, 0), QString());
    QCOMPARE(JobList::EntryText(&list, 501), QString());
    // The first append is shown at once; a burst reaches the view within the announce interval.
    QVERIFY(list.model()->rowCount() >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 500, 5 * JobListModel::kAnnounceMs);
    QCOMPARE(list.model()->index(499, 0).data().toString(), QString("/in/500.jbg"));
}

void tst_JobList::editingRowsTheViewHasNotSeenYet() {
    JobListView list;
    QAbstractItemModelTester tester(list.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.jobs()->addColumn("JBIG File(s)");
    for (const char* name : {"a", "b", "c", "d"}) {
        JobList::Append(&list, name);
    }
    list.jobs()->setText(3, "D");
    list.jobs()->removeAt(1);
    QCOMPARE(list.jobs()->entries(), QStringList({"a", "c", "D"}));
    QCOMPARE(list.model()->rowCount(), 3);
    QCOMPARE(list.model()->index(2, 0).data().toString(), QString("D"));
    list.jobs()->clear();
    QCOMPARE(JobList::Count(&list), 0);
    QCOMPARE(list.model()->rowCount(), 0);
    // A burst the view has not been told of yet, then an exchange and a removal inside it.
    for (int i = 0; i < 50; ++i) {
        JobList::Append(&list, QString::number(i));
    }
    list.jobs()->setText(40, "forty");
    list.jobs()->removeAt(45);
    QCOMPARE(list.model()->rowCount(), 49);
    QCOMPARE(list.model()->index(40, 0).data().toString(), QString("forty"));
    JobList::Append(&list, "last");
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 50, 5 * JobListModel::kAnnounceMs);
}

void tst_JobList::headingCounts_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("heading");
    QTest::newRow("empty: the title alone") << 0 << "JBIG File(s)";
    QTest::newRow("one") << 1 << "JBIG File(s): 1";
    QTest::newRow("three digits") << 999 << "JBIG File(s): 999";
    QTest::newRow("thousands grouped") << 2000 << "JBIG File(s): 2 000";
    QTest::newRow("five digits") << 12345 << "JBIG File(s): 12 345";
    QTest::newRow("millions") << 1234567 << "JBIG File(s): 1 234 567";
}

// The heading counts what the list shows, through appends, bursts, removals and clearing.
void tst_JobList::headingCounts() {
    QFETCH(int, count);
    QFETCH(QString, heading);
    QCOMPARE(HeadingWithCount("JBIG File(s)", count), heading);
    if (count > 20000) {
        return;
    }
    JobListView list;
    QSignalSpy changed(list.model(), &QAbstractItemModel::headerDataChanged);
    list.jobs()->addColumn("JBIG File(s)");
    for (int i = 0; i < count + 3; ++i) {
        JobList::Append(&list, QString::number(i));
    }
    list.jobs()->removeEntries({0, 1, 2});
    QCOMPARE(list.model()->headerData(0, Qt::Horizontal).toString(), heading);
    QVERIFY(!changed.isEmpty());
    list.jobs()->clear();
    QCOMPARE(list.model()->headerData(0, Qt::Horizontal).toString(), QString("JBIG File(s)"));
}

void tst_JobList::removingRunsOfRows_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("left");  // the entries left, as letters
    QTest::newRow("one") << QList<int>{2} << "abdefgh";
    QTest::newRow("out of order, with neighbours") << QList<int>{6, 0, 5, 1, 3} << "ceh";
    QTest::newRow("a run at the end") << QList<int>{7, 6, 5} << "abcde";
    QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << "";
    QTest::newRow("none") << QList<int>{} << "abcdefgh";
}

void tst_JobList::removingRunsOfRows() {
    QFETCH(QList<int>, rows);
    QFETCH(QString, left);
    JobListView list;
    QAbstractItemModelTester tester(list.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.jobs()->addColumn("JBIG File(s)");
    for (const QChar letter : QString("abcdefgh")) {
        JobList::Append(&list, letter);
    }
    // A status goes with its entry.
    list.jobs()->setStatus(7, {EntryStatus::State::Converted, "/out/h.jpg"});
    list.jobs()->removeEntries(rows);
    QCOMPARE(list.jobs()->entries().join(""), left);
    QCOMPARE(list.model()->rowCount(), left.size());
    if (left.endsWith('h')) {
        QCOMPARE(list.jobs()->status(static_cast<int>(left.size()) - 1).state,
                 EntryStatus::State::Converted);
    }
}

void tst_JobList::listContainsIsExact() {
    JobListView list;
    QVERIFY(!Main::ListContains(&list, "/in/a.jbg"));
    JobList::Append(&list, "/in/a.jbg");
    JobList::Append(&list, "/in/b.jbg ");
    QVERIFY(Main::ListContains(&list, "/in/a.jbg"));
    QVERIFY(!Main::ListContains(&list, "/IN/A.JBG"));
    QVERIFY(!Main::ListContains(&list, "/in/b.jbg"));
    QVERIFY(!Main::ListContains(&list, "/in//a.jbg"));
}

QTEST_MAIN(tst_JobList)
#include "tst_joblist.moc"
