// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/support/runfixture.h"

#include <QDir>

// The script is captured by value. Only the converter id gets the shell script with "#!/bin/sh"
// prepended; every other id goes to the embedded resource.
Main::ToolLoader ScriptAsConverter(const QByteArray& script) {
    return [script](int id) {
        return id == Main::kConverterResource ? QByteArray("#!/bin/sh\n") + script
                                              : Main::LoadToolResource(id);
    };
}

QStringList RunToolFolders(const QString& base) {
    QStringList folders;
    // Hidden and System are included so that hidden or special entries matching the pattern are
    // listed too.
    const QStringList names = QDir(base).entryList({QStringLiteral("ostrevine-*")},
                                                   QDir::Dirs | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        folders << base + QLatin1Char('/') + name;
    }
    return folders;
}
