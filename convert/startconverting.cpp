// "Start Converting": every entry of the job list, in list order, through the converter.

#include "app/apptitle.h"
#include "app/errorreport.h"
#include "app/form1.h"
#include "convert/conversionrun.h"
#include "convert/deploy.h"
#include "convert/modprocess.h"
#include "convert/pathutils.h"
#include "convert/progressbar.h"
#include "joblist/joblist.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

// Converts each job-list entry in turn and collects the entries left unconverted, each with its
// reason. It then shows one closing message chosen by how the run ended. m_runBusy blocks a second
// click while a run is under way and is cleared at the end on every path.
void Form1::PushButton2_Click() {
    StepReport report(m_dialogs, this,
                      ProcedureText(QStringLiteral("Form1"), QStringLiteral("PushButton2_Click")));
    // A click during a run returns here without touching m_runBusy, so the call that is running
    // still clears it.
    if (report.test(100, [&] { return m_runBusy; })) {
        return;
    }
    report.run(102, [&] { m_runBusy = true; });

    enum class Ending { Done, FolderMissing, NoFiles };
    Ending ending = Ending::Done;
    int attempted = 0;
    QList<NotConverted> notConverted;

    if (report.test(104, [&] { return JobList::Count(ListView1) == 0; })) {
        ending = Ending::NoFiles;
    } else if (!report.test(106, [&] {
                   // The folder in Text1 has to exist only when the output goes there. With
                   // Option2 checked, the run goes ahead whatever Text1 holds. An entry whose kind
                   // cannot be read counts as missing.
                   return Main::IsFolder(Text1->text()).value_or(false) || Option2->isChecked();
               })) {
        ending = Ending::FolderMissing;
    } else {
        report.run(108, [] { QCoreApplication::processEvents(); });
        report.run(110, [&] { setPointer(Pointer::Busy); });
        Main::ConverterTools tools;
        tools = Main::DeployConverter(report);

        int count = 0;
        report.run(126, [&] { count = JobList::Count(ListView1); });
        // Positions start at 1, and count is read once before the loop. m_closing is checked only
        // between entries, so an entry already started runs to its end.
        for (int i = 1; i <= count && !m_closing; ++i) {
            QString input;
            bool listed = true;
            report.run(128, [&] {
                // Entries removed during the run leave positions that no longer exist.
                listed = i <= JobList::Count(ListView1);
                input = JobList::EntryText(ListView1, i);
            });
            if (!listed) {
                continue;
            }
            ++attempted;
            report.run(130, [&] {
                // The percentage divides by the current count, so with 4 entries the first shows
                // 25 and the last shows 100. If entries are removed meanwhile, the bar can jump.
                ProgressBar1->setValue(static_cast<double>(i) / JobList::Count(ListView1) * 100.0);
            });
            report.run(132, [&] {
                ProgressBar1->setText(QStringLiteral("Processing: ") + Main::FileNameOf(input));
            });
            report.run(134, [] { QCoreApplication::processEvents(); });
            report.run(136, [&] { setPointer(Pointer::Busy); });
            QString output;
            // With neither option checked, output stays empty, and the entry is recorded below as
            // not converted.
            if (report.test(138, [&] { return Option1->isChecked(); })) {
                report.run(140, [&] { output = OutputPathFor(input, true, Text1->text()); });
            } else if (report.test(142, [&] { return Option2->isChecked(); })) {
                report.run(144, [&] { output = OutputPathFor(input, false, QString()); });
            }
            CommandLine command;
            report.run(146, [&] {
                command = Main::BuildConverterCommand(tools, input, output, Slider1->value());
            });
            report.enter(148);
            // Entries left out here still count as attempted. They appear in the closing message
            // with their reason, and they skip the step at the loop's end.
            if (output.isEmpty()) {
                notConverted.append({input, QStringLiteral("no save option is selected")});
                continue;
            }
            if (!tools.usable) {
                notConverted.append(
                    {input, QStringLiteral("the converter could not be put in place")});
                continue;
            }
            modProcess::ProcessResult result;
            report.run([&] {
                result = modProcess::RunAndWait(
                    command, 0, ProgressBar1, ProgressBar1->text(),
                    static_cast<qint32>(modProcess::RoundHalfEven(ProgressBar1->value())),
                    JobList::Count(ListView1));
            });
            if (!result.succeeded()) {
                notConverted.append(
                    {input, ConversionFailureReason(
                                result, command.arguments.value(command.arguments.size() - 1))});
            }
            report.enter(150);
        }
        // The converter is removed and the bar is reset after the loop, including when m_closing
        // ended the loop early.
        Main::RemoveConverter(report);
        report.run(158, [&] { setPointer(Pointer::Default); });
        report.run(160, [&] { ProgressBar1->setValue(0.0); });
        report.run(162, [&] { ProgressBar1->setText(QStringLiteral("Progress Bar")); });
    }

    // While closing, no message is shown, but m_runBusy is still cleared below.
    if (!m_closing) {
        switch (ending) {
            case Ending::Done:
                report.run(164, [&] {
                    m_dialogs.message(this, ClosingMessage(attempted, notConverted),
                                      ApplicationTitle());
                });
                break;
            case Ending::FolderMissing:
                report.run(166, [&] {
                    m_dialogs.message(
                        this,
                        QStringLiteral("Folder does not exist. Please select another folder."),
                        ApplicationTitle());
                });
                break;
            case Ending::NoFiles:
                report.run(168, [&] {
                    m_dialogs.message(this, QStringLiteral("No files added."), ApplicationTitle());
                });
                break;
        }
    }
    report.run(170, [&] { m_runBusy = false; });
}
