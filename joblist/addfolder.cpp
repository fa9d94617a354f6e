// SPDX-License-Identifier: AGPL-3.0-or-later
#include "joblist/addfolder.h"

#include "core/cancel.h"
#include "core/errorreport.h"
#include "core/failure.h"
#include "core/pathutils.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace AddFolder {

namespace {

const QString& procedureText() {
    static const QString text =
        ProcedureText(QStringLiteral("AddFolder"), QStringLiteral("GetSubDirectories2016"),
                      QStringLiteral("KestrinTitle2021/08/31"));
    return text;
}

// The bytes the file system knows a path by; false when there are none (an embedded NUL would
// make the system see a different path).
bool nativePath(const QString& path, QByteArray& native) {
    native = QFile::encodeName(path);
    return !native.isEmpty() && !native.contains('\0');
}

// A name as read from a folder, decoded; a name that is not valid UTF-8 does not survive the
// round trip and cannot be used to reach the entry again.
struct DecodedName {
    QString text;
    bool exact = false;
};

DecodedName decodeName(const char* raw) {
    const auto ascii = [](const char* bytes) {
        for (; *bytes; ++bytes) {
            if (static_cast<unsigned char>(*bytes) >= 0x80) {
                return false;
            }
        }
        return true;
    };
    DecodedName name;
    if (ascii(raw)) {
        name.text = QString::fromLatin1(raw);
        name.exact = true;
        return name;
    }
    const QByteArray bytes(raw);
    name.text = QFile::decodeName(bytes);
    name.exact = QFile::encodeName(name.text) == bytes;
    return name;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Gone (76) and permission denied (70) are what a folder listing expects to meet.
bool isGoneOrDenied(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM;
}

// The entries of a folder, read straight from the system in large blocks.
class DirStream {
public:
    explicit DirStream(const QByteArray& path)
        : m_fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        m_error = m_fd >= 0 ? 0 : errno;
    }
    ~DirStream() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The errno of the failed open or read; 0 when none failed.
    int error() const { return m_error; }
    int fd() const { return m_fd; }

    // The next entry, or nullptr at the end or on a failure.
    const dirent64* next() {
        if (m_at >= m_filled) {
            const ssize_t read = ::getdents64(m_fd, m_buffer, sizeof m_buffer);
            if (read <= 0) {
                m_error = read < 0 ? errno : 0;
                return nullptr;
            }
            m_filled = static_cast<std::size_t>(read);
            m_at = 0;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(m_buffer + m_at);
        m_at += entry->d_reclen;
        return entry;
    }

private:
    int m_fd = -1;
    int m_error = 0;
    alignas(dirent64) char m_buffer[32768];
    std::size_t m_filled = 0;
    std::size_t m_at = 0;
};

bool isRegularFileAt(int dirFd, const char* path) {
    struct stat info {};
    return ::fstatat(dirFd, path, &info, 0) == 0 && S_ISREG(info.st_mode);
}

// Names in the order the scans use: letter case ignored first, as users of the list expect,
// then the exact text, so that the order never depends on the file system.
bool nameLess(const QString& a, const QString& b) {
    // ASCII letters are compared here, without the full case folding of other characters.
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= 0x80 || y >= 0x80) {
            const int byCase = QString::compare(a, b, Qt::CaseInsensitive);
            return byCase != 0 ? byCase < 0 : a < b;
        }
        x = x >= u'A' && x <= u'Z' ? static_cast<char16_t>(x + 32) : x;
        y = y >= u'A' && y <= u'Z' ? static_cast<char16_t>(y + 32) : y;
        if (x != y) {
            return x < y;
        }
    }
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// A search pattern with '*' and '?', matched without regard to letter case.
class Wildcard {
public:
    explicit Wildcard(const QString& pattern)
        : m_pattern(pattern.toCaseFolded()),
          m_everything(pattern == QLatin1String("*.*") || pattern == QLatin1String("*")) {
        // "*.ext", the common case, is a plain suffix test.
        const QStringView rest = QStringView(m_pattern).mid(1);
        m_suffixOnly = m_pattern.startsWith(QLatin1Char('*')) && !rest.contains(QLatin1Char('*')) &&
                       !rest.contains(QLatin1Char('?'));
    }

    bool matches(const QString& name) const {
        if (m_everything) {
            return true;
        }
        if (m_suffixOnly) {
            return name.endsWith(QStringView(m_pattern).mid(1), Qt::CaseInsensitive);
        }
        return globMatch(name);
    }

private:
    // One character of name at n: two code units for a surrogate pair.
    static qsizetype charLength(const QString& name, qsizetype n) {
        return name.at(n).isHighSurrogate() && n + 1 < name.size() &&
                       name.at(n + 1).isLowSurrogate()
                   ? 2
                   : 1;
    }

