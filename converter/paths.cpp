// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/paths.h"

namespace ConverterPaths {
namespace {

// Where the extension of path starts, or the path's length when it has none.
std::size_t ExtensionStart(const std::string& path) {
    // The search for the last slash bounds the final name, so a dot in a folder name ("a.b/scan")
    // is never taken for an extension.
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    // A dot before nameStart lies in a folder, and one at nameStart begins a hidden name, so
    // ".jbg" and "dir/.jbg" count as having no extension.
    if (dot == std::string::npos || dot <= nameStart) {
        return path.size();
    }
    return dot;
}

}  // namespace

std::string DefaultOutputPath(const std::string& input) {
    return input.substr(0, ExtensionStart(input)) + ".jpg";
}

std::string PageOutputPath(const std::string& output, unsigned page) {
    // Page 0 is handled like page 1 and gets OUT unchanged.
    if (page <= 1) {
        return output;
    }
    const std::size_t dot = ExtensionStart(output);
    // Example: "out.jpg" and page 3 give dot 3, then "out" + "-3" + ".jpg", which is "out-3.jpg".
    return output.substr(0, dot) + "-" + std::to_string(page) + output.substr(dot);
}

std::vector<std::string> GlobalsCandidates(const std::string& input) {
    const std::string stem = input.substr(0, ExtensionStart(input));
    std::vector<std::string> candidates;
    for (const char* extension : {".sym", ".glob", ".jb2g"}) {
        // The whole input is compared, so an input named "scan.sym" does not offer itself and gets
        // only "scan.glob" and "scan.jb2g".
        if (stem + extension != input) {
            candidates.push_back(stem + extension);
        }
    }
    return candidates;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A slash at index 0 is the root, which substr(0, 0) would turn into "". So "/scan.jbg" gives
    // "/", and "dir/" gives "dir".
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace ConverterPaths
