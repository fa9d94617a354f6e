// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/modprocess.h"
#include "core/failure.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class StepReport;

// The converter, its reader plug-in and its PDF module, carried as resources and put on disk
// for one run.
namespace Main {

// Resource ids of the embedded tools (":/CUSTOM/<id>").
inline constexpr int kConverterResource = 101;
inline constexpr int kPlugInResource = 103;
inline constexpr int kPdfModuleResource = 105;

// Where a run puts its tools: a folder of its own (mode 0700, a new name every run) inside
// the base folder, holding the converter, its plug-in and its PDF module under the names the
// converter expects beside itself.
struct ToolPaths {
    QString folder;        // the run's own folder
    QString converter;     // folder + "/nconvert.exe"
    QString plugInFolder;  // folder + "/PlugIns"
    QString plugIn;        // folder + "/PlugIns/Xjbig.dll"
    QString pdfModule;     // folder + "/ostrevine-pdf.so"
};
ToolPaths ToolPathsIn(const QString& folder);

// Why another user could change folder, or replace it or anything on the way to it: the path
// in the way and how ("/x is writable by others", "/x belongs to another user"); empty when
// only this user and root can. A sticky folder (as /tmp) is fine when root or this user owns
// it. Symbolic links on the way are followed and their targets checked. Throws Failure when
// folder does not exist or cannot be looked at.
QString WhyOthersCanChange(const QString& folder);

// Thrown when no place for the tools is safe; the description names the paths in the way.
class NoSafeToolFolder : public Failure {
public:
    using Failure::Failure;
};

// The folder the run's own folder is made in, without links: TEMP when it is set, not empty,
// not the root and no other user can change it; otherwise XDG_RUNTIME_DIR when it is this
// user's own and no other user can change it; otherwise the temporary folder (TMPDIR, or
// /tmp), which may be sticky and open to all. Throws Failure when TEMP cannot be used
// (missing, not a folder), NoSafeToolFolder when no place is safe.
QString ToolBaseFolder();

// The bytes of an embedded tool; throws Failure when the resource is not there.
QByteArray LoadToolResource(int id);
// Where DeployConverter takes the tools' bytes from; tests hand in their own.
using ToolLoader = std::function<QByteArray(int id)>;

// An open folder, closed when the last holder lets it go.
class Descriptor;

struct ConverterTools {
    QString converter;      // the converter's path in the run's own folder
    QString quotedProgram;  // the converter's path in double quotes: the command's first part
    // The converter and its plug-in are in place, byte for byte the embedded ones, in a folder
    // only this user may change. Start no converter when this is false. The PDF module is not
    // needed for that: without it the converter refuses PDF inputs alone, each with the reason.
    bool usable = false;
    QString folder;   // the run's own folder; empty when none could be made
    QString problem;  // why the tools are not usable, for the user; may be empty
    // The run's own folder, locked while any copy of these tools lives: keep them for as long
    // as the run lasts. A later run removes the folder only once it is unlocked.
    std::shared_ptr<const Descriptor> lock;
};

// Makes the run's own folder in ToolBaseFolder() and puts the tools in it, entering the
// steps 112 to 124 on report and running each under it (a failure is reported and the next
// step follows); the PDF module goes in at step 123, where a failure leaves the tools usable.
// Whatever else is in the base folder (an older nconvert.exe, a PlugIns folder of anyone) is
// neither used nor touched, so runs of several windows never share their tools; only the folders
// that killed runs of this user left there (private, named as runs name theirs, unlocked) are
// removed first, quietly.
ConverterTools DeployConverter(StepReport& report, const ToolLoader& load = LoadToolResource);

// Deletes the tools quietly (steps 152 and 154, the PDF module at 155), then removes the
// PlugIns folder and the run's own folder (step 156), whose failure is reported.
void RemoveConverter(StepReport& report, const ConverterTools& tools);

// How a run gets its tools: deploy before the first file (steps 112 to 124 on the run's
// report), remove what deploy gave after the last (152 to 156). A run calls nothing else to
// put tools on disk or take them away.
struct ToolDeployment {
    std::function<ConverterTools(StepReport&)> deploy;
    std::function<void(StepReport&, const ConverterTools&)> remove;
};

// The embedded tools, put in place by DeployConverter and taken away by RemoveConverter.
ToolDeployment EmbeddedTools(ToolLoader load = LoadToolResource);

// path as the converter is given it: a relative path is made absolute (against the current
// folder) so that it never reads as an option; nothing else changes.
QString AbsolutePath(const QString& path);

// The command that converts input to a JPEG file of the given quality at output:
//   "<converter>" -q <quality> -out jpeg -truecolors -o "<output>" "<input>"
// as text, and the same as a program with arguments. Paths are quoted as they are in the
// text; in the arguments a relative path is made absolute so that it never reads as an
// option. With replace, "--replace" follows "-truecolors": an existing output is replaced.
CommandLine BuildConverterCommand(const ConverterTools& tools, const QString& input,
                                  const QString& output, int quality, bool replace = false);

// The command of a converter that takes its files from its standard input, one job after
// another, at the given quality (ConverterJobs speaks to it):
//   "<converter>" -q <quality> -out jpeg -truecolors --jobs-from-stdin
CommandLine BuildWorkerCommand(const ConverterTools& tools, int quality);

}  // namespace Main