    bool globMatch(const QString& name) const {
        const qsizetype patternLength = m_pattern.size();
        qsizetype p = 0;
        qsizetype n = 0;
        qsizetype afterStar = -1;  // pattern position after the last '*'
        qsizetype starFrom = 0;    // where that '*' began to match in name
        while (n < name.size()) {
            if (p < patternLength && m_pattern.at(p) == QLatin1Char('*')) {
                afterStar = ++p;
                starFrom = n;
            } else if (p < patternLength && m_pattern.at(p) == QLatin1Char('?')) {
                n += charLength(name, n);
                ++p;
            } else if (p < patternLength && m_pattern.at(p) == name.at(n).toCaseFolded()) {
                ++n;
                ++p;
            } else if (afterStar >= 0) {
                p = afterStar;
                starFrom += charLength(name, starFrom);
                n = starFrom;
            } else {
                return false;
            }
        }
        while (p < patternLength && m_pattern.at(p) == QLatin1Char('*')) {
            ++p;
        }
        return p == patternLength;
    }

    QString m_pattern;
    bool m_everything = false;
    bool m_suffixOnly = false;
};

// Alternatives separated by ';': a name matches when it matches any of them.
class Wildcards {
public:
    explicit Wildcards(const QString& patterns) {
        for (const QString& pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            m_any.emplace_back(pattern);
        }
    }

    bool matches(const QString& name) const {
        return std::any_of(m_any.cbegin(), m_any.cend(),
                           [&name](const Wildcard& w) { return w.matches(name); });
    }

private:
    std::vector<Wildcard> m_any;
};

// The attributes of the entry at native from its lstat() result; a link is followed for its
// type and permissions. name is the entry's last path component.
int attributesOf(const QByteArray& native, QStringView name, struct stat info) {
    int attributes = 0;
    if (S_ISLNK(info.st_mode)) {
        attributes |= Attribute::ReparsePoint;
        struct stat target {};
        if (::stat(native.constData(), &target) == 0) {
            info = target;
        }
    }
    if (S_ISDIR(info.st_mode)) {
        attributes |= Attribute::Folder;
    } else if (S_ISREG(info.st_mode)) {
        attributes |= Attribute::Archive;
    }
    if ((info.st_mode & S_IWUSR) == 0) {
        attributes |= Attribute::ReadOnly;
    }
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") &&
        name != QLatin1String("..")) {
        attributes |= Attribute::Hidden;
    }
    return attributes;
}

