// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/joblist.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <functional>

namespace {

// One size for the drawn pixmaps and for the view's icon size, so the icons are shown at the size
// they are drawn.
constexpr int kIconSize = 16;

// A filled disc with a white mark: readable on light and dark rows, and told apart by shape,
// not only by colour.
QIcon statusIcon(EntryStatus::State state) {
    using State = EntryStatus::State;
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    // NotDone keeps a fully transparent pixmap of the same size, so each row still has a 16-pixel
    // icon.
    if (state != State::NotDone) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QColor fill = state == State::Converted ? QColor(0x1b, 0x7f, 0x3b)
                            : state == State::Skipped ? QColor(0x1f, 0x5f, 0xa8)
                                                      : QColor(0xc6, 0x28, 0x28);
        painter.setBrush(fill);
        // The disc is inset one pixel on each side (14 by 14 from 1,1), so its antialiased edge
        // stays inside the 16-pixel pixmap.
        painter.drawEllipse(QRectF(1, 1, kIconSize - 2, kIconSize - 2));
        painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        if (state == State::Converted) {
            QPainterPath tick;
            tick.moveTo(4.5, 8.5);
            tick.lineTo(7, 11);
            tick.lineTo(11.5, 5.5);
            painter.drawPath(tick);
        } else if (state == State::Skipped) {
            // A bar: kept as it was, neither done nor failed.
            painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
        } else {
            // The last branch is NotConverted, NotDone having been excluded above: a cross of two
            // diagonals.
            painter.drawLine(QPointF(5, 5), QPointF(11, 11));
            painter.drawLine(QPointF(11, 5), QPointF(5, 11));
        }
    }
    return QIcon(pixmap);
}

// The four icons are built once and returned by reference, so every row of one state shares the
// same QIcon; NotDone, and any value outside the enum, falls through to the blank icon.
const QIcon& iconFor(EntryStatus::State state) {
    // Made on first use: a pixmap needs the application to exist.
    static const QIcon notDone = statusIcon(EntryStatus::State::NotDone);
    static const QIcon converted = statusIcon(EntryStatus::State::Converted);
    static const QIcon skipped = statusIcon(EntryStatus::State::Skipped);
    static const QIcon notConverted = statusIcon(EntryStatus::State::NotConverted);
    switch (state) {
        case EntryStatus::State::Converted:
            return converted;
        case EntryStatus::State::Skipped:
            return skipped;
        case EntryStatus::State::NotConverted:
            return notConverted;
        case EntryStatus::State::NotDone:
            break;
    }
    return notDone;
}

QString statusText(const EntryStatus& status) {
    switch (status.state) {
        case EntryStatus::State::Converted:
            return QStringLiteral("Converted: ") + status.detail;
        case EntryStatus::State::Skipped:
            return QStringLiteral("Skipped: the output exists and was kept");
        case EntryStatus::State::NotConverted:
            return QStringLiteral("Not converted: ") + status.detail;
        case EntryStatus::State::NotDone:
            break;
    }
    return QStringLiteral("Not converted yet");
}

}  // namespace

JobListModel::JobListModel(QObject* parent) : QAbstractTableModel(parent) {
    m_announceTimer.setSingleShot(true);
    connect(&m_announceTimer, &QTimer::timeout, this, &JobListModel::announce);
}

int JobListModel::rowCount(const QModelIndex& parent) const {
    // The view sees only the announced rows, not m_entries.size(): entries appended since the last
    // announce() exist but have no row yet.
    return parent.isValid() ? 0 : m_announced;
}

int JobListModel::columnCount(const QModelIndex& parent) const {
    // Zero columns until addColumn(), so the view shows nothing before then.
    return parent.isValid() || !m_hasColumn ? 0 : 1;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
    // Rows past m_announced answer nothing, matching rowCount().
    if (!index.isValid() || index.row() >= m_announced) {
        return {};
    }
    const int row = index.row();
    switch (role) {
        case Qt::DisplayRole:
            return m_entries.at(row);
        case Qt::ToolTipRole:
            // The full path, whatever the column shows, and what became of it.
            return m_entries.at(row) + QLatin1Char('\n') + statusText(m_status.at(row));
        case Qt::DecorationRole:
            return iconFor(m_status.at(row).state);
        case Qt::AccessibleDescriptionRole:
            return statusText(m_status.at(row));
        default:
            return {};
    }
}

QString HeadingWithCount(const QString& title, int count) {
    if (count <= 0) {
        return title;
    }
    QString digits = QString::number(count);
    // Spaces go in from the right so earlier positions do not move: 1234567 gets a space at 4
    // ("1234 567"), then at 1 ("1 234 567"); 123 starts at 0 and gets none.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, QLatin1Char(' '));
    }
    return title + QStringLiteral(": ") + digits;
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole && m_hasColumn) {
        // The rows the view shows, so that the heading and the list agree.
        return HeadingWithCount(m_columnTitle, m_announced);
    }
    return {};
}

