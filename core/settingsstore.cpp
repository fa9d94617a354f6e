// SPDX-License-Identifier: AGPL-3.0-or-later
#include "core/settingsstore.h"

#include "core/failure.h"
#include "core/inifile.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What tells one version of the file from another: a new file (replaced whole, as every
// writer of ours and QSettings does) has a new inode and change time, an edit in place a new
// size or change time.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Identity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Identity identityOf(const struct stat& status) {
    return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

[[noreturn]] void throwAccess(const QString& path, const char* what,
                              const QString& why = QString()) {
    throw Failure(
        FailureNumber::PathFileAccessError,
        QStringLiteral("The settings file %1 cannot be %2").arg(path, QLatin1String(what)) + why);
}

QString tooLarge() {
    return QStringLiteral(": it is larger than any this program writes (%1 MiB)")
        .arg(SettingsStore::kMaxFileSize >> 20);
}

[[noreturn]] void throwTypeMismatch() {
    throw Failure(FailureNumber::TypeMismatch);
}

// Reads the whole regular file at path; false with errno set otherwise. A FIFO or device is
// opened without waiting and refused, a file that grows past the largest we take while it
// is read too (EFBIG).
bool readRegularFile(const QByteArray& path, QByteArray& bytes, Identity& identity) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > SettingsStore::kMaxFileSize) {
        ::close(fd);
        errno = S_ISREG(status.st_mode) ? EFBIG : EINVAL;
        return false;
    }
    bytes.resize(static_cast<qsizetype>(status.st_size));
    qsizetype done = 0;
    while (true) {
        if (done == bytes.size()) {
            if (done > SettingsStore::kMaxFileSize) {
                ::close(fd);
                errno = EFBIG;
                return false;
            }
            bytes.resize(done + 4096);  // it may have grown meanwhile
        }
        const ssize_t got =
            ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            const int error = errno;
            ::close(fd);
            bytes.resize(done);
            identity = identityOf(status);
            errno = error;
            return got == 0;
        }
        done += got;
    }
}

}  // namespace

struct SettingsStore::Cache {
    Identity identity;
    bool loaded = false;
    QByteArray bytes;
    IniFile::Section section;
};

const SettingsStore::Cache& SettingsStore::current(const char* failing) const {
    const QByteArray path = QFile::encodeName(m_filePath);
    struct stat status {};
    Identity identity;
    if (::stat(path.constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            throwAccess(m_filePath, failing);
        }
        // Parsing hundreds of megabytes would keep the window from appearing for a minute.
        if (status.st_size > kMaxFileSize) {
            throwAccess(m_filePath, failing, tooLarge());
        }
        identity = identityOf(status);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        throwAccess(m_filePath, failing);
    }
    Cache& cache = *m_cache;
    if (cache.loaded && cache.identity == identity) {
        return cache;
    }
    cache.loaded = false;
    cache.bytes.clear();
    cache.section = {};
    if (identity.exists && !readRegularFile(path, cache.bytes, identity)) {
        if (errno != ENOENT && errno != ENOTDIR) {
            throwAccess(m_filePath, failing, errno == EFBIG ? tooLarge() : QString());
        }
        identity = {};
    }
    cache.section = IniFile::ReadSection(cache.bytes, QLatin1String(kSection));
    cache.identity = identity;
    cache.loaded = true;
    return cache;
}

QString SettingsStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + QLatin1String(kApplication) + QStringLiteral(".conf");
}

SettingsStore::SettingsStore(QString filePath)
    : m_filePath(std::move(filePath)), m_cache(std::make_shared<Cache>()) {}

QString SettingsStore::text(const QString& key, const QString& defaultValue) const {
    const Cache& cache = current("read");
    if (!cache.section.wellFormed) {
        throwAccess(m_filePath, "read");
    }
    const auto value = cache.section.values.constFind(key);
    return value == cache.section.values.cend() ? defaultValue : *value;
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
    const QFileInfo file(m_filePath);
    if (!QDir().mkpath(file.absolutePath())) {
        throwAccess(m_filePath, "written");
    }
    // The lock that QSettings takes too: two copies of the program never write at once, and
    // neither loses what the other wrote to another key.
    QLockFile lock(m_filePath + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs)) {
        throwAccess(m_filePath, "written");
    }
    const Cache& before = current("written");
    // A file that does not parse is the user's to mend, not ours to overwrite; a read-only
    // one is not replaced either.
    if (!before.section.wellFormed ||
        (before.identity.exists &&
         ::access(QFile::encodeName(m_filePath).constData(), W_OK) != 0)) {
        throwAccess(m_filePath, "written");
    }
    QByteArray bytes = IniFile::WithValue(before.bytes, QLatin1String(kSection), key, value);
    // A file that the next start would refuse to read is not written.
    if (bytes.size() > kMaxFileSize) {
        throwAccess(m_filePath, "written", tooLarge());
    }
    QSaveFile out(m_filePath);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        m_cache->loaded = false;
        throwAccess(m_filePath, "written");
    }
    struct stat status {};
    Cache& cache = *m_cache;
    cache.loaded = ::stat(QFile::encodeName(m_filePath).constData(), &status) == 0;
    cache.identity = identityOf(status);
    cache.bytes = std::move(bytes);
    cache.section.values.insert(key, value);
}

void SettingsStore::save(const QString& key, int value) const {
    save(key, QString::number(value));
}

void SettingsStore::saveTruth(const QString& key, bool value) const {
    save(key, value ? QStringLiteral("True") : QStringLiteral("False"));
}
