// SPDX-License-Identifier: AGPL-3.0-or-later
// ostrevine-convert: converts JBIG1 and JBIG2 files into JPEG files through the reader plug-ins
// beside it, one file or a batch into a folder. On failure it prints one line per input,
// "ostrevine-convert: INPUT: reason", and exits with the code for that kind of failure
// (converter/exitcodes.h).
#include "converter/batch.h"
#include "converter/conversion.h"
#include "converter/exitcodes.h"
#include "converter/jobserver.h"
#include "converter/options.h"
#include "converter/pluginhost.h"
#include "converter/preview.h"
#include "converter/shownname.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr char kProgram[] = "ostrevine-convert";

// What a message of an unexpected failure names: the input, or the batch's output folder.
std::string g_input;

int Report(const std::string& input, int exitCode, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, ShownName(input).c_str(), reason.c_str());
    return exitCode;
}

int Run(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (AsksForPreview(arguments)) {
        PreviewRequest request;
        std::string error;
        if (!ParsePreviewCommandLine(arguments, request, error)) {
            std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, error.c_str(), kProgram);
            return ConverterExit::Usage;
        }
        g_input = request.input;
        PluginHost plugins;
        plugins.loadBesideProgram();
        const ConversionResult result = WritePreview(request, plugins, stdout);
        return result.ok() ? ConverterExit::Success
                           : Report(request.input, result.exitCode, result.reason);
    }
    const ParsedCommandLine parsed = ParseCommandLine(arguments);
    if (!parsed.ok) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, parsed.error.c_str(), kProgram);
        return ConverterExit::Usage;
    }
    const ConverterOptions& options = parsed.options;
    g_input =
        options.action == ConverterOptions::Action::Batch ? options.outputFolder : options.input;
    if (options.action == ConverterOptions::Action::Help) {
        std::fputs((UsageText() + PreviewUsageText()).c_str(), stdout);
        return ConverterExit::Success;
    }

    PluginHost plugins;
    plugins.loadBesideProgram();
    if (options.action == ConverterOptions::Action::Version) {
        std::printf("%s %s\n", kProgram, OSTREVINE_VERSION);
        for (const PluginHost::Reader& reader : plugins.readers()) {
            std::printf("reader: %s %s (%s)\n", reader.api->name, reader.api->version,
                        ShownName(reader.path).c_str());
        }
        for (const std::string& refusal : plugins.refusals()) {
            std::printf("reader: not loaded, %s\n", refusal.c_str());
        }
        if (plugins.readers().empty() && plugins.refusals().empty()) {
            std::printf("reader: none found in a PlugIns folder beside the program\n");
        }
        std::string missing;
        if (const OstrevinePdfV1* pdf = plugins.pdfModule(missing)) {
            std::printf("PDF input: %s (%s)\n", pdf->version,
                        ShownName(plugins.programFolder() + "/" + kPdfModuleName).c_str());
        } else {
            std::printf("PDF input: not available, %s\n", missing.c_str());
        }
        return ConverterExit::Success;
    }
    if (options.action == ConverterOptions::Action::Jobs) {
        // The reports get a descriptor of their own; whatever else writes to standard output
        // (a library's warning) goes to standard error and cannot pass for a report.
        const int reports = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (reports < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            std::fprintf(stderr, "%s: standard output cannot be used for reports\n", kProgram);
            return ConverterExit::OutputUnwritable;
        }
        return RunJobServer(options, plugins, STDIN_FILENO, reports, stderr);
    }
    if (options.action == ConverterOptions::Action::Batch) {
        if (plugins.readers().empty()) {
            std::fprintf(stderr, "%s: %s\n", kProgram, plugins.missingReason().c_str());
            return ConverterExit::NoReader;
        }
        return RunBatch(options, plugins, stderr, stdout);
    }

    const ConversionResult result =
        RunConversion(JobFor(options, options.input, options.output), plugins);
    if (result.exitCode != ConverterExit::Success) {
        return Report(options.input, result.exitCode, result.reason);
    }
    return ConverterExit::Success;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return Report(g_input, ConverterExit::DataRejected, "not enough memory to convert it");
    } catch (const std::exception& error) {
        return Report(g_input, ConverterExit::DataRejected, error.what());
    }
}
