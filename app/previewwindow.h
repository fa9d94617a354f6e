// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/deploy.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QWidget>

class Dialogs;
class PicturePane;
class QLabel;
class QPushButton;
class QStackedWidget;

// What the converter's preview mode wrote: the picture and the "# key: value" lines of its
// header, in their order.
struct PreviewPicture {
    QImage image;
    QList<QPair<QString, QString>> fields;

    QString field(const QString& key) const;
};

// Reads the preview mode's output (a binary PGM whose comment lines describe the file). An
// output that is not such a picture gives a null image.
PreviewPicture ParsePreviewOutput(const QByteArray& output);

// The description for people, one "Label: value" line each: format, coding, size,
// resolution, pages, planes.
QString DescriptionText(const PreviewPicture& picture);

// The reason in the converter's one line on stderr ("ostrevine-convert: INPUT: reason"),
// without the program and the input; the whole line when it has another shape.
QString RefusalReason(const QString& errorOutput, const QString& input);

// A window beside the main one that shows a page of one JBIG file scaled to fit, moves between
// its pages, says what the file is, and why it cannot be shown when the converter refuses it.
// The picture is made by the converter's preview mode, run as a process: the window has no
// decoder of its own. The converter is put in place when the first preview is asked for and
// taken away when the window closes.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    PreviewWindow(Dialogs& dialogs, Main::ToolDeployment tools, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Shows page 1 of file (nothing to do when it is the file shown already).
    void showFile(const QString& file);
    // Shows a page of the current file, from 1 to pageCount().
    void showPage(int page);

    const QString& file() const { return m_file; }
    int page() const { return m_page; }
    // The pages of the file as the converter reported them; 0 before the first picture.
    int pageCount() const { return m_pageCount; }
    // True while the converter is at work.
    bool isBusy() const { return m_process != nullptr; }
    // The last picture, null when the file was refused.
    const QImage& picture() const { return m_picture.image; }
    QString descriptionText() const;
    // Why the file is not shown; empty when it is.
    QString refusalText() const;

    // Puts the window beside owner on owner's screen: right of it when there is room, else
    // left, else over its right part.
    void placeBeside(const QWidget* owner);

    // The largest preview the converter is asked for, a side in pixels.
    static constexpr int kMaxSide = 4096;

signals:
    // A request has ended: a picture or a refusal is on screen.
    void finished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void request();
    // Drops the request under way; its converter is killed.
    void stopProcess();
    void processEnded();
    void showRefusal(const QString& reason);
    void updateNavigation();
    QSize requestSize() const;
    bool ensureTools();
    void removeTools();

    Dialogs& m_dialogs;
    Main::ToolDeployment m_tools;
    Main::ConverterTools m_deployed;
    QString m_file;
    int m_page = 1;
    int m_pageCount = 0;
    PreviewPicture m_picture;
    QSize m_requested;  // the size the shown picture was made for
    QProcess* m_process = nullptr;
    QByteArray m_output;
    qsizetype m_outputLimit = 0;
    bool m_tooMuchOutput = false;
    // A resize asks for a sharper picture once it has settled.
    QTimer m_resizeSettled;
    // The last picture stays until a new one comes, unless that takes long.
    QTimer m_slowRequest;

    QStackedWidget* m_area = nullptr;
    PicturePane* m_view = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_pageLabel = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
};
