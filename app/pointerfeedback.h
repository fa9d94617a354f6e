// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QObject>

class Form1;

// Hover feedback: a hand over the push buttons, the default pointer over the window, the frames
// and the list. Nothing replaces the hourglass while the window is busy.
class PointerFeedback : public QObject {
    Q_OBJECT
public:
    explicit PointerFeedback(Form1& form);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Form1& m_form;
};
