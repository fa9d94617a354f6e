#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>

#include <functional>

class Form1;

// Removing entries (Delete key, double-click) and reordering them by dragging. Reordering
// exchanges the texts of the dragged entry and the entry under the pointer, one move at a time.
class ListEditing : public QObject {
    Q_OBJECT
public:
    // cursorPos gives the pointer's position on the screen, in pixels.
    ListEditing(Form1& form, std::function<QPoint()> cursorPos);

    // Screen rows above and below which an exchange scrolls the neighbour into view.
    static constexpr int kScrollUpBelowY = 305;
    static constexpr int kScrollDownFromY = 365;

    bool DragArmed = false;
    QPersistentModelIndex DraggedItem;
    QPersistentModelIndex HitItem;

    // Removes the selected entry unless busy or empty; no selection removes nothing.
    void RemoveSelected();
    void ItemClick();
    void MouseDown();
    void MouseMove(const QPoint& position);
    void MouseUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Form1& m_form;
    std::function<QPoint()> m_cursorPos;
};
