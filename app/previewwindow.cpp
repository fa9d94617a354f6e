// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/previewwindow.h"

#include "convert/diewithparent.h"
#include "core/errorreport.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The header of the converter's picture is a few hundred bytes; more is not its output.
constexpr qsizetype kHeaderLimit = 64 * 1024;
// A resize asks for a new picture once it has been still this long.
constexpr int kResizeSettleMs = 250;
// The last picture stays while the next is made, unless that takes longer than this.
constexpr int kSlowRequestMs = 300;

// Returns "label: value" and a newline, or nothing for an empty value, so DescriptionText leaves
// out every field the converter did not report.
QString LabelledLine(const QString& label, const QString& value) {
    return value.isEmpty() ? QString() : label + QStringLiteral(": ") + value + QLatin1Char('\n');
}

}  // namespace

// The page, scaled to fit whatever room the layout leaves it (never enlarged), centred, with
// a line round it so that a white page stands apart from a white window.
class PicturePane : public QWidget {
public:
    explicit PicturePane(QWidget* parent) : QWidget(parent) {}

    void setImage(const QImage& image) {
        // Clearing the scaled copy makes the next paint rescale from the new image.
        m_image = image;
        m_scaled = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_image.isNull()) {
            return;
        }
        const qreal ratio = devicePixelRatioF();
        // The room in device pixels, less 2 for the line round the page. A 200 x 150 pane at ratio
        // 2 gives 398 x 298.
        const QSize room = (QSizeF(size()) * ratio).toSize() - QSize(2, 2);
        // The image is scaled to fit the room, then bounded by its own size, so it never grows. A
        // 1000 x 500 image in 398 x 298 becomes 398 x 199, while a 100 x 50 image stays 100 x 50.
        const QSize fitted =
            m_image.size().boundedTo(m_image.size().scaled(room, Qt::KeepAspectRatio));
        // An empty size comes from a pane too small to hold anything beyond the line.
        if (fitted.isEmpty()) {
            return;
        }
        // The costly smooth scaling runs only when the fitted size changes, not on every repaint.
        if (m_scaled.size() != fitted) {
            m_scaled = fitted == m_image.size()
                           ? m_image
                           : m_image.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // With the ratio set, the painter draws one image pixel per device pixel, so the
            // picture stays sharp on high-density screens.
            m_scaled.setDevicePixelRatio(ratio);
        }
        // Centring is done in logical pixels. The 398 x 199 example at ratio 2 is 199 x 99.5,
        // which in a 200 x 150 pane starts at (0.5, 25.25).
        const QSizeF shown = QSizeF(fitted) / ratio;
        const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                            shown);
        QPainter painter(this);
        painter.drawImage(target.topLeft(), m_scaled);
        painter.setPen(palette().color(QPalette::Mid));
        // Moving the top-left corner out by one pixel puts the line round the picture rather than
        // over its first row and column.
        painter.drawRect(target.adjusted(-1, -1, 0, 0));
    }

private:
    QImage m_image;
    QImage m_scaled;  // m_image at the size last painted
};

