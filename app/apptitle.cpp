// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/apptitle.h"

namespace {
// Created with the whole product name on first use, so ApplicationTitle before SetApplicationTitle
// gives the uncut name.
QString& titleSlot() {
    static QString title = QLatin1String(kProductName);
    return title;
}
}  // namespace

QString ApplicationTitleFor(const QString& productName) {
    QString title = productName;
    // The body runs before the length test, so a name with a blank always loses at least its last
    // word, however short.
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0) {
            break;
        }
        title.truncate(blank);
    } while (title.size() > 40);
    return title;
}

QString ApplicationTitle() {
    return titleSlot();
}

void SetApplicationTitle() {
    titleSlot() = ApplicationTitleFor(QLatin1String(kProductName));
}
