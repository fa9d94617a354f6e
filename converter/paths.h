// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// File names the converter derives from the ones it is given. The extension of a path is the
// part of its last name from the last dot on, unless that dot starts the name.
namespace ConverterPaths {

// IN with its extension replaced by ".jpg" ("scan.jbg" -> "scan.jpg", "scan" -> "scan.jpg").
std::string DefaultOutputPath(const std::string& input);

// Where page n of a multi-page input goes: OUT itself for page 1, otherwise OUT with "-n"
// before its extension ("scan.jpg" -> "scan-2.jpg", "scan" -> "scan-2").
std::string PageOutputPath(const std::string& output, unsigned page);

// Files that may hold the global segments of a JBIG2 stream without file header, in the
// order they are tried: the input's stem with ".sym", ".glob", then ".jb2g" ("scan.0000" ->
// "scan.sym", "scan.glob", "scan.jb2g"; pdfimages writes "img-000.jb2e" beside
// "img-000.jb2g"). The input itself is never among them.
std::vector<std::string> GlobalsCandidates(const std::string& input);

// The folder part of a path, "." when it has none.
std::string FolderOf(const std::string& path);

}  // namespace ConverterPaths
