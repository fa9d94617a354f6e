// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QString>

#include <functional>

class JobListView;

// What the editing rules read from and do to the window around the list.
struct ListEditingHost {
    // The folder that holds drag.ico.
    QString programFolder;
    // True while the window shows the hourglass: removing is refused then.
    std::function<bool()> isBusy;
    // Sets the window's default pointer (the hover reset of a move over the list).
    std::function<void()> hoverReset;
    // The pointer's position on the screen, in pixels.
    std::function<QPoint()> cursorPos;
};

// Removing entries (Delete key: all selected; double-click: the one under the pointer) and
// reordering them by dragging. Reordering exchanges the texts of the dragged entry and the entry
// under the pointer, one move at a time.
class ListEditing : public QObject {
    Q_OBJECT
public:
    // Parented to list, whose key and mouse events it handles.
    ListEditing(JobListView* list, ListEditingHost host);

    // Screen rows above and below which an exchange scrolls the neighbour into view.
    static constexpr int kScrollUpBelowY = 305;
    static constexpr int kScrollDownFromY = 365;

    bool DragArmed = false;
    QPersistentModelIndex DraggedItem;
    QPersistentModelIndex HitItem;

    // Removes every selected entry unless busy or empty; no selection removes nothing.
    void RemoveSelected();
    void ItemClick();
    void MouseDown();
    void MouseMove(const QPoint& position);
    void MouseUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    JobListView* m_list = nullptr;
    ListEditingHost m_host;
};