void JobListModel::countChanged() {
    if (m_hasColumn) {
        emit headerDataChanged(Qt::Horizontal, 0, 0);
    }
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

// The first append ever finds the clock invalid and announces at once; an append 30 ms after the
// last announce starts the timer for 70 ms, and appends while it runs only store.
void JobListModel::append(const QString& text) {
    m_entries.append(text);
    m_status.append(EntryStatus());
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
    // The clock restarts even when no row is new, so the next append waits a full kAnnounceMs.
    m_sinceAnnounce.start();
    const int count = static_cast<int>(m_entries.size());
    if (m_announced < count) {
        // All unannounced entries go to the view as one insertion, however many appends made them.
        beginInsertRows(QModelIndex(), m_announced, count - 1);
        m_announced = count;
        endInsertRows();
        countChanged();
    }
}

void JobListModel::setText(int row, const QString& text) {
    // Announcing first makes the view's rows match the entries before row is changed and reported.
    announce();
    m_entries[row] = text;
    if (m_status.at(row).state != EntryStatus::State::NotDone) {
        // m_withStatus counts entries not NotDone; this and the other status changes keep it so.
        --m_withStatus;
    }
    m_status[row] = EntryStatus();
    statusChanged(row, row);
}

void JobListModel::exchange(int rowA, int rowB) {
    announce();
    m_entries.swapItemsAt(rowA, rowB);
    m_status.swapItemsAt(rowA, rowB);
    statusChanged(rowA, rowA);
    statusChanged(rowB, rowB);
}

void JobListModel::removeAt(int row) {
    removeEntries({row});
}

// Example: rows {3, 7, 4, 8, 2} sort to 8, 7, 4, 3, 2 and are removed as two runs, 7 to 8 and then
// 2 to 4, one beginRemoveRows each.
void JobListModel::removeEntries(QList<int> rows) {
    // With every entry announced, setting m_announced to the entry count after each run keeps it
    // equal to what the view has.
    announce();
    // From the last row up, so that the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (qsizetype i = 0; i < rows.size();) {
        const int last = rows.at(i);
        int first = last;
        for (++i; i < rows.size() && rows.at(i) == first - 1; ++i) {
            first = rows.at(i);
        }
        beginRemoveRows(QModelIndex(), first, last);
        for (int row = first; row <= last; ++row) {
            if (m_status.at(row).state != EntryStatus::State::NotDone) {
                --m_withStatus;
            }
        }
        m_entries.remove(first, last - first + 1);
        m_status.remove(first, last - first + 1);
        m_announced = static_cast<int>(m_entries.size());
        endRemoveRows();
    }
    countChanged();
}

void JobListModel::clear() {
    // A pending announce is dropped; the reset tells the view of the empty list at once.
    m_announceTimer.stop();
    beginResetModel();
    m_entries.clear();
    m_status.clear();
    m_withStatus = 0;
    m_announced = 0;
    endResetModel();
    countChanged();
}

void JobListModel::setStatus(int row, EntryStatus status) {
    const bool had = m_status.at(row).state != EntryStatus::State::NotDone;
    const bool has = status.state != EntryStatus::State::NotDone;
    // Changes m_withStatus by -1, 0 or +1: for example, NotDone to Converted adds one, Converted
    // to Skipped adds nothing.
    m_withStatus += static_cast<int>(has) - static_cast<int>(had);
    m_status[row] = std::move(status);
    statusChanged(row, row);
}

void JobListModel::resetStatuses() {
    // With no entry holding a status there is nothing to clear or report, whatever the list's
    // length.
    if (m_withStatus == 0) {
        return;
    }
    for (EntryStatus& status : m_status) {
        status = EntryStatus();
    }
    m_withStatus = 0;
    if (!m_status.isEmpty()) {
        statusChanged(0, static_cast<int>(m_status.size()) - 1);
    }
}

void JobListModel::statusChanged(int first, int last) {
    // Rows the view has not been told of yet show their state when they are announced.
    last = std::min(last, m_announced - 1);
    // Without the column there is no index to report.
    if (first <= last && m_hasColumn) {
        emit dataChanged(index(first, 0), index(last, 0));
    }
}

// The model is parented to the view, which deletes it.
JobListView::JobListView(QWidget* parent) : QTreeView(parent), m_jobs(new JobListModel(this)) {
    setModel(m_jobs);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    // Two files of one deep folder differ at the end of their paths: keep both ends in view.
    setTextElideMode(Qt::ElideMiddle);
    setIconSize(QSize(kIconSize, kIconSize));
}

namespace JobList {

void Append(JobListView* list, const QString& text) {
    list->jobs()->append(text);
}

// Counts every entry, announced or not.
int Count(const JobListView* list) {
    return static_cast<int>(list->jobs()->entries().size());
}

QString EntryText(const JobListView* list, int position) {
    // value() gives the empty text out of range, so position 0 (row -1) or past the end returns
    // it.
    return list->jobs()->entries().value(position - 1);
}

void SetOutcome(JobListView* list, int position, const QString& input, EntryStatus status) {
    JobListModel* jobs = list->jobs();
    const QStringList& entries = jobs->entries();
    int row = position - 1;
    // The range is checked before at(); a position that is stale or out of range falls back to a
    // search by text.
    if (row < 0 || row >= entries.size() || entries.at(row) != input) {
        row = -1;
        for (int i = 0; i < entries.size(); ++i) {
            // Only an entry still NotDone is taken, so with the same path listed twice, the
            // outcome for the second does not overwrite the first's.
            if (entries.at(i) == input && jobs->status(i).state == EntryStatus::State::NotDone) {
                row = i;
                break;
            }
        }
    }
    if (row >= 0) {
        jobs->setStatus(row, std::move(status));
    }
}

}  // namespace JobList

namespace Main {

// Reads every entry, including those not yet announced to the view.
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
