// SPDX-License-Identifier: AGPL-3.0-or-later
// A window's run without the window, for the tests of what a killed window leaves:
//   ostrevine_deploydriver SCRIPT
// puts SCRIPT in place of the converter (in a run's own folder in TEMP, as a run does),
// prints that folder on standard output and runs the converter until it ends.
#include "convert/deploy.h"
#include "convert/modprocess.h"
#include "core/errorreport.h"
#include "tests/support/fakedialogs.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return 64;
    }
    QFile script(QFile::decodeName(argv[1]));
    if (!script.open(QIODevice::ReadOnly)) {
        return 66;
    }
    const QByteArray bytes = script.readAll();
    FakeDialogs dialogs;
    StepReport report(dialogs, nullptr, ProcedureText("Form1", "PushButton2_Click"));
    // The plug-in's bytes do not matter: the script loads none.
    const Main::ConverterTools tools =
        Main::DeployConverter(report, [&bytes](int) { return bytes; });
    if (!tools.usable) {
        return 70;
    }
    std::printf("%s\n", QFile::encodeName(tools.folder).constData());
    std::fflush(stdout);
    const auto result = modProcess::RunAndWait(
        Main::BuildConverterCommand(tools, QStringLiteral("in.jbg"), QStringLiteral("out.jpg"), 85),
        0);
    Main::RemoveConverter(report, tools);
    return result.exitCode;
}
