#include "convert/pathutils.h"

#include <QFileInfo>

namespace Main {

bool PathExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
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

}  // namespace Main
