// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/messagedialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Lines wrap at this width, as a message box's do.
constexpr int kTextWidth = 520;
// Room the window manager's frame and a panel may take beyond what the screen reports.
constexpr int kFrameAllowance = 48;
}  // namespace

// Builds a selectable plain-text label inside a scroll area, with a warning picture beside it only
// for MessageIcon::Warning, above a single OK button. No size is set here: showEvent calls
// fitScreen, which measures the text against the owner's screen.
MessageDialog::MessageDialog(QWidget* owner, const QString& text, const QString& caption,
                             MessageIcon icon)
    : QDialog(owner) {
    setWindowTitle(caption);
    m_text = new QLabel(text);
    // Plain text, so that a path or report holding "<" or "&" shows as written and is not read as
    // rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_area = new QScrollArea(this);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    // The label wraps to the area's width (widgetResizable), so only the vertical bar is ever
    // needed.
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setWidget(m_text);
    // The Window role makes the area's background match the dialog around it.
    m_area->setBackgroundRole(QPalette::Window);

    auto* body = new QHBoxLayout;
    if (icon == MessageIcon::Warning) {
        auto* picture = new QLabel(this);
        const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        picture->setPixmap(
            style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side));
        picture->setAlignment(Qt::AlignTop);
        body->addWidget(picture);
    }
    body->addWidget(m_area, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
}

void MessageDialog::showEvent(QShowEvent* event) {
    // Size and position are set before the base class shows the window, and OK then takes the
    // focus.
    fitScreen();
    QDialog::showEvent(event);
    m_ok->setFocus();
}

void MessageDialog::fitScreen() {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    const int scrollBar = m_area->verticalScrollBar()->sizeHint().width();
    // What the dialog needs around the text: margins, the icon, the buttons.
    const QSize around = sizeHint() - m_area->sizeHint();
    // The smallest of the readable width, the label's own width and the screen's room. A short
    // line whose label hint is 200 px stays 200 px wide. With 500 px of room, 60 px around the
    // text and a 16 px bar, the cap is 500 - 60 - 16 - 48 = 376.
    const int textWidth = std::min(
        {kTextWidth, std::max(m_text->minimumSizeHint().width(), m_text->sizeHint().width()),
         available.width() - around.width() - scrollBar - kFrameAllowance});
    // The wrapped height at that width decides whether the text scrolls.
    const int textHeight = m_text->heightForWidth(textWidth);
    const int roomHeight = available.height() - around.height() - kFrameAllowance;
    const bool scrolls = textHeight > roomHeight;
    m_area->setMinimumSize(textWidth + (scrolls ? scrollBar : 0),
                           std::max(1, std::min(textHeight, roomHeight)));
    adjustSize();
    // Centred on the owner, but never past the screen's edges.
    QRect frame(QPoint(), size());
    frame.moveCenter(parentWidget() != nullptr ? parentWidget()->frameGeometry().center()
                                               : available.center());
    // The upper bound is raised to the lower one when the dialog is wider than the room, since
    // std::clamp needs lo <= hi. Such a dialog then starts at the screen's left edge, and the same
    // holds for the top below.
    frame.moveLeft(std::clamp(frame.left(), available.left(),
                              std::max(available.left(), available.right() - frame.width())));
    frame.moveTop(std::clamp(frame.top(), available.top(),
                             std::max(available.top(), available.bottom() - frame.height())));
    move(frame.topLeft());
}
