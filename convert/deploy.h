// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/modprocess.h"

#include <QByteArray>
#include <QString>

#include <functional>

class StepReport;

// The converter and its reader plug-in, carried as resources and put on disk for one run.
namespace Main {

// Resource ids of the embedded tools (":/CUSTOM/<id>").
inline constexpr int kConverterResource = 101;
inline constexpr int kPlugInResource = 103;

// Where the tools live for a run. folder is TEMP when it is set and not empty (as it is,
// no separator added or removed); otherwise, or when TEMP names the root, the user's
// private runtime folder. Throws Failure when there is no such folder.
struct ToolPaths {
    QString folder;
    QString converter;     // folder + "/nconvert.exe"
    QString plugInFolder;  // folder + "/PlugIns"
    QString plugIn;        // folder + "/PlugIns/Xjbig.dll"
};
ToolPaths CurrentToolPaths();

// The bytes of an embedded tool; throws Failure when the resource is not there.
QByteArray LoadToolResource(int id);
// Where DeployConverter takes the tools' bytes from; tests hand in their own.
using ToolLoader = std::function<QByteArray(int id)>;

struct ConverterTools {
    QString converter;      // the converter's path, as the tool paths give it
    QString quotedProgram;  // the converter's path in double quotes: the command's first part
    // Both tools are in place, byte for byte the embedded ones, in a folder only this user
    // may change. Start no converter when this is false.
    bool usable = false;
};

// Puts both tools in place, entering the steps 112 to 124 on report and running each under
// it (a failure is reported and the next step follows). A tool already on disk is used only
// when it is a regular file of this user with exactly the embedded bytes; anything else is
// replaced, and when it cannot be, the tools are not usable. Files are written readable and
// executable by this user alone; a PlugIns folder of another user, or one that others may
// write to, is refused.
ConverterTools DeployConverter(StepReport& report, const ToolLoader& load = LoadToolResource);

// Deletes both tools quietly (steps 152 and 154) and removes the PlugIns folder (step 156),
// whose failure is reported.
void RemoveConverter(StepReport& report);

// How a run gets its tools: deploy before the first file (steps 112 to 124 on the run's
// report), remove after the last (152 to 156). A run calls nothing else to put tools on disk.
struct ToolDeployment {
    std::function<ConverterTools(StepReport&)> deploy;
    std::function<void(StepReport&)> remove;
};

// The embedded tools, put in place by DeployConverter and taken away by RemoveConverter.
ToolDeployment EmbeddedTools(ToolLoader load = LoadToolResource);

// The command that converts input to a JPEG file of the given quality at output:
//   "<converter>" -q <quality> -out jpeg -truecolors -o "<output>" "<input>"
// as text, and the same as a program with arguments. Paths are quoted as they are in the
// text; in the arguments a relative path is made absolute so that it never reads as an
// option. With replace, "--replace" follows "-truecolors": an existing output is replaced.
CommandLine BuildConverterCommand(const ConverterTools& tools, const QString& input,
                                  const QString& output, int quality, bool replace = false);

}  // namespace Main
