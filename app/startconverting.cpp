// SPDX-License-Identifier: AGPL-3.0-or-later
// "Start Converting": the window wires its controls to a conversion run and shows how it ended.

#include "app/apptitle.h"
#include "app/form1.h"
#include "app/progressbar.h"
#include "convert/conversionrun.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "joblist/joblist.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

namespace {

// The run reads the controls for every file and drives the bar and the pointer.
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

private:
    Form1& m_form;
};

}  // namespace

void Form1::PushButton2_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton2_Click")));
    if (report.test(100, [&] { return m_runBusy; })) {
        return;
    }
    report.run(102, [&] { m_runBusy = true; });
    WindowRun window(*this);
    ConversionRun run(window, window, m_tools, &m_closing);
    m_run = &run;
    const RunSummary summary = run.execute(report);
    m_run = nullptr;
    // After the window has closed nothing more is shown.
    if (!m_closing.isCancelled()) {
        showRunEnding(report, summary);
    }
    report.run(170, [&] { m_runBusy = false; });
}

void Form1::showRunEnding(StepReport& report, const RunSummary& summary) {
    switch (summary.ending) {
        case RunSummary::Ending::Done:
            report.run(
                164, [&] { m_dialogs.message(this, ClosingMessage(summary), ApplicationTitle()); });
            break;
        case RunSummary::Ending::FolderMissing:
            report.run(166, [&] {
                m_dialogs.message(
                    this, QStringLiteral("Folder does not exist. Please select another folder."),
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
