// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/runreportdialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The text wraps at this width; a longer line than this is already shortened by the run.
constexpr int kTextWidth = 560;
// The height the dialog grows by when the details open; half of it is the details area's smallest
// height.
constexpr int kDetailsHeight = 280;
}  // namespace

RunReportDialog::RunReportDialog(QWidget* owner, const QString& text, const QString& details,
                                 const QString& caption, bool offerFolder)
    : QDialog(owner) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);

    m_text = new QLabel(text, this);
    // Plain text, so run text that looks like markup is shown as it is; the width stays between
    // 280 and 560 pixels.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(kTextWidth);
    m_text->setMinimumWidth(kTextWidth / 2);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_text);

    m_details = new QPlainTextEdit(this);
    m_details->setReadOnly(true);
    // Read-only text is selectable by mouse only unless told: keyboard users copy it too.
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // No wrapping keeps one file per line; long lines scroll sideways.
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details->setPlainText(details);
    m_details->setAccessibleName(QStringLiteral("Details, one line per file"));
    m_details->setMinimumHeight(kDetailsHeight / 2);
    m_details->hide();
    // Stretch 1 gives the details area the height the dialog gains.
    layout->addWidget(m_details, 1);

    auto* buttons = new QHBoxLayout;
    m_detailsButton = new QPushButton(QStringLiteral("Show Details"), this);
    m_detailsButton->setCheckable(true);
    // Not auto-default, so Enter stays with OK, the one default button.
    m_detailsButton->setAutoDefault(false);
    m_detailsButton->setVisible(!details.isEmpty());
    connect(m_detailsButton, &QPushButton::toggled, this, &RunReportDialog::showDetails);
    buttons->addWidget(m_detailsButton);
    buttons->addStretch(1);
    m_openFolder = new QPushButton(QStringLiteral("Open Folder"), this);
    m_openFolder->setAutoDefault(false);
    m_openFolder->setVisible(offerFolder);
    // Ends exec() with 2, apart from Accepted (1) and Rejected (0).
    connect(m_openFolder, &QPushButton::clicked, this, [this] { done(OpenFolder); });
    buttons->addWidget(m_openFolder);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    m_ok->setFocus();
}

void RunReportDialog::showDetails(bool shown) {
    // Setting the check state below emits toggled, which calls back here with the same value; this
    // test ends that call and makes repeated calls harmless.
    if (shown == m_details->isVisible()) {
        return;
    }
    m_detailsButton->setChecked(shown);
    m_detailsButton->setText(shown ? QStringLiteral("Hide Details")
                                   : QStringLiteral("Show Details"));
    const QPoint centre = frameGeometry().center();
    if (shown) {
        // Height read before the details show, so the dialog grows by exactly kDetailsHeight; the
        // width rises to the size hint, which now counts the details' 560-pixel minimum.
        const int collapsed = height();
        m_details->setMinimumWidth(kTextWidth);
        m_details->show();
        resize(std::max(width(), minimumSizeHint().width()), collapsed + kDetailsHeight);
    } else {
        m_details->hide();
        // The minimum width is dropped before adjustSize so the dialog can shrink back to the
        // text's width.
        m_details->setMinimumWidth(0);
        adjustSize();
    }
    // Grows and shrinks about its centre, as far as the screen lets it.
    QRect frame = frameGeometry();
    frame.moveCenter(centre);
    move(frame.topLeft());
    fitScreen();
}

void RunReportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitScreen();
}

void RunReportDialog::fitScreen() {
    // The primary screen stands in when the window has none yet; with no screen at all the size is
    // left alone.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // Room for the window frame, so that the buttons stay on the screen.
    const QSize room = screen->availableGeometry().size() - QSize(40, 80);
    setMaximumSize(room);
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
    // Moved back onto the screen where it sticks out.
    const QRect area = screen->availableGeometry();
    QRect frame = frameGeometry();
    // The max keeps the upper bound at or above the lower one when the frame is wider than the
    // area, which puts the frame at the area's left edge. A 600-wide frame at left 1500 in an area
    // from 0 to 1919 moves to 1319.
    frame.moveLeft(
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
    frame.moveTop(
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    move(frame.topLeft());
}
