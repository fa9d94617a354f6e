// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "app/form1.h"
#include "core/settingsstore.h"
#include "tests/support/fakedialogs.h"

#include <QTemporaryDir>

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
};
