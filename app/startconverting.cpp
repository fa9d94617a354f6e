// SPDX-License-Identifier: AGPL-3.0-or-later
// "Start Converting": the window wires its controls to a conversion run and shows how it ended
// when the run says it has. During a run the button reads "Stop Converting" and stops the run.

#include "app/apptitle.h"
#include "app/form1.h"
#include "app/progressbar.h"
#include "convert/conversionrun.h"
#include "core/dialogs.h"
#include "core/errorreport.h"
#include "core/throttle.h"
#include "joblist/joblist.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QUrl>

#include <utility>

namespace {

// The rows a run follows: the file being converted stays in view until the user scrolls.
class ListFollower {
public:
    explicit ListFollower(JobListView* list) : m_list(list) {}

    void show(int position, const QString& input) {
        QScrollBar* bar = m_list->verticalScrollBar();
        if (m_followed && bar->value() != m_lastValue) {
            m_userScrolled = true;
        }
        if (m_userScrolled) {
            return;
        }
        const int row = position - 1;
        JobListModel* jobs = m_list->jobs();
        if (row < 0 || row >= jobs->rowCount() || jobs->entries().at(row) != input) {
            return;
        }
        m_list->scrollTo(jobs->index(row, 0), QAbstractItemView::EnsureVisible);
        m_lastValue = bar->value();
        m_followed = true;
    }

private:
    JobListView* m_list;
    int m_lastValue = 0;
    bool m_followed = false;
    bool m_userScrolled = false;
};

}  // namespace

// The run reads the controls once and drives the bar, the pointer and the list.
class Form1::WindowRun : public RunSource, public RunSink {
public:
    explicit WindowRun(Form1& form) : m_form(form), m_follower(form.ListView1) {}

    // Shows in the list what is still waiting to be shown.
    void flush() { m_show.flush(); }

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
    // The list changes as often as the bar does: with small files, showing each outcome as
    // it comes would cost more than converting it.
    void converting(int position, const QString& input) override {
        m_converting = {position, input};
        m_show.request();
    }
    void entryDone(const EntryResult& result) override {
        EntryStatus status;
        status.state = result.converted ? EntryStatus::State::Converted
                       : result.skipped ? EntryStatus::State::Skipped
                                        : EntryStatus::State::NotConverted;
        status.detail = result.converted ? result.output : result.reason;
        m_outcomes.append({result.position, result.input, std::move(status)});
        m_show.request();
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
                                  "then reported as skipped."),
            ApplicationTitle(), false);
    }

private:
    struct Outcome {
        int position = 0;
        QString input;
        EntryStatus status;
    };

    void show() {
        const QList<Outcome> outcomes = std::exchange(m_outcomes, {});
        for (const Outcome& outcome : outcomes) {
            JobList::SetOutcome(m_form.ListView1, outcome.position, outcome.input, outcome.status);
        }
        if (m_converting.first > 0) {
            m_follower.show(m_converting.first, m_converting.second);
            m_converting = {};
        }
    }

    Form1& m_form;
    ListFollower m_follower;
    QList<Outcome> m_outcomes;
    std::pair<int, QString> m_converting;
    Throttle m_show{ProgressBar::kShowInterval, [this] { show(); }};
};

void Form1::PushButton2_Click() {
    // During a run the button is "Stop Converting"; the second click of a double-click on
    // "Start Converting" is not a request to stop.
    if (m_runBusy) {
        if (m_runClock.elapsed() >= QApplication::doubleClickInterval()) {
            stopConverting();
        }
        return;
    }
    m_runReport = std::make_unique<StepReport>(
        m_dialogs, this,
        ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton2_Click")));
    StepReport& report = *m_runReport;
    report.enter(100);
    report.run(102, [&] { m_runBusy = true; });
    m_runClock.start();
    // The list tells about this run from now on, file by file.
    ListView1->jobs()->resetStatuses();
    ListView1->jobs()->announce();
    m_windowRun = std::make_shared<WindowRun>(*this);
    m_run = new ConversionRun(*m_windowRun, *m_windowRun, m_tools, this);
    m_run->jobs = m_settings.text(QStringLiteral("Jobs"), QStringLiteral("0")).toInt();
    connect(m_run, &ConversionRun::finished, this, &Form1::runEnded);
    PushButton2->setText(QStringLiteral("&Stop Converting"));
    m_run->start(report);
}

void Form1::runEnded() {
    ConversionRun* run = m_run;
    m_run = nullptr;
    run->deleteLater();
    StepReport& report = *m_runReport;
    m_windowRun->flush();
    PushButton2->setText(QStringLiteral("&Start Converting"));
    // After the window has closed nothing more is shown.
    if (!m_closing.isCancelled()) {
        showRunEnding(report, run->summary());
    }
    report.run(170, [&] { m_runBusy = false; });
    emit runFinished();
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
                    openFolder(closing.folder);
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
