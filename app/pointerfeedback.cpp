// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/pointerfeedback.h"

#include "app/form1.h"

#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/progressbar.h"

PointerFeedback::PointerFeedback(Form1& form) : QObject(&form), m_form(form) {
    for (QWidget* hover :
         {static_cast<QWidget*>(&form), static_cast<QWidget*>(form.Frame1),
          static_cast<QWidget*>(form.Frame2), static_cast<QWidget*>(form.Frame3),
          static_cast<QWidget*>(form.PushButton1), static_cast<QWidget*>(form.PushButton2),
          static_cast<QWidget*>(form.PushButton3), static_cast<QWidget*>(form.PushButton4),
          static_cast<QWidget*>(form.PushButton6), static_cast<QWidget*>(form.PushButton7),
          static_cast<QWidget*>(form.PushButton9)}) {
        hover->setMouseTracking(true);
        hover->installEventFilter(this);
    }
    // These have no hover feedback: a move over them must not reach the frame behind them.
    for (QWidget* quiet : {static_cast<QWidget*>(form.Slider1), static_cast<QWidget*>(form.Option1),
                           static_cast<QWidget*>(form.Option2), static_cast<QWidget*>(form.Text1),
                           static_cast<QWidget*>(form.ProgressBar1)}) {
        quiet->setAttribute(Qt::WA_NoMousePropagation);
    }
}

bool PointerFeedback::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseMove) {
        return false;
    }
    const bool button = qobject_cast<QPushButton*>(watched) != nullptr;
    if (!m_form.isBusy()) {
        m_form.setPointer(button ? WindowPointer::Hand : WindowPointer::Default);
    }
    // A button ignores a move without a pressed button; it must not reach the window behind.
    return button && static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton;
}