QStringView lastComponent(const QString& path) {
    return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isRoot(const QString& folder) {
    return !folder.isEmpty() && std::all_of(folder.cbegin(), folder.cend(),
                                            [](QChar c) { return c == QLatin1Char('/'); });
}

bool mayEnter(const QString& folder) {
    if (isRoot(folder)) {
        return true;
    }
    const int attributes = Attributes(folder);
    return attributes != kHiddenSystemFolder && attributes != kHiddenSystemFolderLink;
}

// The real folder behind a path: links and other ways in lead to the same identity.
using FolderIdentity = std::pair<dev_t, ino_t>;

struct SubFolder {
    DecodedName name;
    FolderIdentity identity;
};

struct SubFolderListing {
    std::vector<SubFolder> folders;  // sorted by name
    int error = 0;                   // errno of a failed listing, 0 when it succeeded
};

// The direct sub-folders of a folder, links to folders included; "." and ".." are not
// sub-folders.
SubFolderListing listSubFolders(const QByteArray& folder) {
    SubFolderListing listing;
    DirStream dir(folder);
    if (!dir.isOpen()) {
        listing.error = dir.error();
        return listing;
    }
    while (const dirent64* entry = dir.next()) {
        if ((entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) ||
            isDotOrDotDot(entry->d_name)) {
            continue;
        }
        struct stat info {};
        // Not a folder, a dangling link, or no way to reach it: nothing to enter.
        if (::fstatat(dir.fd(), entry->d_name, &info, 0) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        listing.folders.push_back({decodeName(entry->d_name), {info.st_dev, info.st_ino}});
    }
    listing.error = dir.error();
    std::sort(
        listing.folders.begin(), listing.folders.end(),
        [](const SubFolder& a, const SubFolder& b) { return nameLess(a.name.text, b.name.text); });
    return listing;
}

struct Scan {
    Dialogs& dialogs;
    QWidget* owner = nullptr;
    const CancelFlag* cancel = nullptr;
    std::set<FolderIdentity> entered;

    bool cancelled() const { return cancel != nullptr && cancel->isCancelled(); }
};

// Lists the sub-folders of every folder of the level; removes from the level the folders that
// are gone or may not be read. The steps are those of one call of the scan.
QStringList listLevel(QStringList& level, Scan& scan) {
    StepReport report(scan.dialogs, scan.owner, procedureText());
    report.enter(104);
    QStringList found;
    report.enter(106);
    for (qsizetype i = 0; i < level.size(); ++i) {
        const QString folder = level.at(i);
        if (!report.test(108, [&] { return Main::IsFolder(folder).value_or(false); })) {
            continue;
        }
        QByteArray native;
        if (!report.test(110,
                         [&] { return nativePath(folder, native) && native.size() < kMaxPath; })) {
            continue;
        }
        report.enter(112);
        report.enter(114);
        if (scan.cancelled()) {
            return found;
        }
        if (!report.test(116, [&] { return mayEnter(folder); })) {
            continue;
        }
        report.enter(118);
        const SubFolderListing listing = listSubFolders(native);
        for (const SubFolder& sub : listing.folders) {
            report.enter(120);
            if (scan.cancelled()) {
                return found;
            }
            const QString& name = sub.name.text;
            report.enter(122);
            if (!report.test(124, [&] { return QFile::encodeName(name).size() < kMaxPath; })) {
                continue;
            }
            if (!report.test(126, [&] { return sub.name.exact && !HasUnsafeChars(name); })) {
                continue;
            }
            if (!report.test(128, [&] { return !name.contains(QLatin1Char('?')); })) {
                continue;
            }
            if (!report.test(130, [&] {
                    return name != QLatin1String(".") && name != QLatin1String("..");
                })) {
                continue;
            }
            QString joined;
            report.run(132, [&] { joined = JoinPath(folder, name) + QLatin1Char('/'); });
            report.run(134, [&] {
                // A path the system cannot take is left out, and a folder reached a second
                // way (a link, a mount) is not entered again.
                if (QFile::encodeName(joined).size() < kMaxPath &&
                    scan.entered.insert(sub.identity).second) {
                    found.append(joined);
                }
            });
            report.enter(136);
        }
        if (report.test(138, [&] { return isGoneOrDenied(listing.error); })) {
            report.enter(140);
            report.enter(142);
            const qsizetype at = level.indexOf(folder);
            report.run(148, [&] {
                if (at >= 0) {
                    level.removeAt(at);
                    if (at <= i) {
                        --i;
                    }
                }
            });
        }
    }
    return found;
}

}  // namespace

int Attributes(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    QByteArray native;
    struct stat info {};
    if (!nativePath(trimmed, native) || ::lstat(native.constData(), &info) != 0) {
        throw Failure(FailureNumber::FileNotFound);
    }
    return attributesOf(native, lastComponent(trimmed), info);
}

void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs, QWidget* owner,
                           const CancelFlag* cancel) {
    Scan scan{dialogs, owner, cancel, {}};
    for (const QString& folder : folders) {
        QByteArray native;
        struct stat info {};
        if (nativePath(folder, native) && ::stat(native.constData(), &info) == 0) {
            scan.entered.insert({info.st_dev, info.st_ino});
        }
    }
    // Level by level: below[k] holds the sub-folders found under the folders of level k
    // (level 0 is the caller's list). Walking the levels in a loop rather than by recursion
    // keeps deep trees off the stack.
    std::vector<QStringList> below;
    QStringList* level = &folders;
    do {
        QStringList found = listLevel(*level, scan);
        if (found.isEmpty() || scan.cancelled()) {
            break;
        }
        below.push_back(std::move(found));
        level = &below.back();
    } while (recurse);

    // Each level's finds were listed as folders a moment ago, and the attribute values that
    // keep a folder out (22, 1046) need the system bit, which no folder has here: the levels
    // join their parents as they are, the deepest first, so the list stays breadth-first.
    for (std::size_t k = below.size(); k-- > 0;) {
        (k == 0 ? folders : below[k - 1]).append(below[k]);
    }
}

