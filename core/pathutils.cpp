// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/pathutils.h"

#include "core/failure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Main {

namespace {

QChar separatorOf(PathStyle style) {
    return style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

// Pairs of backslashes become one, left to right, without looking at what was produced.
QString halvePairs(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size() &&
            text[i + 1] == QLatin1Char('\\')) {
            ++i;
        }
    }
    return result;
}

// Each of the nine owner, group and other flags is mapped to its POSIX bit. Any flag not in this
// table adds nothing to the mode.
mode_t modeOf(QFileDevice::Permissions permissions) {
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR},  {QFileDevice::WriteOwner, S_IWUSR},
        {QFileDevice::ExeOwner, S_IXUSR},   {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},  {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto& [permission, bit] : bits) {
        if (permissions.testFlag(permission)) {
            mode |= bit;
        }
    }
    return mode;
}

}  // namespace

bool PathExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    // An entry whose modification time cannot be read counts as missing, even when exists() is
    // true.
    return info.exists() && info.lastModified().isValid();
}

std::optional<bool> IsFolder(const QString& path) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        return std::nullopt;
    }
    return info.isDir();
}

QString FileNameOf(const QString& path, PathStyle style) {
    // lastIndexOf gives -1 when there is no separator, so mid(0) returns the whole path. For
    // "a/b.txt" the index is 1 and the result is "b.txt".
    return path.mid(path.lastIndexOf(separatorOf(style)) + 1);
}

QString FolderOf(const QString& path, PathStyle style) {
    // With no separator this is left(0), which is empty. For "a/b.txt" it gives "a/".
    return path.left(path.lastIndexOf(separatorOf(style)) + 1);
}

QString StripExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 (".jbg") or no dot at all (-1) keeps the name whole. "a.b.c" loses only
    // ".c".
    return dot >= 1 ? name.left(dot) : name;
}

QString CollapseBackslashes(const QString& path, PathStyle style) {
    if (style == PathStyle::Native) {
        QString result;
        result.reserve(path.size());
        for (const QChar c : path) {
            // A slash is dropped when the result already ends in one, so "//a//b" becomes "/a/b".
            if (c == QLatin1Char('/') && result.endsWith(QLatin1Char('/'))) {
                continue;
            }
            result.append(c);
        }
        return result;
    }
    const QLatin1Char backslash('\\');
    if (!path.startsWith(backslash)) {
        return halvePairs(path);
    }
    // rest moves past every leading backslash. Those are all replaced by exactly two, so
    // "\\\\\\\\server" (four) and "\\server" (one) both start with two.
    qsizetype rest = 1;
    while (rest < path.size() && path[rest] == backslash) {
        ++rest;
    }
    return QStringLiteral("\\\\") + halvePairs(QStringView(path).mid(rest));
}

void WriteBytesIfMissing(const QByteArray& bytes, const QString& path,
                         QFileDevice::Permissions permissions) {
    // An existing entry returns before any open, so it is never touched.
    if (PathExists(path)) {
        return;
    }
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL with O_NOFOLLOW: whatever appeared at path since the test (a file, a link) is
    // left alone and reported rather than written through.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    // The file is created with owner read and write only. The requested permissions are applied
    // afterwards by fchmod.
    if (fd < 0) {
        throw FileSystemFailure(errno, path);
    }
    const int error = SetModeWriteAllAndClose(fd, modeOf(permissions), bytes);
    if (error != 0) {
        ::unlink(name.constData());
        throw FileSystemFailure(error, path);
    }
}

int SetModeWriteAllAndClose(int fd, mode_t mode, const QByteArray& bytes) {
    // A failed fchmod skips every write, but the descriptor is still closed below.
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    const char* data = bytes.constData();
    auto left = static_cast<size_t>(bytes.size());
    while (error == 0 && left > 0) {
        const ssize_t written = ::write(fd, data, left);
        // After EINTR the same write is retried. Any other errno ends the loop through the error
        // test in its condition.
        if (written < 0) {
            if (errno != EINTR) {
                error = errno;
            }
            continue;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // A close failure is kept only when nothing failed earlier, and an EINTR from close is not
    // counted as a failure.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    return error;
}

void DeleteFileQuiet(const QString& path) {
    // QFile::remove is tried first. On failure, ForceDeleteFile's unlink is tried, and its Failure
    // is swallowed.
    if (QFile::remove(path)) {
        return;
    }
    try {
        ForceDeleteFile(path);
    } catch (const Failure&) {
        // The file stays where it is; nobody is told.
    }
}

void ForceDeleteFile(const QString& path) {
    // Removing a name needs write access to its folder only, so the file's own read-only
    // state never stands in the way.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        throw FileSystemFailure(errno, path);
    }
}

}  // namespace Main
