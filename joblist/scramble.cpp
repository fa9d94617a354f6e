// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/scramble.h"

#include <QByteArray>

namespace {

// Walks text and key together; combine gives the new code from a text code and a key code.
template <class Combine>
QByteArray walk(const QByteArray& codes, const QByteArray& key, Combine combine) {
    // Each output byte depends only on the text byte at the same position and on the key byte at
    // that position taken modulo the key length.
    QByteArray result;
    result.reserve(codes.size());
    qsizetype keyPosition = 0;
    for (const char code : codes) {
        // Codes are taken as unsigned 0 to 255, so bytes above 127 are not treated as negative.
        const int c = static_cast<unsigned char>(code);
        const int k = key.isEmpty() ? 0 : static_cast<unsigned char>(key.at(keyPosition));
        if (++keyPosition >= key.size()) {
            keyPosition = 0;
        }
        result.append(static_cast<char>(combine(c, k)));
    }
    return result;
}

}  // namespace

// Example: text code 200 with key code 100 gives 300, which is above 255, so the result is 300 −
// 255 = 45.
QByteArray ScrambleBytes(const QByteArray& codes, const QByteArray& key) {
    return walk(codes, key, [](int c, int k) {
        const int s = c + k;
        return s > 255 ? s - 255 : s;
    });
}

// Undoing that example: 45 − 100 = −55, which is below 1, so 255 is added and 200 comes back.
QByteArray UnscrambleBytes(const QByteArray& codes, const QByteArray& key) {
    return walk(codes, key, [](int c, int k) {
        const int d = c - k;
        return d < 1 ? d + 255 : d;
    });
}

QString ScrambleText(const QString& text, const QString& key) {
    // fromLatin1 turns each scrambled byte into one character with that same code, so the stored
    // text has exactly one character per UTF-8 byte of the input.
    return QString::fromLatin1(ScrambleBytes(text.toUtf8(), key.toUtf8()));
}

QString UnscrambleText(const QString& text, const QString& key) {
    // toLatin1 recovers the bytes exactly, because every character ScrambleText produces has a
    // code of at most 255.
    return QString::fromUtf8(UnscrambleBytes(text.toLatin1(), key.toUtf8()));
}
