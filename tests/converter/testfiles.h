// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "tests/converter/support/bitmap.h"

#include <QDir>
#include <QImage>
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

// Where two images first differ, for failure messages; empty when equal.
inline QString FirstDifference(const Bitmap& actual, const Bitmap& expected) {
    if (actual.width != expected.width || actual.height != expected.height) {
        return QString("size %1x%2, expected %3x%4")
            .arg(actual.width)
            .arg(actual.height)
            .arg(expected.width)
            .arg(expected.height);
    }
    for (std::uint32_t y = 0; y < actual.height; ++y) {
        for (std::uint32_t x = 0; x < actual.width; ++x) {
            if (actual.at(x, y) != expected.at(x, y)) {
                return QString("pixel (%1,%2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.at(x, y))
                    .arg(expected.at(x, y));
            }
        }
    }
    return {};
}

// The pixels of an image as grey bytes.
inline Bitmap BitmapOfImage(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    Bitmap bitmap(static_cast<std::uint32_t>(grey.width()),
                  static_cast<std::uint32_t>(grey.height()));
    for (int y = 0; y < grey.height(); ++y) {
        std::copy_n(grey.constScanLine(y), grey.width(),
                    bitmap.pixels.begin() + std::ptrdiff_t{y} * grey.width());
    }
    return bitmap;
}
