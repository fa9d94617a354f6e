// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "app/form1.h"
#include "core/settingsstore.h"
#include "joblist/joblist.h"
#include "joblist/scanworker.h"
#include "tests/support/fakedialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A Form1 on scripted dialogs, with its own settings file and an empty program folder.
struct FormFixture {
    QTemporaryDir configFolder;
    QTemporaryDir programFolder;
    FakeDialogs dialogs;
    // Where runs take their tools from; empty: the embedded ones.
    Main::ToolLoader loadTool;
    std::unique_ptr<Form1> form;

    SettingsStore store() const {
        return SettingsStore(configFolder.filePath(QStringLiteral("Velmorant.conf")));
    }

    // Builds (or rebuilds, as a restart does) the window; the maker's-site draw never hits.
    Form1& start() {
        form.reset();
        Form1Seams seams;
        seams.programFolder = programFolder.path();
        seams.drawPercent = [] { return 50; };
        seams.loadTool = loadTool;
        form = std::make_unique<Form1>(dialogs, store(), seams);
        return *form;
    }

    // Starts the window with these entries in the list (all shown in the view) and shows it.
    Form1& startWith(const QStringList& texts) {
        start();
        for (const QString& text : texts) {
            JobList::Append(form->ListView1, text);
        }
        form->ListView1->jobs()->announce();
        form->show();
        QApplication::processEvents();
        return *form;
    }
};

// Presses "Start Converting" and returns when the run has ended and shown its closing message
// (at once when it ends at a check). False when it had not ended after timeoutMs.
inline bool ConvertAll(Form1& form, int timeoutMs = 120000) {
    QSignalSpy ended(&form, &Form1::runFinished);
    form.PushButton2_Click();
    return !form.isRunning() || ended.wait(timeoutMs);
}

// Returns when no folder scan or drop of the window is at work any more (their files are in
// the list); false when one still was after timeoutMs.
inline bool ListWorkDone(Form1& form, int timeoutMs = 60000) {
    QElapsedTimer waited;
    waited.start();
    while (!form.findChildren<ScanWorker*>().isEmpty()) {
        if (waited.hasExpired(timeoutMs)) {
            return false;
        }
        QTest::qWait(2);
    }
    return true;
}
