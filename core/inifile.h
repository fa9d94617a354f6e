// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The INI text of a settings file, read and changed the way QSettings reads and writes it,
// one section and one key at a time: a change replaces or inserts the one line of its key and
// leaves every other byte of the file as it was. So a change costs a copy of the file, not
// the parsing and escaping of every value in it (a stored list of 100 000 paths made each
// change of a slider take a fifth of a second).
namespace IniFile {

// The texts of one section's keys, as QSettings reads them: escapes undone, a value with
// unquoted commas joined again with ", ". wellFormed is false where QSettings reports a
// format error (a line without "=", a section header without "]").
struct Section {
    QHash<QString, QString> values;
    bool wellFormed = true;
};
Section ReadSection(const QByteArray& data, const QString& section);

// The value as QSettings writes a text: escaped, quoted when it must be, UTF-8.
QByteArray EscapedValue(const QString& value);

// data with key of section set to value: the key's line replaced (the last one when a hand
// edit left several), or a new line inserted in key order, or the section added at the end.
QByteArray WithValue(const QByteArray& data, const QString& section, const QString& key,
                     const QString& value);

}  // namespace IniFile