// A linear search where the first field of that name wins; a missing name gives an empty string.
QString PreviewPicture::field(const QString& key) const {
    for (const auto& [name, value] : fields) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// Accepts only a binary greymap starting "P5\n". Comment lines directly after that line carry
// "name: value" fields. The whole output, comments included, then goes to Qt's PGM reader, and a
// null image is what processEnded reports as unreadable.
PreviewPicture ParsePreviewOutput(const QByteArray& output) {
    PreviewPicture picture;
    if (!output.startsWith("P5\n")) {
        return picture;
    }
    qsizetype position = 3;
    // Only lines that start with '#' right where the last one ended are read as fields; the first
    // other byte ends them.
    while (position < output.size() && output.at(position) == '#') {
        const qsizetype end = output.indexOf('\n', position);
        // A comment with no newline, or ending past 64 KiB from the start of the output, ends
        // parsing with a null image.
        if (end < 0 || end > kHeaderLimit) {
            return picture;
        }
        // The text between '#' and the newline. "# width: 2480" gives " width: 2480", whose ": "
        // is at 6, so the field is "width" with value "2480".
        const QString line = QString::fromUtf8(output.mid(position + 1, end - position - 1));
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        // A comment without ": ", or one that starts with it, adds no field.
        if (colon > 0) {
            picture.fields.append({line.left(colon).trimmed(), line.mid(colon + 2).trimmed()});
        }
        position = end + 1;
    }
    picture.image = QImage::fromData(output, "PGM");
    return picture;
}

// Builds the lines in a fixed order: Format, Coding, Size, Resolution, Pages, Planes. Each field
// the converter left out drops its line, and trimming removes the last newline. Width "2480" and
// height "3508" give "Size: 2480 × 3508 pixels".
QString DescriptionText(const PreviewPicture& picture) {
    QString format = picture.field(QStringLiteral("format"));
    if (const QString organisation = picture.field(QStringLiteral("organisation"));
        !organisation.isEmpty()) {
        format += QStringLiteral(", ") + organisation;
    }
    const QString width = picture.field(QStringLiteral("width"));
    const QString height = picture.field(QStringLiteral("height"));
    QString resolution = picture.field(QStringLiteral("resolution"));
    // A resolution of "300 x 300" is shown as "300 × 300".
    resolution.replace(QStringLiteral(" x "), QStringLiteral(" × "));
    const QString text =
        LabelledLine(QStringLiteral("Format"), format) +
        LabelledLine(QStringLiteral("Coding"), picture.field(QStringLiteral("coding"))) +
        LabelledLine(QStringLiteral("Size"),
                     width.isEmpty()
                         ? QString()
                         : width + QStringLiteral(" × ") + height + QStringLiteral(" pixels")) +
        LabelledLine(QStringLiteral("Resolution"), resolution) +
        LabelledLine(QStringLiteral("Pages"), picture.field(QStringLiteral("pages"))) +
        LabelledLine(QStringLiteral("Planes"), picture.field(QStringLiteral("planes")));
    return text.trimmed();
}

// Takes the first line of the converter's error output and strips its "ostrevine-convert: <input>:
// " prefix. For input "/a/b.jb2", the line "ostrevine-convert: /a/b.jb2: bad header" gives "bad
// header". The input must be the same absolute path the converter was given, or the line comes
// back whole.
QString RefusalReason(const QString& errorOutput, const QString& input) {
    const QString line = errorOutput.trimmed().section(QLatin1Char('\n'), 0, 0);
    const QString prefix = QStringLiteral("ostrevine-convert: ") + input + QStringLiteral(": ");
    if (line.startsWith(prefix)) {
        return line.mid(prefix.size());
    }
    return line;
}

// The stacked area switches between the picture pane and a message label and starts on the label.
// The page buttons and the description sit below it.
PreviewWindow::PreviewWindow(Dialogs& dialogs, Main::ToolDeployment tools, QWidget* parent)
    : QWidget(parent, Qt::Window), m_dialogs(dialogs), m_tools(std::move(tools)) {
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(QStringLiteral("Preview"));
    m_area = new QStackedWidget(this);
    m_area->setObjectName(QStringLiteral("PreviewPicture"));
    m_area->setMinimumSize(160, 200);
    // The Ignored policy keeps the picture from sizing the window; the area takes whatever room
    // the layout gives it, but no less than 160 x 200.
    m_area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_view = new PicturePane(m_area);
    m_message = new QLabel(m_area);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_area->addWidget(m_view);
    m_area->addWidget(m_message);
    m_area->setCurrentWidget(m_message);

    m_previous = new QPushButton(QStringLiteral("&Previous Page"), this);
    m_next = new QPushButton(QStringLiteral("&Next Page"), this);
    m_pageLabel = new QLabel(this);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    auto* navigation = new QHBoxLayout;
    navigation->addWidget(m_previous);
    navigation->addWidget(m_pageLabel, 1);
    navigation->addWidget(m_next);

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("PreviewDescription"));
    m_description->setWordWrap(true);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_description->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_area, 1);
    layout->addLayout(navigation);
    layout->addWidget(m_description);

    // Each button moves one page; showPage turns away a page outside the known range.
    connect(m_previous, &QPushButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_page + 1); });
    m_resizeSettled.setSingleShot(true);
    m_resizeSettled.setInterval(kResizeSettleMs);
    connect(&m_resizeSettled, &QTimer::timeout, this, [this] {
        // A sharper picture is worth a new run only when the view has grown past the one shown.
        const QSize wanted = requestSize();
        // Only a shown picture is remade, and only when the view has grown. A smaller view needs
        // no new run, since the pane scales the picture down.
        if (!m_file.isEmpty() && !m_picture.image.isNull() &&
            (wanted.width() > m_requested.width() || wanted.height() > m_requested.height())) {
            request();
        }
    });
    m_slowRequest.setSingleShot(true);
    m_slowRequest.setInterval(kSlowRequestMs);
    // Until this fires, the last picture stays on screen, so quick page turns do not flash a
    // message.
    connect(&m_slowRequest, &QTimer::timeout, this, [this] {
        m_message->setText(QStringLiteral("Making the preview..."));
        m_area->setCurrentWidget(m_message);
    });
    updateNavigation();
    resize(420, 600);
}

