// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/joblist.h"

#include <QHeaderView>

JobListModel::JobListModel(QObject* parent) : QAbstractTableModel(parent) {
    m_announceTimer.setSingleShot(true);
    connect(&m_announceTimer, &QTimer::timeout, this, &JobListModel::announce);
}

int JobListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_announced;
}

int JobListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_hasColumn ? 0 : 1;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_announced || role != Qt::DisplayRole) {
        return {};
    }
    return m_entries.at(index.row());
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole && m_hasColumn) {
        return m_columnTitle;
    }
    return {};
}

Qt::ItemFlags JobListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void JobListModel::addColumn(const QString& title) {
    beginInsertColumns(QModelIndex(), 0, 0);
    m_columnTitle = title;
    m_hasColumn = true;
    endInsertColumns();
}

void JobListModel::append(const QString& text) {
    m_entries.append(text);
    if (m_announceTimer.isActive()) {
        return;
    }
    const qint64 since = m_sinceAnnounce.isValid() ? m_sinceAnnounce.elapsed() : kAnnounceMs;
    if (since >= kAnnounceMs) {
        announce();
    } else {
        m_announceTimer.start(static_cast<int>(kAnnounceMs - since));
    }
}

void JobListModel::announce() {
    m_announceTimer.stop();
    m_sinceAnnounce.start();
    const int count = static_cast<int>(m_entries.size());
    if (m_announced < count) {
        beginInsertRows(QModelIndex(), m_announced, count - 1);
        m_announced = count;
        endInsertRows();
    }
}

void JobListModel::setText(int row, const QString& text) {
    announce();
    m_entries[row] = text;
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

void JobListModel::removeAt(int row) {
    announce();
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.removeAt(row);
    m_announced = static_cast<int>(m_entries.size());
    endRemoveRows();
}

void JobListModel::clear() {
    m_announceTimer.stop();
    beginResetModel();
    m_entries.clear();
    m_announced = 0;
    endResetModel();
}

JobListView::JobListView(QWidget* parent) : QTreeView(parent), m_jobs(new JobListModel(this)) {
    setModel(m_jobs);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
}

namespace JobList {

void Append(JobListView* list, const QString& text) {
    list->jobs()->append(text);
}

int Count(const JobListView* list) {
    return static_cast<int>(list->jobs()->entries().size());
}

QString EntryText(const JobListView* list, int position) {
    return list->jobs()->entries().value(position - 1);
}

}  // namespace JobList

namespace Main {

bool ListContains(const JobListView* list, const QString& text) {
    // Walks the shared entries in place: no copy of the list or of any text per call.
    for (const QString& entry : list->jobs()->entries()) {
        if (entry == text) {
            return true;
        }
    }
    return false;
}

}  // namespace Main
