// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// The command line of ostrevine-convert:
//   ostrevine-convert [options] [-o OUT] [--] IN
//   ostrevine-convert [options] -O FOLDER [--from-list FILE] [-0] [--] [IN...]
//   ostrevine-convert [options] --jobs-from-stdin
// Options come in any order, before or after the inputs; "--" ends the options so that an
// input may start with "-". Without -o the output is IN with its extension replaced by ".jpg";
// with -O each output is FOLDER/ plus the input's file name with ".jpg".
struct ConverterOptions {
    enum class Action { Convert, Batch, Jobs, Help, Version };
    Action action = Action::Convert;
    int quality = 85;
    bool trueColours = false;
    // Replace existing outputs (atomically; never a folder) instead of refusing.
    bool replace = false;
    // Lift the work limits (pages, pixels, painted area); the JPEG and memory limits stay.
    bool allowHuge = false;
    std::string output;
    std::string input;

    // Batch mode (-O): the inputs named on the command line, then those of the list files.
    std::string outputFolder;
    std::vector<std::string> inputs;
    std::vector<std::string> listFiles;  // "-" is standard input
    bool nullSeparated = false;          // -0: the lists are separated by NUL bytes
    unsigned jobs = 0;                   // 0: one per processor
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