PreviewWindow::~PreviewWindow() {
    // Cuts the current converter off from this window before anything else is torn down.
    stopProcess();
    // Converters of dropped requests end with the window (a process object kills its process
    // when it goes) before their tools are taken away.
    qDeleteAll(findChildren<QProcess*>());
    removeTools();
}

// Disconnects the dropped converter so that its output and its end no longer reach this window. It
// deletes itself once it has finished after the kill, and clearing m_process makes a late
// processEnded return early.
void PreviewWindow::stopProcess() {
    if (m_process == nullptr) {
        return;
    }
    m_process->disconnect(this);
    connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    m_process->kill();
    m_process = nullptr;
}

void PreviewWindow::showFile(const QString& file) {
    // The same file again changes nothing, so a current-entry signal for the file already shown
    // does not restart its preview.
    if (file == m_file) {
        return;
    }
    m_file = file;
    // A page count of 0 means unknown, so showPage accepts any page from 1 until the converter
    // reports the count.
    m_page = 1;
    m_pageCount = 0;
    setWindowTitle(QStringLiteral("Preview - ") + QFileInfo(file).fileName());
    request();
}

void PreviewWindow::showPage(int page) {
    // An empty file, a page below 1, a page past a known count or the page already shown is
    // ignored.
    if (m_file.isEmpty() || page < 1 || (m_pageCount > 0 && page > m_pageCount) || page == m_page) {
        return;
    }
    m_page = page;
    request();
}

QString PreviewWindow::descriptionText() const {
    return m_description->text();
}

QString PreviewWindow::refusalText() const {
    // Empty while a picture is shown; otherwise it is the reason or the waiting text in the
    // message label.
    return m_picture.image.isNull() ? m_message->text() : QString();
}

// Puts the window to the right of its owner with an 8-pixel gap. If that runs past the screen, it
// goes to the left; if that does too, it sits flush with the screen's right edge. An owner at x
// 500 to 1036 on a 1024-pixel screen with a 420-wide window gives 1044 + 420 > 1023, so x = 500 -
// 8 - 420 = 72.
void PreviewWindow::placeBeside(const QWidget* owner) {
    const QScreen* screen = owner->screen();
    // Without a screen the rectangle is invalid, and every bound below is skipped.
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    const QRect ownerFrame = owner->frameGeometry();
    const int gap = 8;
    // At least 320 pixels wide and as tall as the owner's frame, but never larger than the
    // screen's room.
    QSize size(std::max(width(), 320), ownerFrame.height());
    if (available.isValid()) {
        size = size.boundedTo(available.size());
    }
    int x = ownerFrame.right() + gap;
    if (available.isValid() && x + size.width() > available.right()) {
        x = ownerFrame.left() - gap - size.width();
        if (x < available.left()) {
            x = available.right() - size.width();
        }
    }
    int y = ownerFrame.top();
    if (available.isValid()) {
        // The same clamp as the message dialog's: a window taller than the room starts at the top.
        y = std::clamp(y, available.top(),
                       std::max(available.top(), available.bottom() - size.height()));
    }
    resize(size);
    move(x, y);
}

