// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/options.h"

#include "converter/paths.h"
#include "converter/shownname.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Compares byte by byte after std::tolower and is true only when both strings end at the same
// point: "JPEG" matches "jpeg", while "jpe" fails because b[3] is not '\0', and "jpegs" fails
// because i stops at 4, not 5.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
        // values.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

// A whole number from low to high written with digits only.
bool ParseWhole(const std::string& text, int low, int high, int& value) {
    // At most three characters, all digits: signs, spaces and "1e2" are refused here although
    // std::stoi would take them, and the three-digit cap keeps std::stoi from overflowing. "085"
    // gives 85, but "0085" is refused.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return false;
    }
    // value is assigned before the range test, so on a false return it already holds the
    // out-of-range number; each caller then refuses the whole command line.
    value = std::stoi(text);
    return value >= low && value <= high;
}

// What the options have said so far.
struct Parse {
    // Collects the applied options; ParseCommandLine moves it into its result only once the
    // combination has been checked.
    ConverterOptions options;
    // Tells a given -o apart from the default output path, which is only worked out after the
    // loop.
    bool outputGiven = false;
    // Set by -O; it alone turns the call into a batch.
    bool folderGiven = false;
    // Lets -j be refused without -O, since options.jobs alone cannot show whether -j was given.
    bool jobsGiven = false;
    bool jobsFromStdin = false;
    bool stop = false;  // -h, --help, --version: nothing else matters
};

// Chooses the --help heading an option is listed under. Parsing accepts any option in any mode;
// the checks after the loop refuse the wrong combinations.
enum class Section { Single, Batch, Jobs };

// One option: its names, its value (nullptr when it takes none), its help and what it does.
// Parsing and --help both read this table, so a name cannot differ between them.
struct Option {
    // Entries that give one name leave names[1] as nullptr, which Find and OptionLines skip.
    const char* names[2];
    // Besides being the placeholder in --help, a non-null value makes the parser take the next
    // argument as the value.
    const char* value;
    Section section;
    const char* help;  // lines after the first are indented under it
    // Applies the option; returns why it was refused, or "".
    std::string (*apply)(Parse& parse, const std::string& value);
};

// Puts the ShownName form of a user's text in double quotes for refusal messages.
std::string Quoted(const std::string& value) {
    std::string quoted = "\"";
    quoted += ShownName(value);
    quoted += '"';
    return quoted;
}

