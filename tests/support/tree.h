// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds a tree below base. Entries are raw bytes, so that names need not be valid UTF-8:
// "A/" a folder, "A/x.jbg" an empty file, "A/x.jbg:ro" a read-only one, "L->target" a link.
// Missing parent folders are made. False when the file system refused one.
inline bool MakeTree(const QString& base, const QList<QByteArray>& entries) {
    const QByteArray root = QFile::encodeName(base) + '/';
    const auto makeParents = [&root](const QByteArray& entry) {
        for (qsizetype slash = entry.indexOf('/'); slash > 0;
             slash = entry.indexOf('/', slash + 1)) {
            const QByteArray folder = root + entry.left(slash);
            if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
        return true;
    };
    for (QByteArray entry : entries) {
        const qsizetype arrow = entry.indexOf("->");
        if (arrow >= 0) {
            const QByteArray link = entry.left(arrow);
            if (!makeParents(link) ||
                ::symlink(entry.mid(arrow + 2).constData(), (root + link).constData()) != 0) {
                return false;
            }
            continue;
        }
        if (!makeParents(entry)) {
            return false;
        }
        if (entry.endsWith('/')) {
            continue;
        }
        const bool readOnly = entry.endsWith(":ro");
        if (readOnly) {
            entry.chop(3);
        }
        const int fd = ::open((root + entry).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        if (readOnly && ::chmod((root + entry).constData(), 0444) != 0) {
            return false;
        }
    }
    return true;
}

// Removes base and everything below it, names that are not UTF-8 included.
inline void RemoveTree(const QString& base) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(base).toStdString()),
                                ignored);
}

// The paths below base, without base and its separator; a path outside base stays whole.
inline QStringList RelativeTo(const QString& base, const QStringList& paths) {
    const QString prefix = base + QLatin1Char('/');
    QStringList relative;
    for (const QString& path : paths) {
        relative.append(path.startsWith(prefix) ? path.mid(prefix.size()) : path);
    }
    return relative;
}
