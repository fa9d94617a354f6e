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
