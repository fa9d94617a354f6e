// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

// The job list: one text per entry, the input file's path as the adding action produced it,
// in run order. The entries are the data; the view shows them in one column.
//
// A folder scan appends tens of thousands of entries and yields to the event loop at every
// folder. A view lays out all its rows after each insertion it is told of, so the model tells
// the view about new rows at most every kAnnounceMs: the entries themselves are there at once
// (count, text and membership read them), only the view catches up a moment later.
class JobListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kAnnounceMs = 100;

    explicit JobListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The one column of the report view; the list shows nothing until it is added.
    void addColumn(const QString& title);

    const QStringList& entries() const { return m_entries; }
    void append(const QString& text);
    void setText(int row, const QString& text);
    void removeAt(int row);
    void clear();
    // Tells the view of every entry now; called before anything that reads the view's rows.
    void announce();

private:
    QStringList m_entries;
    int m_announced = 0;
    QString m_columnTitle;
    bool m_hasColumn = false;
    QTimer m_announceTimer;
    QElapsedTimer m_sinceAnnounce;
};

// ListView1: a report-style view of the job list with a single selection.
class JobListView : public QTreeView {
    Q_OBJECT
public:
    explicit JobListView(QWidget* parent = nullptr);
    JobListModel* jobs() const { return m_jobs; }

private:
    JobListModel* m_jobs = nullptr;
};

// Positions are 1-based, as the run counts them. Nothing is filtered: appending never looks
// at the entries already there.
namespace JobList {

void Append(JobListView* list, const QString& text);
int Count(const JobListView* list);
// The text at a 1-based position; the empty text when the position does not exist.
QString EntryText(const JobListView* list, int position);

}  // namespace JobList

namespace Main {

// True when an entry's text equals text exactly (case-sensitive, no trimming or normalising).
bool ListContains(const JobListView* list, const QString& text);

}  // namespace Main