bool PreviewWindow::ensureTools() {
    // Deployment happens once and lasts until removeTools. A failed one leaves usable false, so
    // the next request tries again.
    if (m_deployed.usable) {
        return true;
    }
    StepReport report(
        m_dialogs, this,
        ProcedureText(QStringLiteral("PreviewWindow"), QStringLiteral("ShowPreview")));
    m_deployed = m_tools.deploy(report);
    return m_deployed.usable;
}

void PreviewWindow::removeTools() {
    // Nothing was put in place, so there is nothing to remove and no report is opened.
    if (m_deployed.folder.isEmpty() && m_deployed.converter.isEmpty()) {
        return;
    }
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("PreviewWindow"), QStringLiteral("Close")));
    m_tools.remove(report, m_deployed);
    // Reset, so that the next request deploys again.
    m_deployed = {};
}

QSize PreviewWindow::requestSize() const {
    // The area in device pixels, kept between 64 and kMaxSide on each side. A 400 x 500 area at
    // ratio 1.5 asks for 600 x 750.
    const QSize size = (QSizeF(m_area->size()) * m_area->devicePixelRatioF()).toSize();
    return size.expandedTo(QSize(64, 64)).boundedTo(QSize(kMaxSide, kMaxSide));
}

void PreviewWindow::request() {
    // Only the newest request counts: the one under way is dropped.
    stopProcess();
    if (m_file.isEmpty()) {
        return;
    }
    if (!ensureTools()) {
        showRefusal(QStringLiteral("The preview cannot be made: the converter could not be put "
                                   "in place") +
                    (m_deployed.problem.isEmpty()
                         ? QString()
                         : QStringLiteral(" (") + m_deployed.problem + QLatin1Char(')')) +
                    QLatin1Char('.'));
        return;
    }
    // Kept so that the resize timer can tell whether the view has outgrown this picture.
    m_requested = requestSize();
    m_output.clear();
    m_tooMuchOutput = false;
    // Allows one byte per pixel of the asked size plus the header allowance, computed in
    // qsizetype. For 600 x 750 that is 450000 + 65536 = 515536 bytes.
    m_outputLimit = qsizetype{m_requested.width()} * m_requested.height() + kHeaderLimit;
    m_process = new QProcess(this);
    m_process->setProgram(m_deployed.converter);
    // The path is made absolute and follows "--", so that no name reads as an option.
    m_process->setArguments({QStringLiteral("--preview"), QString::number(m_requested.width()),
                             QString::number(m_requested.height()), QStringLiteral("--page"),
                             QString::number(m_page), QStringLiteral("--"),
                             QFileInfo(m_file).absoluteFilePath()});
    // The handler captures its own process object rather than reading m_process, which later
    // requests replace.
    QProcess* process = m_process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        m_output += process->readAllStandardOutput();
        // Past the limit the converter is killed, and the flag makes processEnded report the
        // reason instead of reading a broken picture.
        if (m_output.size() > m_outputLimit) {
            m_tooMuchOutput = true;
            process->kill();
        }
    });
    connect(process, &QProcess::finished, this, [this] { processEnded(); });
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A process that fails to start emits no finished signal, so its end is handled here.
        // Other errors are followed by finished, which calls processEnded.
        if (error == QProcess::FailedToStart) {
            processEnded();
        }
    });
    // Stopped by processEnded or showRefusal once a picture or a reason is shown.
    m_slowRequest.start();
    // A converter must not run on after its window was killed.
    modProcess::DieWithParent(*process);
    process->start();
}

