/*
 * Answers plain questions about paths on disk and tidies path text; an empty path never counts as
 * existing.
 */
#include "convert/pathutils.h"

#include <QFileInfo>

namespace Main {

bool PathExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    // A path counts as existing only when its modification time can also be read.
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

QString CollapseBackslashes(const QString& path) {
    QString result;
    result.reserve(path.size());
    for (const QChar c : path) {
        // Each run of forward slashes becomes one, so "a//b///c" gives "a/b/c"; every other
        // character is kept as it is.
        if (c == QLatin1Char('/') && result.endsWith(QLatin1Char('/'))) {
            continue;
        }
        result.append(c);
    }
    return result;
}

}  // namespace Main
