// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The key of the stored sample list. The scrambling only keeps the list from being read at a
// glance in the settings file; it protects nothing.
inline constexpr char kSnapshotKey[] = "quillmar";

// The code arithmetic: each code plus (or minus) the code of the key character at the key
// position, the key starting over after its last character; 255 + 1 wraps to 1.
QByteArray ScrambleBytes(const QByteArray& codes, const QByteArray& key);
QByteArray UnscrambleBytes(const QByteArray& codes, const QByteArray& key);

// Adds the key's codes to the text's UTF-8 bytes, one key character per byte, wrapping from
// 255 to 1; the result holds one character per byte (codes 1 to 255). Any length.
QString ScrambleText(const QString& text, const QString& key);

// The inverse of ScrambleText with the same key.
QString UnscrambleText(const QString& text, const QString& key);
