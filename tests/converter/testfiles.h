// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QDir>
#include <QString>
#include <QtTest>

// The third-party JBIG files beside the project (see ../shared/testdata/README.md), or an empty
// string when they are not there.
inline QString ThirdPartyTestData() {
    const QString folder = qEnvironmentVariable("OSTREVINE_TESTDATA");
    return !folder.isEmpty() && QDir(folder).exists() ? QDir(folder).absolutePath() : QString();
}

#define REQUIRE_THIRD_PARTY_DATA(folder)                                        \
    const QString folder = ThirdPartyTestData();                                \
    if (folder.isEmpty()) {                                                     \
        QSKIP("the third-party JBIG files (../shared/testdata) are not there"); \
    }
