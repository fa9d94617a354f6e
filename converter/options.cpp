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

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    ConverterOptions& options = parsed.options;
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    bool outputGiven = false;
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
        const bool takesValue = argument == "-q" || argument == "-out" || argument == "-o";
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
        } else {
            if (value.empty()) {
                return Refuse("the output file (-o) must not be empty");
            }
            options.output = value;
            outputGiven = true;
        }
    }
    if (inputs.empty()) {
        return Refuse("no input file given");
    }
    if (inputs.size() > 1) {
        return Refuse("more than one input file given (\"" + inputs[0] + "\", \"" + inputs[1] +
                      "\")");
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
    return "Usage: ostrevine-convert [options] [--] INPUT\n"
           "Converts a JBIG1 or JBIG2 image into a baseline JPEG file.\n"
           "\n"
           "Options:\n"
           "  -q N          JPEG quality from 1 to 100 (default 85)\n"
           "  -out jpeg     output format; jpeg is the only one\n"
           "  -truecolors   write three colour components instead of one grey component\n"
           "  -o OUTPUT     output file (default: INPUT with the extension .jpg)\n"
           "  -h, --help    show this text\n"
           "  --version     show the version and the reader plug-ins found\n"
           "  --            end of options: the next argument is the input even if it\n"
           "                starts with \"-\"\n"
           "\n"
           "An existing output file is never replaced. Pages 2, 3, ... of a multi-page\n"
           "JBIG2 file go to OUTPUT with \"-2\", \"-3\", ... before its extension; they are\n"
           "written only when every page converts and none of the files exists.\n"
           "Exit codes: 0 written, 2 usage, 3 input unreadable, 4 data not recognised,\n"
           "corrupt or unsupported, 5 output exists, 6 output cannot be written,\n"
           "7 no reader plug-in found.\n";
}
