// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

// The per-user store of text values: application "Velmorant", section "Ostrevine", kept as
// the INI file Velmorant.conf in the user's config folder. Every read goes to the file and
// every write reaches it at once; nothing is cached. Failures are thrown as Failure so that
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

private:
    QString m_filePath;
};
