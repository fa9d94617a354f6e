// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The closing message of a run. The text stays short; the per-file list sits in a details area
// that the user opens, scrolls, selects and copies. The box never grows past its screen.
class RunReportDialog : public QDialog {
    Q_OBJECT
public:
    // exec() gives Accepted for OK (and Esc), OpenFolder for the folder button.
    static constexpr int OpenFolder = 2;

    RunReportDialog(QWidget* owner, const QString& text, const QString& details,
                    const QString& caption, bool offerFolder);

    QLabel* textLabel() const { return m_text; }
    QPlainTextEdit* detailsArea() const { return m_details; }
    QPushButton* detailsButton() const { return m_detailsButton; }
    QPushButton* openFolderButton() const { return m_openFolder; }
    QPushButton* okButton() const { return m_ok; }

    void showDetails(bool shown);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitScreen();

    QLabel* m_text = nullptr;
    QPlainTextEdit* m_details = nullptr;
    QPushButton* m_detailsButton = nullptr;
    QPushButton* m_openFolder = nullptr;
    QPushButton* m_ok = nullptr;
};