void PreviewWindow::processEnded() {
    QProcess* process = m_process;
    // A request already dealt with has a null m_process, so a second call returns here.
    if (process == nullptr) {
        return;
    }
    m_process = nullptr;
    // Deleted later, so the reads below can still use the object.
    process->deleteLater();
    // Picks up any output that arrived after the last readyRead.
    m_output += process->readAllStandardOutput();
    const QString input = QFileInfo(m_file).absoluteFilePath();
    if (process->error() == QProcess::FailedToStart) {
        showRefusal(QStringLiteral("The preview cannot be made: the converter did not start (") +
                    process->errorString() + QStringLiteral(")."));
        return;
    }
    // Checked before the exit status, because the kill for too much output ends the converter
    // abnormally; otherwise it would be reported as the converter's own refusal.
    if (m_tooMuchOutput) {
        showRefusal(
            QStringLiteral("The preview cannot be made: the converter wrote more than "
                           "a picture of the asked size."));
        return;
    }
    // An abnormal exit or a nonzero code shows the converter's own first error line, or a general
    // reason when it wrote nothing.
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        const QString reason =
            RefusalReason(QString::fromUtf8(process->readAllStandardError()), input);
        showRefusal(QStringLiteral("This file cannot be shown: ") +
                    (reason.isEmpty() ? QStringLiteral("the converter stopped") : reason));
        return;
    }
    m_picture = ParsePreviewOutput(m_output);
    m_output.clear();
    if (m_picture.image.isNull()) {
        showRefusal(
            QStringLiteral("The preview cannot be made: the converter's picture "
                           "cannot be read."));
        return;
    }
    // A missing or non-numeric "pages" field reads as 0, which is taken as a single page.
    m_pageCount = std::max(1, m_picture.field(QStringLiteral("pages")).toInt());
    m_description->setText(DescriptionText(m_picture));
    m_slowRequest.stop();
    m_view->setImage(m_picture.image);
    m_area->setCurrentWidget(m_view);
    updateNavigation();
    // Emitted after both a picture and a refusal, once the window shows the outcome.
    emit finished();
}

void PreviewWindow::showRefusal(const QString& reason) {
    // Called from request before any process exists, and from processEnded after m_process was
    // cleared. Clearing the picture makes refusalText return the reason and stops the resize timer
    // from asking again.
    m_process = nullptr;
    m_picture = {};
    m_output.clear();
    m_slowRequest.stop();
    m_view->setImage(QImage());
    m_message->setText(reason);
    m_area->setCurrentWidget(m_message);
    m_description->clear();
    updateNavigation();
    emit finished();
}

void PreviewWindow::updateNavigation() {
    // The buttons show only for two or more pages. On page 3 of 3, Previous is enabled and Next is
    // not, and the label reads "Page 3 of 3".
    const bool several = m_pageCount > 1;
    m_previous->setVisible(several);
    m_next->setVisible(several);
    m_previous->setEnabled(several && m_page > 1);
    m_next->setEnabled(several && m_page < m_pageCount);
    m_pageLabel->setText(
        m_pageCount > 0 ? QStringLiteral("Page %1 of %2").arg(m_page).arg(m_pageCount) : QString());
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each resize restarts the timer, so only a size held still for 250 ms leads to a new request.
    m_resizeSettled.start();
}

void PreviewWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising; close() gives a
    // non-spontaneous one.
    if (event->spontaneous()) {
        return;  // minimised: the window comes back as it was
    }
    // Closed: nothing runs on, and the next file shown starts afresh.
    stopProcess();
    m_slowRequest.stop();
    m_file.clear();
    m_pageCount = 0;
    m_picture = {};
    m_view->setImage(QImage());
    m_message->clear();
    m_area->setCurrentWidget(m_message);
    m_description->clear();
    updateNavigation();
    removeTools();
}

// Space closes the window as it does in the list, Escape closes it too, and PageUp/Left and
// PageDown/Right turn pages through showPage's range checks.
void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Space:
            close();
            return;
        case Qt::Key_PageUp:
        case Qt::Key_Left:
            showPage(m_page - 1);
            return;
        case Qt::Key_PageDown:
        case Qt::Key_Right:
            showPage(m_page + 1);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}
