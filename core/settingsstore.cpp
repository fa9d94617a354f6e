// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/settingsstore.h"

#include "core/failure.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

QString keyPath(const QString& key) {
    return QLatin1String(SettingsStore::kSection) + QLatin1Char('/') + key;
}

[[noreturn]] void throwAccess(const QString& path, const char* what) {
    throw Failure(
        FailureNumber::PathFileAccessError,
        QStringLiteral("The settings file %1 cannot be %2").arg(path, QLatin1String(what)));
}

[[noreturn]] void throwTypeMismatch() {
    throw Failure(FailureNumber::TypeMismatch);
}

}  // namespace

QString SettingsStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + QLatin1String(kApplication) + QStringLiteral(".conf");
}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString SettingsStore::text(const QString& key, const QString& defaultValue) const {
    QSettings settings(m_filePath, QSettings::IniFormat);
    // QSettings keeps the error of a failed write to a file for the rest of the process, so a
    // read-only file would seem unreadable after the first change: the file itself decides.
    const QFileInfo file(m_filePath);
    if (settings.status() == QSettings::FormatError ||
        (file.exists() && (file.isDir() || !file.isReadable()))) {
        throwAccess(m_filePath, "read");
    }
    const QVariant value = settings.value(keyPath(key));
    if (!value.isValid()) {
        return defaultValue;
    }
    // A hand-edited value with commas comes back as a list; it is still one text.
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.toString();
}

int SettingsStore::toWholeNumber(const QString& text) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    const int whole = trimmed.toInt(&ok);
    if (ok) {
        return whole;
    }
    // A stored real number is rounded as the conversion to a whole number does: halves to even.
    const double real = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(real) || std::fabs(real) > std::numeric_limits<int>::max()) {
        throwTypeMismatch();
    }
    return static_cast<int>(std::nearbyint(real));
}

bool SettingsStore::toTruthValue(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    if (!ok) {
        throwTypeMismatch();
    }
    return number != 0.0;
}

int SettingsStore::wholeNumber(const QString& key, int defaultValue) const {
    return toWholeNumber(text(key, QString::number(defaultValue)));
}

bool SettingsStore::truthValue(const QString& key, bool defaultValue) const {
    return toTruthValue(text(key, defaultValue ? QStringLiteral("1") : QStringLiteral("0")));
}

void SettingsStore::save(const QString& key, const QString& value) const {
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(keyPath(key), value);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        throwAccess(m_filePath, "written");
    }
}

void SettingsStore::save(const QString& key, int value) const {
    save(key, QString::number(value));
}

void SettingsStore::saveTruth(const QString& key, bool value) const {
    save(key, value ? QStringLiteral("True") : QStringLiteral("False"));
}