// Within each section, the order here is the order --help lists the options in.
const Option kOptions[] = {
    {{"-q"},
     "N",
     Section::Single,
     "JPEG quality from 1 to 100 (default 85)",
     [](Parse& parse, const std::string& value) -> std::string {
         // "-q 0" fails the range test and "-q +5" fails the digit test, and each ends parsing
         // with this message.
         if (!ParseWhole(value, 1, 100, parse.options.quality)) {
             return "the quality (-q) must be a whole number from 1 to 100, not " + Quoted(value);
         }
         return {};
     }},
    {{"-out"},
     "jpeg",
     Section::Single,
     "output format; jpeg is the only one",
     [](Parse&, const std::string& value) -> std::string {
         // Checks the value and stores nothing: "JPEG" and "Jpeg" are accepted.
         if (!EqualsIgnoringCase(value, "jpeg")) {
             return "the only output format (-out) is jpeg, not " + Quoted(value);
         }
         return {};
     }},
    {{"-truecolors"},
     nullptr,
     Section::Single,
     "write three colour components instead of one grey component",
     [](Parse& parse, const std::string&) -> std::string {
         parse.options.trueColours = true;
         return {};
     }},
    {{"-o"},
     "OUTPUT",
     Section::Single,
     "output file (default: INPUT with the extension .jpg)",
     [](Parse& parse, const std::string& value) -> std::string {
         if (value.empty()) {
             return "the output file (-o) must not be empty";
         }
         parse.options.output = value;
         parse.outputGiven = true;
         return {};
     }},
    {{"--replace"},
     nullptr,
     Section::Single,
     "replace existing output files (atomically); a folder, device,\n"
     "FIFO or socket at an output name is never replaced",
     [](Parse& parse, const std::string&) -> std::string {
         parse.options.replace = true;
         return {};
     }},
    {{"--allow-huge"},
     nullptr,
     Section::Single,
     "lift the limits on pages, pixels and painted area for files\n"
     "known to be real (the JPEG size and memory limits stay)",
     [](Parse& parse, const std::string&) -> std::string {
         parse.options.allowHuge = true;
         return {};
     }},
    {{"-h", "--help"},
     nullptr,
     Section::Single,
     "show this text",
     [](Parse& parse, const std::string&) -> std::string {
         // Because stop ends parsing at once, "--help -q 999" shows the help, while "-q 999
         // --help" is refused at -q first.
         parse.options.action = ConverterOptions::Action::Help;
         parse.stop = true;
         return {};
     }},
    {{"--version"},
     nullptr,
     Section::Single,
     "show the version and the reader plug-ins found",
     [](Parse& parse, const std::string&) -> std::string {
         parse.options.action = ConverterOptions::Action::Version;
         parse.stop = true;
         return {};
     }},
    {{"-O"},
     "FOLDER",
     Section::Batch,
     "convert every INPUT into FOLDER (its file name with .jpg)",
     [](Parse& parse, const std::string& value) -> std::string {
         if (value.empty()) {
             return "the output folder (-O) must not be empty";
         }
         parse.options.outputFolder = value;
         parse.folderGiven = true;
         return {};
     }},
    {{"--from-list"},
     "FILE",
     Section::Batch,
     "also convert the files listed in FILE, one path a line\n"
     "(\"-\" reads the list from standard input); a line holding a\n"
     "control character is refused and the others go on",
     [](Parse& parse, const std::string& value) -> std::string {
         if (value.empty()) {
             return "the list file (--from-list) must not be empty";
         }
         // Each --from-list adds one more list, so the option can be repeated.
         parse.options.listFiles.push_back(value);
         return {};
     }},
    {{"-0", "--null"},
     nullptr,
     Section::Batch,
     "the lists name their files separated by NUL bytes instead of\n"
     "lines (as find -print0 writes them)",
     [](Parse& parse, const std::string&) -> std::string {
         parse.options.nullSeparated = true;
         return {};
     }},
    {{"-j"},
     "N",
     Section::Batch,
     "convert N files at a time (default: one per processor);\n"
     "-j 1 converts them in list order",
     [](Parse& parse, const std::string& value) -> std::string {
         int jobs = 0;
         if (!ParseWhole(value, 1, 256, jobs)) {
             return "the number of jobs (-j) must be a whole number from 1 to 256, not " +
                    Quoted(value);
         }
         // The cast cannot wrap, because ParseWhole has kept jobs from 1 to 256.
         parse.options.jobs = static_cast<unsigned>(jobs);
         parse.jobsGiven = true;
         return {};
     }},
    {{"--jobs-from-stdin"},
     nullptr,
     Section::Jobs,
     "convert the jobs read from standard input one after another\n"
     "and report each on standard output (see below)",
     [](Parse& parse, const std::string&) -> std::string {
         parse.jobsFromStdin = true;
         return {};
     }},
};

// Needs an exact, case-sensitive match, so "-q85" and "--jobs=4" are unknown options and not
// values joined to their option.
const Option* Find(const std::string& argument) {
    for (const Option& option : kOptions) {
        for (const char* name : option.names) {
            if (name != nullptr && argument == name) {
                return &option;
            }
        }
    }
    return nullptr;
}

// Sets only the error. ok is left as ParsedCommandLine sets it by default, and only the success
// paths set it to true.
ParsedCommandLine Refuse(std::string error) {
    ParsedCommandLine parsed;
    parsed.error = std::move(error);
    return parsed;
}

