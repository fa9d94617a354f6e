// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class CancelFlag;
class Dialogs;
class QWidget;
class StepReport;

// The folder scan shared by "Add All JBIG File(s) In Folder", dropped folders and the sample
// files. A folder list holds folder paths that each end with one '/'.
namespace AddFolder {

// File attributes derived from the file system, with the values the scan rules are written in:
// 16 folder, 2 hidden (the name starts with '.'), 32 archive (every regular file), 1 read-only
// (the owner may not write), 1024 symbolic link. 4 (system) never occurs here.
namespace Attribute {
inline constexpr int ReadOnly = 1;
inline constexpr int Hidden = 2;
inline constexpr int System = 4;
inline constexpr int Folder = 16;
inline constexpr int Archive = 32;
inline constexpr int ReparsePoint = 1024;
}  // namespace Attribute

// A file that is hidden and archive and nothing else (an ordinary dot-file) is never added.
inline constexpr int kSkippedFileAttributes = Attribute::Archive | Attribute::Hidden;
// Folders that are neither entered nor added, unless they are the root.
inline constexpr int kHiddenSystemFolder =
    Attribute::Folder | Attribute::System | Attribute::Hidden;
inline constexpr int kHiddenSystemFolderLink = kHiddenSystemFolder | Attribute::ReparsePoint;

// The platform's path limit in bytes (PATH_MAX): longer folder paths and names are not entered.
inline constexpr int kMaxPath = 4096;

// The attributes of the entry at path; a link reports its target's type and permissions.
// Throws Failure{FileNotFound} when the entry cannot be read.
int Attributes(const QString& path);

// The names that GetFilesInFolder finds, 1-based: at(1) to at(upperBound()). With no name the
// list is the single empty entry 0, so that a loop from 1 to upperBound() does nothing.
class FileNameList {
public:
    FileNameList() = default;
    explicit FileNameList(QStringList names) : m_names(std::move(names)) {}

    int lowerBound() const { return m_names.isEmpty() ? 0 : 1; }
    int upperBound() const { return static_cast<int>(m_names.size()); }
    // index from lowerBound() to upperBound().
    QString at(int index) const { return index == 0 ? QString() : m_names.at(index - 1); }
    const QStringList& names() const { return m_names; }

private:
    QStringList m_names;
};

// Extends the folder list by all sub-folders of its folders, breadth-first: the listed folders,
// then every first-level sub-folder, then every second-level one, and so on; siblings sorted by
// name. Sub-folders whose names are unsafe (HasUnsafeChars) or whose paths pass kMaxPath are
// left out with everything below them. A folder that cannot be listed for lack of permission
// or because it is gone is removed from the list, silently. Each real folder is entered at most
// once per scan, so a link that leads back up the tree cannot make the scan run away.
// Other failures are reported through dialogs as
// "in KestrinTitle2021/08/31.AddFolder.GetSubDirectories2016 " and the scan goes on.
// Pending window events are processed at every folder; when cancel is set then, the scan stops
// and the list holds what was found so far.
void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs, QWidget* owner,
                           const CancelFlag* cancel = nullptr);

// The names of the files in folder (with or without its trailing '/') that match pattern,
// without regard to letter case: '*' any run, '?' one character; "*.*" matches every name;
// alternatives are separated by ';' ("*.jbg;*.jb2").
// Hidden files are included, folders are not, and a name is kept only when IsExistingFile is
// true for it. Sorted by name. A folder that is gone gives no names; other failures to list it
// are thrown as Failure. A set cancel flag ends the listing early, with no names.
FileNameList GetFilesInFolder(const QString& folder, const QString& pattern,
                              const CancelFlag* cancel = nullptr);

// True when path names a regular file (a link to one included) that can be opened; opening
// needs no access to the file itself. Never fails.
bool IsExistingFile(const QString& path);

// True when name holds a character the scan refuses: a code point below 32, from 127 to 159,
// '?' or U+FFFD (what a name that is not valid UTF-8 decodes to).
bool HasUnsafeChars(const QString& name);

// folder with one '/' at its end, as the folder list holds it.
QString FolderEntry(const QString& folder);

// folder and name joined by exactly one '/'.
QString JoinPath(const QString& folder, const QString& name);

// The text the scans append for a path they formed: runs of separators collapsed.
QString ListedPath(const QString& path);

// True when the scans keep a file: IsExistingFile, and then attributes other than
// kSkippedFileAttributes.
bool KeepsFile(const QString& path);

// KeepsFile for a name that GetFilesInFolder has just listed, at path. The listing found
// IsExistingFile true for it a moment ago, and a name that does not begin with '.' cannot
// have the attributes 34, so only dot-names are looked up again. This spares a lookup per
// file, which was most of a scan's time on a large tree.
bool KeepsListedFile(const QString& name, const QString& path);

// Appends, for every folder of the scanned list in order, each of its files that matches
// pattern and that the scan keeps: no name beginning with '~', KeepsFile. Statements run
// through steps at the step numbers of the click's report (122 to 138). Stops when cancel is
// set, looked at whenever the scan has let events run.
void AppendFolderFiles(StepReport& steps, const QStringList& folders, const QString& pattern,
                       const std::function<void(const QString&)>& append,
                       const CancelFlag* cancel = nullptr);

}  // namespace AddFolder
