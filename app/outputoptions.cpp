// SPDX-License-Identifier: AGPL-3.0-or-later
// The output options: where results go and the JPEG quality. Every change is stored at once.

#include "app/folderpicker.h"
#include "app/form1.h"
#include "core/errorreport.h"
#include "joblist/joblist.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

QString QualityCaption(int quality) {
    return QStringLiteral("Output JPG image quality: ") + QString::number(quality) +
           QLatin1Char('%');
}

void Form1::Option_Click() {
    saveFromChange([&] {
        m_settings.saveTruth(QStringLiteral("Option1"), Option1->isChecked());
        m_settings.saveTruth(QStringLiteral("Option2"), Option2->isChecked());
    });
    Frame3->setEnabled(Option1->isChecked());
    // What the last run made of each file says nothing of the new options.
    ListView1->jobs()->resetStatuses();
}

void Form1::Text1_Change() {
    saveFromChange([&] { m_settings.save(QStringLiteral("Text1"), Text1->text()); });
    ListView1->jobs()->resetStatuses();
}

void Form1::Slider1_Change() {
    Frame1->setTitle(QualityCaption(Slider1->value()));
    saveFromChange([&] { m_settings.save(QStringLiteral("Slider1"), Slider1->value()); });
    ListView1->jobs()->resetStatuses();
}

void Form1::PushButton9_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton9_Click")));
    QString folder;
    report.run(100, [&] {
        // The folder in the box when it exists: the user typed or chose it last.
        const QString inBox = Text1->text();
        const QString initial = !inBox.isEmpty() && QFileInfo(inBox).isDir()
                                    ? inBox
                                    : m_settings.text(QStringLiteral("LastFolderDot"));
        folder = BrowseForFolder(m_dialogs, this, QStringLiteral("Please select folder:"), initial);
    });
    if (!report.test(102, [&] { return !folder.isEmpty(); })) {
        return;
    }
    report.run(104, [&] { m_settings.save(QStringLiteral("LastFolderDot"), folder); });
    if (report.test(106, [&] { return !folder.endsWith(QLatin1Char('/')); })) {
        report.run(108, [&] { Text1->setText(folder + QLatin1Char('/')); });
    } else {
        report.run(110, [&] { Text1->setText(folder); });
    }
}