FileNameList GetFilesInFolder(const QString& folder, const QString& pattern,
                              const CancelFlag* cancel) {
    QByteArray native;
    if (!nativePath(FolderEntry(folder), native)) {
        return {};
    }
    DirStream dir(native);
    if (!dir.isOpen()) {
        // A folder that is gone has no files; any other refusal is a failure of the caller.
        if (dir.error() == ENOENT || dir.error() == ENOTDIR) {
            return {};
        }
        throw FileSystemFailure(dir.error(), folder);
    }
    const Wildcards wildcard(pattern);
    // A regular file listed in a folder that may be searched can be opened without access
    // rights: one check for the folder spares a stat for every file.
    const bool searchable = ::faccessat(dir.fd(), ".", X_OK, AT_EACCESS) == 0;
    // Room for 100 names at first, then at least 50 more at a time (half as much again once
    // the list is long, so that a folder of a million files is not copied thousands of times).
    qsizetype room = 100;
    QStringList names;
    names.reserve(room);
    while (const dirent64* entry = dir.next()) {
        if (cancel != nullptr && cancel->isCancelled()) {
            return {};
        }
        if (entry->d_type == DT_DIR || isDotOrDotDot(entry->d_name)) {
            continue;
        }
        const DecodedName name = decodeName(entry->d_name);
        if (!name.exact || !wildcard.matches(name.text)) {
            continue;
        }
        const bool regular =
            entry->d_type == DT_REG ? searchable : isRegularFileAt(dir.fd(), entry->d_name);
        if (!regular) {
            continue;
        }
        if (names.size() == room) {
            room += std::max<qsizetype>(50, room / 2);
            names.reserve(room);
        }
        names.append(name.text);
    }
    if (dir.error() != 0) {
        throw FileSystemFailure(dir.error(), folder);
    }
    std::sort(names.begin(), names.end(), nameLess);
    names.squeeze();
    return FileNameList(std::move(names));
}

bool IsExistingFile(const QString& path) {
    // Opening with no access needs only the way to the file; stat answers the same question.
    QByteArray native;
    struct stat info {};
    return nativePath(path, native) && ::stat(native.constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

bool HasUnsafeChars(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;  // a character beyond the basic plane is safe
            continue;
        }
        const char16_t code = c.unicode();
        if (code < 32 || (code >= 127 && code <= 159) || code == u'?' || code == 0xFFFD ||
            c.isSurrogate()) {
            return true;
        }
    }
    return false;
}

QString FolderEntry(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString JoinPath(const QString& folder, const QString& name) {
    const bool separated = folder.endsWith(QLatin1Char('/'));
    QString path;
    path.reserve(folder.size() + name.size() + 1);
    path.append(folder);
    if (!separated) {
        path.append(QLatin1Char('/'));
    }
    path.append(name);
    return path;
}

QString ListedPath(const QString& path) {
    // The scans join with one separator, so there is mostly nothing to collapse.
    const QChar* c = path.constData();
    for (qsizetype i = 1; i < path.size(); ++i) {
        if (c[i] == QLatin1Char('/') && c[i - 1] == QLatin1Char('/')) {
            return Main::CollapseBackslashes(path);
        }
    }
    return path;
}

bool KeepsFile(const QString& path) {
    // IsExistingFile and then the attributes: one lstat() answers both for a plain file.
    QByteArray native;
    struct stat info {};
    if (!nativePath(path, native) || ::lstat(native.constData(), &info) != 0) {
        return false;
    }
    if (S_ISLNK(info.st_mode) ? !IsExistingFile(path) : !S_ISREG(info.st_mode)) {
        return false;
    }
    return attributesOf(native, lastComponent(path), info) != kSkippedFileAttributes;
}

bool KeepsListedFile(const QString& name, const QString& path) {
    return name.startsWith(QLatin1Char('.')) ? KeepsFile(path) : true;
}

void AppendFolderFiles(StepReport& steps, const QStringList& folders, const QString& pattern,
                       const std::function<void(const QString&)>& append,
                       const CancelFlag* cancel) {
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->isCancelled(); };
    steps.enter(122);
    for (const QString& entry : folders) {
        if (cancelled()) {
            return;
        }
        QString folder;
        steps.run(124, [&] {
            folder = entry;
            folder.chop(1);
        });
        FileNameList names;
        steps.run(126, [&] { names = GetFilesInFolder(folder, pattern, cancel); });
        steps.enter(128);
        for (int i = 1; i <= names.upperBound(); ++i) {
            if (cancelled()) {
                return;
            }
            const QString name = names.at(i);
            if (steps.test(130, [&] { return name.startsWith(QLatin1Char('~')); })) {
                continue;
            }
            QString path;
            steps.run(132, [&] { path = JoinPath(folder, name); });
            if (steps.test(136, [&] { return KeepsListedFile(name, path); })) {
                steps.run(136, [&] { append(ListedPath(path)); });
            }
            steps.enter(138);
        }
        steps.enter(138);
    }
}

}  // namespace AddFolder
