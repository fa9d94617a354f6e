// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/listediting.h"

#include "joblist/joblist.h"

#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>

ListEditing::ListEditing(JobListView* list, ListEditingHost host)
    : QObject(list), m_list(list), m_host(std::move(host)) {
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    list->viewport()->setMouseTracking(true);
    connect(list, &QAbstractItemView::pressed, this, &ListEditing::ItemClick);
}

void ListEditing::RemoveSelected() {
    if (m_host.isBusy() || JobList::Count(m_list) == 0) {
        return;
    }
    QList<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    if (!rows.isEmpty()) {
        m_list->jobs()->removeEntries(rows);
    }
}

void ListEditing::ItemClick() {
    JobListView* list = m_list;
    // Loaded afresh at every click, so a replaced file shows at once; a missing one leaves
    // the standard arrow.
    const QImage image(m_host.programFolder + QStringLiteral("/drag.ico"));
    list->viewport()->setCursor(image.isNull() ? QCursor(Qt::ArrowCursor)
                                               : QCursor(QPixmap::fromImage(image)));
    // Entries never leave the list by dragging; it stays a drop target for files.
    list->setDragEnabled(false);
    // The entry pressed is the current one, whatever else Shift or Ctrl keep selected.
    const QModelIndex current = list->currentIndex();
    DraggedItem = current.isValid() && list->selectionModel()->isRowSelected(current.row())
                      ? QPersistentModelIndex(current)
                      : QPersistentModelIndex();
}

void ListEditing::MouseDown() {
    DragArmed = true;
}

void ListEditing::MouseMove(const QPoint& position) {
    if (!m_host.isBusy()) {
        m_host.hoverReset();
    }
    if (!DragArmed) {
        return;
    }
    JobListView* list = m_list;
    HitItem = list->indexAt(position);
    if (HitItem.isValid() && DraggedItem.isValid()) {
        JobListModel* jobs = list->jobs();
        const int dragged = DraggedItem.row();
        const int hit = HitItem.row();
        if (jobs->entries().at(hit) != jobs->entries().at(dragged)) {
            // The texts trade places, and what the last run made of them goes along.
            jobs->exchange(dragged, hit);
            // Selecting must not scroll by itself: only the thresholds below decide that.
            const bool autoScroll = list->hasAutoScroll();
            list->setAutoScroll(false);
            list->selectionModel()->setCurrentIndex(
                HitItem, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            list->setAutoScroll(autoScroll);
            DraggedItem = HitItem;

            const int screenY = m_host.cursorPos().y();
            const int position1 = hit + 1;
            if (screenY < kScrollUpBelowY && position1 >= 2) {
                list->scrollTo(jobs->index(hit - 1, 0));
            } else if (screenY >= kScrollDownFromY && position1 + 1 <= JobList::Count(list)) {
                list->scrollTo(jobs->index(hit + 1, 0));
            }
        }
    }
    HitItem = QPersistentModelIndex();
}

void ListEditing::MouseUp() {
    DragArmed = false;
    m_list->viewport()->setCursor(Qt::ArrowCursor);
}

bool ListEditing::eventFilter(QObject* watched, QEvent* event) {
    JobListView* list = m_list;
    if (watched == list) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            RemoveSelected();
            return true;
        }
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            MouseDown();
            return false;  // the view selects the entry and reports the item click
        case QEvent::MouseMove:
            MouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
            // While armed the exchange is the whole effect: no rubber-band selection.
            return DragArmed;
        case QEvent::MouseButtonRelease:
            MouseUp();
            return false;
        case QEvent::MouseButtonDblClick: {
            // The entry double-clicked is the selected one, even when no press came first.
            const QModelIndex at =
                list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (at.isValid()) {
                list->selectionModel()->setCurrentIndex(
                    at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            RemoveSelected();
            return true;
        }
        default:
            return false;
    }
}
