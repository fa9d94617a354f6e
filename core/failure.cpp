// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/failure.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <utility>

QString FailureDescription(int number) {
    // Built once on the first call; the array size must equal the number of entries, and lookup is
    // a linear search over them.
    static const std::array<std::pair<int, const char*>, 13> table = {{
        {FailureNumber::InvalidProcedureCall, "Invalid procedure call or argument"},
        {FailureNumber::TypeMismatch, "Type mismatch"},
        {FailureNumber::BadFileNameOrNumber, "Bad file name or number"},
        {FailureNumber::FileNotFound, "File not found"},
        {FailureNumber::FileAlreadyExists, "File already exists"},
        {FailureNumber::DiskFull, "Disk full"},
        {FailureNumber::PermissionDenied, "Permission denied"},
        {FailureNumber::PathFileAccessError, "Path/File access error"},
        {FailureNumber::PathNotFound, "Path not found"},
        {FailureNumber::ResourceNotFound, "Resource not found"},
        {FailureNumber::InvalidPropertyValue, "Invalid property value"},
        {FailureNumber::InvalidPicture, "Invalid picture"},
        {FailureNumber::FileBufferTooSmall, "The file name buffer is too small"},
    }};
    for (const auto& [known, text] : table) {
        if (known == number) {
            return QLatin1String(text);
        }
    }
    // A number not in the table gives a null text, so Failure(number) with such a number has an
    // empty description.
    return QString();
}

Failure FileSystemFailure(int errorNumber, const QString& path) {
    switch (errorNumber) {
        // For /a/b/c.txt: FileNotFound when /a/b is a folder, PathNotFound when it is not; with no
        // path there is nothing to check.
        case ENOENT:
            if (path.isEmpty()) {
                return Failure(FailureNumber::BadFileNameOrNumber);
            }
            // A missing file in a folder that is there, or a way that leads nowhere.
            return Failure(QFileInfo(QFileInfo(path).absolutePath()).isDir()
                               ? FailureNumber::FileNotFound
                               : FailureNumber::PathNotFound);
        // A part of the path is not a folder, or symbolic links loop: the way leads nowhere.
        case ENOTDIR:
        case ELOOP:
            return Failure(FailureNumber::PathNotFound);
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EBUSY:
            return Failure(FailureNumber::PermissionDenied);
        // An exhausted quota and a file too large are shown as a full disk too.
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Failure(FailureNumber::DiskFull);
        case EEXIST:
            return Failure(FailureNumber::FileAlreadyExists);
        // Errors about the shape of the name.
        case ENAMETOOLONG:
        case EINVAL:
        case EILSEQ:
            return Failure(FailureNumber::BadFileNameOrNumber);
        default:
            // Every other error number.
            return Failure(FailureNumber::PathFileAccessError);
    }
}
