// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "core/dialogs.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QScrollArea;

// A message with an OK button that fits its screen whatever the text and the scale: the text
// wraps at a readable width and scrolls when it is taller than the screen leaves room for, so
// that OK stays on screen (Help's text at 200 % on a 1280 x 1024 screen, a long report).
class MessageDialog : public QDialog {
    Q_OBJECT
public:
    MessageDialog(QWidget* owner, const QString& text, const QString& caption,
                  MessageIcon icon = MessageIcon::None);

    QLabel* textLabel() const { return m_text; }
    QScrollArea* textArea() const { return m_area; }
    QPushButton* okButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The size that shows the whole text when the screen allows, else what the screen leaves.
    void fitScreen();

    QLabel* m_text = nullptr;
    QScrollArea* m_area = nullptr;
    QPushButton* m_ok = nullptr;
};
