// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/options.h"

#include "converter/paths.h"

#include <algorithm>
#include <cctype>

namespace {

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

// A whole number from 1 to 100 written with digits only.
bool ParseQuality(const std::string& text, int& quality) {
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    quality = std::stoi(text);
    return quality >= 1 && quality <= 100;
}

ParsedCommandLine Refuse(std::string error) {
    ParsedCommandLine parsed;
    parsed.error = std::move(error);
    return parsed;
}

// A whole number of worker threads from 1 to 256.
bool ParseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    const int value = std::stoi(text);
    jobs = static_cast<unsigned>(value);
    return value >= 1 && value <= 256;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    ConverterOptions& options = parsed.options;
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    bool outputGiven = false;
    bool folderGiven = false;
    bool jobsGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            inputs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            options.action = ConverterOptions::Action::Help;
            parsed.ok = true;
            return parsed;
        }
        if (argument == "--version") {
            options.action = ConverterOptions::Action::Version;
            parsed.ok = true;
            return parsed;
        }
        if (argument == "-truecolors") {
            options.trueColours = true;
            continue;
        }
        if (argument == "--replace") {
            options.replace = true;
            continue;
        }
        if (argument == "--allow-huge") {
            options.allowHuge = true;
            continue;
        }
        const bool takesValue = argument == "-q" || argument == "-out" || argument == "-o" ||
                                argument == "-O" || argument == "--from-list" || argument == "-j";
        if (!takesValue) {
            return Refuse("unknown option " + argument);
        }
        if (i + 1 >= arguments.size()) {
            return Refuse("option " + argument + " needs a value");
        }
        const std::string& value = arguments[++i];
        if (argument == "-q") {
            if (!ParseQuality(value, options.quality)) {
                return Refuse("the quality (-q) must be a whole number from 1 to 100, not \"" +
                              value + "\"");
            }
        } else if (argument == "-out") {
            if (!EqualsIgnoringCase(value, "jpeg")) {
                return Refuse("the only output format (-out) is jpeg, not \"" + value + "\"");
            }
        } else if (argument == "-O") {
            if (value.empty()) {
                return Refuse("the output folder (-O) must not be empty");
            }
            options.outputFolder = value;
            folderGiven = true;
        } else if (argument == "--from-list") {
            if (value.empty()) {
                return Refuse("the list file (--from-list) must not be empty");
            }
            options.listFiles.push_back(value);
        } else if (argument == "-j") {
            if (!ParseJobs(value, options.jobs)) {
                return Refuse(
                    "the number of jobs (-j) must be a whole number from 1 to 256, "
                    "not \"" +
                    value + "\"");
            }
            jobsGiven = true;
        } else {
            if (value.empty()) {
                return Refuse("the output file (-o) must not be empty");
            }
            options.output = value;
            outputGiven = true;
        }
    }
    if (folderGiven) {
        if (outputGiven) {
            return Refuse("-o names one output file; with -O every output goes into the folder");
        }
        for (const std::string& input : inputs) {
            if (input.empty()) {
                return Refuse("an input file name is empty");
            }
        }
        if (inputs.empty() && options.listFiles.empty()) {
            return Refuse("no input file given");
        }
        options.action = ConverterOptions::Action::Batch;
        options.inputs = std::move(inputs);
        parsed.ok = true;
        return parsed;
    }
    if (!options.listFiles.empty() || jobsGiven) {
        return Refuse(std::string(jobsGiven ? "-j" : "--from-list") +
                      " needs an output folder (-O FOLDER)");
    }
    if (inputs.empty()) {
        return Refuse("no input file given");
    }
    if (inputs.size() > 1) {
        return Refuse("more than one input file given (\"" + inputs[0] + "\", \"" + inputs[1] +
                      "\"); use -O FOLDER for several");
    }
    options.input = inputs[0];
    if (options.input.empty()) {
        return Refuse("the input file name is empty");
    }
    if (!outputGiven) {
        options.output = ConverterPaths::DefaultOutputPath(options.input);
    }
    parsed.ok = true;
    return parsed;
}

std::string UsageText() {
    return "Usage: ostrevine-convert [options] [-o OUTPUT] [--] INPUT\n"
           "       ostrevine-convert [options] -O FOLDER [--from-list FILE] [--] [INPUT...]\n"
           "Converts JBIG1 and JBIG2 images into baseline JPEG files, and the JBIG2 pages of\n"
           "a scanned PDF to JPEG: one file per JBIG2 image, in page order, named as the\n"
           "pages of a multi-page JBIG2 file are (the page's rotation and scale are not\n"
           "applied: images are converted, not pages). A JBIG2 stream without file header\n"
           "(pdfimages's NAME.jb2e) takes its globals from NAME.sym, .glob or .jb2g.\n"
           "\n"
           "Options:\n"
           "  -q N              JPEG quality from 1 to 100 (default 85)\n"
           "  -out jpeg         output format; jpeg is the only one\n"
           "  -truecolors       write three colour components instead of one grey component\n"
           "  -o OUTPUT         output file (default: INPUT with the extension .jpg)\n"
           "  --replace         replace existing output files (atomically; never a folder)\n"
           "  --allow-huge      lift the limits on pages, pixels and painted area for files\n"
           "                    known to be real (the JPEG size and memory limits stay)\n"
           "  -h, --help        show this text\n"
           "  --version         show the version and the reader plug-ins found\n"
           "  --                end of options: the next arguments are inputs even if they\n"
           "                    start with \"-\"\n"
           "\n"
           "Many files in one call:\n"
           "  -O FOLDER         convert every INPUT into FOLDER (its file name with .jpg)\n"
           "  --from-list FILE  also convert the files listed in FILE, one path a line\n"
           "                    (\"-\" reads the list from standard input)\n"
           "  -j N              convert N files at a time (default: one per processor);\n"
           "                    -j 1 converts them in list order\n"
           "Each failed file gets one line on stderr; an existing output is skipped and\n"
           "reported as such; a summary line goes to stdout. Exit code 0 when every file was\n"
           "converted or skipped, 8 when any was not converted.\n"
           "\n"
           "An existing output file is never replaced without --replace. Pages 2, 3, ... of a\n"
           "multi-page JBIG2 file go to OUTPUT with \"-2\", \"-3\", ... before its extension;\n"
           "they are written only when every page converts and none of the files exists.\n"
           "Exit codes: 0 written, 2 usage, 3 input unreadable, 4 data not recognised,\n"
           "corrupt, unsupported or beyond the limits, 5 output exists, 6 output cannot be\n"
           "written, 7 no reader plug-in found, 8 some files of a batch not converted.\n";
}
