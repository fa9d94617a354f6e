// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// The per-user store of text values: application "Velmorant", section "Ostrevine", kept as
// the INI file Velmorant.conf in the user's config folder, in the format QSettings reads and
// writes. Every read looks at the file (what another copy of the program wrote is seen at
// once) and every write is in the file, replaced whole, before save() returns. A write
// changes only its key's line, so a large value elsewhere in the file costs a copy, not a
// parse. A file that is not a regular file (a FIFO, a device, a folder), or larger than
// kMaxFileSize, is unreadable and never opened for reading. Failures are thrown as Failure so that
// the step that read or wrote reports them.
class SettingsStore {
public:
    static constexpr char kApplication[] = "Velmorant";
    static constexpr char kSection[] = "Ostrevine";

    // $XDG_CONFIG_HOME (default ~/.config) + "/Velmorant.conf".
    static QString defaultFilePath();

    explicit SettingsStore(QString filePath = defaultFilePath());

    const QString& filePath() const { return m_filePath; }

    // The stored text, or the default when the key is absent.
    QString text(const QString& key, const QString& defaultValue = QString()) const;
    // A whole number; a stored text that is not one throws Failure{TypeMismatch}.
    int wholeNumber(const QString& key, int defaultValue) const;
    // "True"/"False" in any letter case, or a number (non-zero is true); else TypeMismatch.
    bool truthValue(const QString& key, bool defaultValue) const;

    void save(const QString& key, const QString& value) const;
    void save(const QString& key, int value) const;        // decimal, e.g. "85"
    void saveTruth(const QString& key, bool value) const;  // "True" or "False"

    // The conversions of stored texts, for callers that hold a text already.
    static int toWholeNumber(const QString& text);
    static bool toTruthValue(const QString& text);

    // The longest a write waits for another copy of the program to finish its own.
    static constexpr int kLockWaitMs = 2000;
    // The largest file read or written: a larger one is unreadable, and a write that would
    // make one fails.
    static constexpr qint64 kMaxFileSize = qint64{16} << 20;

private:
    struct Cache;
    // The file as last read or written; copies of a store share it.
    const Cache& current(const char* failing) const;

    QString m_filePath;
    std::shared_ptr<Cache> m_cache;
};
