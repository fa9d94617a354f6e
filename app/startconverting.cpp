// SPDX-License-Identifier: AGPL-3.0-or-later
// "Start Converting": the window wires its controls to a conversion run and shows how it ended.
// During a run the button reads "Stop Converting" and stops the run.

#include "app/apptitle.h"
#include "app/form1.h"
#include "app/progressbar.h"
#include "convert/conversionrun.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "joblist/joblist.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QUrl>

namespace {

// The run reads the controls for every file and drives the bar, the pointer and the list.
class WindowRun : public RunSource, public RunSink {
public:
    explicit WindowRun(Form1& form) : m_form(form) {}

    int entryCount() const override { return JobList::Count(m_form.ListView1); }
    QString entryText(int position) const override {
        return JobList::EntryText(m_form.ListView1, position);
    }
    bool toChosenFolder() const override { return m_form.Option1->isChecked(); }
    bool besideInput() const override { return m_form.Option2->isChecked(); }
    QString chosenFolder() const override { return m_form.Text1->text(); }
    int quality() const override { return m_form.Slider1->value(); }

    ProgressSink& bar() override { return *m_form.ProgressBar1; }
    void setBusyPointer(bool busy) override {
        m_form.setPointer(busy ? WindowPointer::Busy : WindowPointer::Default);
    }
    void entryDone(const EntryResult& result) override {
        EntryStatus status;
        status.state =
            result.converted ? EntryStatus::State::Converted : EntryStatus::State::NotConverted;
        status.detail = result.converted ? result.output : result.reason;
        JobList::SetOutcome(m_form.ListView1, result.position, result.input, status);
    }
    bool replaceExisting(int existing, int total) override {
        const QString text =
            existing == total
                ? QStringLiteral("All %1 output files already exist.").arg(CountText(total))
                : QStringLiteral("%1 of the %2 output files already exist.")
                      .arg(CountText(existing), CountText(total));
        return m_form.dialogs().question(
            &m_form,
            text + QStringLiteral("\n\nReplace them in this run?\n\nNo keeps them: those files are "
                                  "then reported as not converted."),
            ApplicationTitle(), false);
    }

private:
    Form1& m_form;
};

}  // namespace

void Form1::PushButton2_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton2_Click")));
    // During a run the button is "Stop Converting"; the second click of a double-click on
    // "Start Converting" is not a request to stop.
    if (report.test(100, [&] { return m_runBusy; })) {
        if (m_runClock.elapsed() >= QApplication::doubleClickInterval()) {
            stopConverting();
        }
        return;
    }
    report.run(102, [&] { m_runBusy = true; });
    m_runClock.start();
    // The list tells about this run from now on, file by file.
    ListView1->jobs()->resetStatuses();
    WindowRun window(*this);
    ConversionRun run(window, window, m_tools, &m_closing);
    m_run = &run;
    PushButton2->setText(QStringLiteral("Stop Converting"));
    const RunSummary summary = run.execute(report);
    m_run = nullptr;
    PushButton2->setText(QStringLiteral("Start Converting"));
    // After the window has closed nothing more is shown.
    if (!m_closing.isCancelled()) {
        showRunEnding(report, summary);
    }
    report.run(170, [&] { m_runBusy = false; });
}

void Form1::stopConverting() {
    if (m_run != nullptr) {
        m_run->stop();
    }
}

void Form1::showRunEnding(StepReport& report, const RunSummary& summary) {
    switch (summary.ending) {
        case RunSummary::Ending::Done:
            report.run(164, [&] {
                const ClosingReport closing = ClosingReportFor(summary);
                if (m_dialogs.runReport(this, closing.text, closing.details, ApplicationTitle(),
                                        closing.folder)) {
                    m_dialogs.openUrl(QUrl::fromLocalFile(closing.folder));
                }
            });
            break;
        case RunSummary::Ending::FolderMissing:
            report.run(166, [&] {
                const QString folder = Text1->text();
                m_dialogs.message(
                    this,
                    QStringLiteral("Folder does not exist. Please select another folder.\n\n") +
                        (folder.isEmpty() ? QStringLiteral("(No folder is given.)") : folder),
                    ApplicationTitle());
            });
            break;
        case RunSummary::Ending::NoFiles:
            report.run(168, [&] {
                m_dialogs.message(this, QStringLiteral("No files added."), ApplicationTitle());
            });
            break;
    }
}
