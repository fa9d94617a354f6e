#pragma once

#include <string>
#include <vector>

// The command line of ostrevine-convert:
//   ostrevine-convert [-q N] [-out jpeg] [-truecolors] [-o OUT] [--] IN
// Options come in any order, before or after the input; "--" ends the options so that an
// input may start with "-". Without -o the output is IN with its extension replaced by ".jpg".
struct ConverterOptions {
    enum class Action { Convert, Help, Version };
    Action action = Action::Convert;
    int quality = 85;
    bool trueColours = false;
    std::string output;
    std::string input;
};

struct ParsedCommandLine {
    bool ok = false;
    ConverterOptions options;
    // Why the command line was refused, for users.
    std::string error;
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string UsageText();