// The options of one section as --help lists them.
std::string OptionLines(Section section) {
    // Names are padded to column 20 with at least one space: "  -q N" (6 characters) gets 14
    // spaces, while "  --jobs-from-stdin" (19) gets one.
    constexpr std::size_t kHelpColumn = 20;
    std::string lines;
    for (const Option& option : kOptions) {
        if (option.section != section) {
            continue;
        }
        std::string head = "  ";
        head += option.names[0];
        if (option.names[1] != nullptr) {
            head += ", ";
            head += option.names[1];
        }
        if (option.value != nullptr) {
            head += ' ';
            head += option.value;
        }
        head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
        std::string help = option.help;
        // Indents every continuation line of the help by 20 spaces so it lines up under the first
        // line. The next search starts just past the newline it found, so the inserted spaces are
        // never searched again.
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1)) {
            help.insert(at + 1, kHelpColumn, ' ');
        }
        lines += head + help + "\n";
    }
    return lines;
}

}  // namespace

// Sorts arguments into options and inputs in one pass, then picks the mode from what was given, in
// this order: jobs from standard input, batch into a folder, then a single conversion. Every
// refusal returns at once with one message.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    Parse parse;
    ConverterOptions& options = parse.options;
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-", an empty argument and anything not starting with '-' are kept as inputs. The
        // empty one is refused later with its own message.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            inputs.push_back(argument);
            continue;
        }
        // Only the first "--" ends the options; a later one is kept as an input.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const Option* option = Find(argument);
        if (option == nullptr) {
            return Refuse("unknown option " + ShownName(argument));
        }
        if (option->value != nullptr && i + 1 >= arguments.size()) {
            return Refuse("option " + argument + " needs a value");
        }
        const std::string none;
        // The value is taken as written, so "-o -q" names a file "-q" as output. Both the -q and
        // the ++i skip that argument.
        const std::string& value = option->value != nullptr ? arguments[++i] : none;
        if (std::string error = option->apply(parse, value); !error.empty()) {
            return Refuse(std::move(error));
        }
        // Help and version return before any combination check, so inputs and all later arguments
        // are ignored.
        if (parse.stop) {
            ParsedCommandLine parsed;
            parsed.ok = true;
            parsed.options = std::move(options);
            return parsed;
        }
    }
    // Jobs mode lets through only options that affect every job (quality, format, colour, replace,
    // allow-huge). Any input, output, list or job count is refused.
    if (parse.jobsFromStdin) {
        // Every job names its own input and output; the other options hold for all of them.
        if (parse.folderGiven || parse.outputGiven || !inputs.empty() ||
            !options.listFiles.empty() || parse.jobsGiven || options.nullSeparated) {
            return Refuse(
                "--jobs-from-stdin reads every input and output from standard input; give no "
                "INPUT, -o, -O, --from-list, -0 or -j with it");
        }
        options.action = ConverterOptions::Action::Jobs;
        ParsedCommandLine parsed;
        parsed.ok = true;
        parsed.options = std::move(options);
        return parsed;
    }
    if (parse.folderGiven) {
        // -o and -O together are refused, whatever order they were given in.
        if (parse.outputGiven) {
            return Refuse("-o names one output file; with -O every output goes into the folder");
        }
        for (const std::string& input : inputs) {
            if (input.empty()) {
                return Refuse("an input file name is empty");
            }
        }
        // A batch needs at least one input on the command line or one list. The lists are only
        // read later, so an empty list file is not caught here.
        if (inputs.empty() && options.listFiles.empty()) {
            return Refuse("no input file given");
        }
        options.action = ConverterOptions::Action::Batch;
        options.inputs = std::move(inputs);
        ParsedCommandLine parsed;
        parsed.ok = true;
        parsed.options = std::move(options);
        return parsed;
    }
    // When several of these are given without -O, the message names -j first, then --from-list,
    // then -0.
    if (!options.listFiles.empty() || parse.jobsGiven || options.nullSeparated) {
        return Refuse(std::string(parse.jobsGiven              ? "-j"
                                  : !options.listFiles.empty() ? "--from-list"
                                                               : "-0") +
                      " needs an output folder (-O FOLDER)");
    }
    if (inputs.empty()) {
        return Refuse("no input file given");
    }
    // Only the first two inputs are quoted, however many were given.
    if (inputs.size() > 1) {
        return Refuse("more than one input file given (" + Quoted(inputs[0]) + ", " +
                      Quoted(inputs[1]) + "); use -O FOLDER for several");
    }
    options.input = inputs[0];
    if (options.input.empty()) {
        return Refuse("the input file name is empty");
    }
    // Without -o, the output path is worked out from the input; with -o, the given name is used
    // unchanged.
    if (!parse.outputGiven) {
        options.output = ConverterPaths::DefaultOutputPath(options.input);
    }
    ParsedCommandLine parsed;
    parsed.ok = true;
    parsed.options = std::move(options);
    return parsed;
}

