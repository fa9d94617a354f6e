// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <sys/types.h>

#include <optional>

// Path and file utilities shared by the list, the scans and the run.
namespace Main {

// Which separator the string utilities split and join on. The program uses Native ('/');
// Windows keeps the backslash rules (drive letters, "\\server" shares) for paths in that form.
enum class PathStyle { Native, Windows };

// True when the entry's last-modified time can be read; never fails.
bool PathExists(const QString& path);

// True for a folder, false for another entry, no value when the entry cannot be read.
std::optional<bool> IsFolder(const QString& path);

// Everything after the last separator; the whole path when it has none.
QString FileNameOf(const QString& path, PathStyle style = PathStyle::Native);

// Everything up to and including the last separator; empty when there is none.
QString FolderOf(const QString& path, PathStyle style = PathStyle::Native);

// The name without its last extension. A name whose only dot is its first character
// (".jbg") is kept whole. Meant for a file name: it looks at no separator.
QString StripExtension(const QString& name);

// Native: every run of '/' becomes one, a leading run included.
// Windows: doubled backslashes become one, scanning pairs from the left (three give two);
// a path that starts with a backslash gets exactly two in front ("\\server" form).
QString CollapseBackslashes(const QString& path, PathStyle style = PathStyle::Native);

// Lets pending events run, then creates the file at path with exactly these bytes, unless
// something already exists there: an existing entry is never opened, followed or changed.
// Throws Failure when the file cannot be created or written in full (missing folder, no
// access, disk full); a partly written file is removed again.
void WriteBytesIfMissing(const QByteArray& bytes, const QString& path,
                         QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner);

// Sets the file's mode exactly (the umask may only narrow a mode given at creation), writes all
// of bytes to it and closes it, which happens whatever fails. Returns 0, or the errno of the
// first failure.
int SetModeWriteAllAndClose(int fd, mode_t mode, const QByteArray& bytes);

// Lets pending events run and deletes the file; falls back to ForceDeleteFile. Never fails:
// a file that cannot be deleted stays where it is.
void DeleteFileQuiet(const QString& path);

// Deletes the file even when it is read-only (its own write bit cleared), as long as its
// folder may be written. Throws Failure otherwise (missing file, no access, a folder).
void ForceDeleteFile(const QString& path);

}  // namespace Main
