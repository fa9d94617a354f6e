#pragma once

#include <QString>

#include <optional>

// Path and file utilities shared by the list, the scans and the run.
namespace Main {

// True when the entry's last-modified time can be read; never fails.
bool PathExists(const QString& path);

// True for a folder, false for another entry, no value when the entry cannot be read.
std::optional<bool> IsFolder(const QString& path);

// Collapses every run of separators to one (a leading run included).
QString CollapseBackslashes(const QString& path);

}  // namespace Main