// The option lines come from kOptions, so --help and the parser always name the same options. The
// fixed text around them lists the exit codes and the job protocol.
std::string UsageText() {
    return "Usage: ostrevine-convert [options] [-o OUTPUT] [--] INPUT\n"
           "       ostrevine-convert [options] -O FOLDER [--from-list FILE] [--] [INPUT...]\n"
           "       ostrevine-convert [options] --jobs-from-stdin\n"
           "Converts JBIG1 and JBIG2 images into baseline JPEG files, and the JBIG2 pages of\n"
           "a scanned PDF to JPEG: one file per JBIG2 image, in page order, named as the\n"
           "pages of a multi-page JBIG2 file are (the page's rotation and scale are not\n"
           "applied: images are converted, not pages). A JBIG2 stream without file header\n"
           "(pdfimages's NAME.jb2e) takes its globals from NAME.sym, .glob or .jb2g.\n"
           "\n"
           "Options:\n" +
           OptionLines(Section::Single) +
           "  --                end of options: the next arguments are inputs even if they\n"
           "                    start with \"-\"\n"
           "\n"
           "Many files in one call:\n" +
           OptionLines(Section::Batch) +
           "Each failed file gets one line on stderr; an existing output is skipped and\n"
           "reported as such; a summary line goes to stdout. Exit code 0 when every file was\n"
           "converted or skipped, 8 when any was not converted.\n"
           "\n"
           "For programs that hand over files one by one:\n" +
           OptionLines(Section::Jobs) +
           "Each job is three fields, each ended by a NUL byte: the input, the output file\n"
           "and either nothing or \"replace\". Each is converted as the one-file command\n"
           "(-o OUTPUT INPUT) converts it, with the options given here; after each, four\n"
           "fields, each ended by a NUL byte, go to stdout: the job's number (from 1), its\n"
           "exit code, the number of files written and the reason (empty on success).\n"
           "Nothing else goes to stdout. The program ends with 0 at the end of stdin, or\n"
           "with 2 and a line on stderr when a job cannot be read.\n"
           "\n"
           "An existing output file is never replaced without --replace. Pages 2, 3, ... of a\n"
           "multi-page JBIG2 file go to OUTPUT with \"-2\", \"-3\", ... before its extension;\n"
           "they are written only when every page converts and none of the files exists.\n"
           "An output that would not fit on its disk (leaving an eighth of the free space,\n"
           "at most 64 MiB, to others) is refused as on a full disk.\n"
           "Exit codes: 0 written, 2 usage, 3 input unreadable, 4 data not recognised,\n"
           "corrupt, unsupported or beyond the limits, 5 output exists, 6 output cannot be\n"
           "written, 7 no reader plug-in found, 8 some files of a batch not converted.\n";
}
