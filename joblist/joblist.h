// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

// What the last run made of an entry. An entry that changes, or any change of the output
// options, makes it NotDone again.
struct EntryStatus {
    // Skipped: the output was there and kept, as the user chose.
    enum class State { NotDone, Converted, NotConverted, Skipped };
    State state = State::NotDone;
    QString detail;  // the output written, or why not
};

// The job list: one text per entry, the input file's path as the adding action produced it,
// in run order, each with its status. The entries are the data; the view shows them in one
// column, elided in the middle, with the full path and the status as the entry's tooltip.
//
// A folder scan appends tens of thousands of entries. A view lays out all its rows after each
// insertion it is told of, so the model tells the view about new rows at most every kAnnounceMs:
// the entries themselves are there at once (count, text and membership read them), only the view
// catches up a moment later.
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
    // A new text is a new entry: its status goes back to NotDone.
    void setText(int row, const QString& text);
    // Two entries trade places, each with its status.
    void exchange(int rowA, int rowB);
    void removeAt(int row);
    // Removes the entries at rows (any order, each once), a run of neighbours at a time.
    void removeEntries(QList<int> rows);
    void clear();

    EntryStatus status(int row) const { return m_status.value(row); }
    void setStatus(int row, EntryStatus status);
    // Every entry back to NotDone (the options changed).
    void resetStatuses();
    // Tells the view of every entry now; called before anything that reads the view's rows.
    void announce();

private:
    void statusChanged(int first, int last);
    // The heading shows the count: told to the view whenever the rows change.
    void countChanged();

    QStringList m_entries;
    QList<EntryStatus> m_status;  // one per entry
    int m_withStatus = 0;         // entries not NotDone, so that a reset of none costs nothing
    int m_announced = 0;
    QString m_columnTitle;
    bool m_hasColumn = false;
    QTimer m_announceTimer;
    QElapsedTimer m_sinceAnnounce;
};

// The column's heading with the number of entries, thousands grouped: "JBIG File(s): 2 000";
// the title alone when the list is empty.
QString HeadingWithCount(const QString& title, int count);

// ListView1: a report-style view of the job list; Shift and Ctrl extend the selection.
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

// Records a run's outcome for input, taken at a 1-based position: at that position when the
// entry is still there, else at the first entry with that text that has no status yet (the
// list may have been edited during the run). Nothing when the file is no longer listed.
void SetOutcome(JobListView* list, int position, const QString& input, EntryStatus status);

}  // namespace JobList

namespace Main {

// True when an entry's text equals text exactly (case-sensitive, no trimming or normalising).
bool ListContains(const JobListView* list, const QString& text);

}  // namespace Main
