// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/startup.h"

#include "core/dialogs.h"
#include "core/failure.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

QString DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty()) {
        throw Failure(FailureNumber::InvalidProcedureCall,
                      QStringLiteral("The desktop folder cannot be determined"));
    }
    return desktop + QLatin1Char('/');
}

int DrawPercent() {
    // Seeded from the time of day, as the program always did; no secret depends on it.
    static QRandomGenerator generator(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    return generator.bounded(1, 101);
}

void OpenMakerSiteAtRandom(Dialogs& dialogs, const std::function<int()>& drawPercent) {
    if (drawPercent() == 7) {
        dialogs.openUrl(QUrl(QLatin1String(kMakerSiteAddress)));
    }
}
