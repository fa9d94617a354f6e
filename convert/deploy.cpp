// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/deploy.h"

#include "core/errorreport.h"
#include "core/failure.h"
#include "core/pathutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Main {

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

namespace {

constexpr mode_t kPrivateMode = S_IRWXU;

// The names the converter expects: itself, the folder of its plug-ins beside it, the plug-in,
// its PDF module beside it.
constexpr char kConverterName[] = "nconvert.exe";
constexpr char kPlugInFolderName[] = "PlugIns";
constexpr char kPlugInName[] = "Xjbig.dll";
constexpr char kPdfModuleName[] = "ostrevine-pdf.so";

bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Why others could change the entry with this status, or empty.
QString entryProblem(const QString& path, const struct stat& status) {
    if (!trustedOwner(status.st_uid)) {
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(status.st_uid);
    }
    // In a sticky folder nobody but the owners may rename or delete what is inside.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        return QStringLiteral("%1 is writable by %2")
            .arg(path, (status.st_mode & S_IWOTH) != 0 ? QStringLiteral("others")
                                                       : QStringLiteral("its group"));
    }
    return {};
}

// Checks that what mkdtemp or mkdirat just made, open as fd, is a folder of this user that
// nobody else may enter. Throws otherwise.
void checkPrivateFolder(int fd, const QString& path) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        ::fchmod(fd, kPrivateMode) != 0) {
        throw Failure(FailureNumber::PermissionDenied,
                      QStringLiteral("%1 is not a private folder of this user").arg(path));
    }
}

// Opens what mkdirat just made without following a link, and checks it. Throws otherwise.
int openPrivateFolder(int at, const QString& path, const char* name) {
    Descriptor fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        throw FileSystemFailure(errno, path);
    }
    checkPrivateFolder(fd.get(), path);
    return fd.release();
}

// Tool folders are named by mkdtemp from this, "XXXXXX" made letters and digits.
constexpr char kRunFolderTemplate[] = "ostrevine-XXXXXX";

bool isRunFolderName(const char* name) {
    constexpr std::size_t stem = sizeof kRunFolderTemplate - 7;
    if (std::strlen(name) != sizeof kRunFolderTemplate - 1 ||
        std::strncmp(name, kRunFolderTemplate, stem) != 0) {
        return false;
    }
    return std::all_of(name + stem, name + stem + 6,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool sameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the folder name in base when a run of this user left it behind: a private folder of
// this user, named as runs name theirs, that no live run holds locked. Only what a run puts
// there is removed, never through a link; anything else keeps the folder in place.
void removeIfLeftOver(int base, const char* name) {
    struct stat entry {};
    if (::fstatat(base, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode) ||
        entry.st_uid != ::geteuid() || (entry.st_mode & 07777) != kPrivateMode) {
        return;
    }
    const Descriptor folder(::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    // Where folders cannot be locked nothing is taken for a leftover.
    if (folder.get() < 0 || ::fstat(folder.get(), &opened) != 0 || !sameEntry(entry, opened) ||
        ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(folder.get(), &opened) != 0 ||
        opened.st_nlink == 0) {
        return;
    }
    {
        const Descriptor plugIns(::openat(folder.get(), kPlugInFolderName,
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (plugIns.get() >= 0) {
            ::unlinkat(plugIns.get(), kPlugInName, 0);
        }
    }
    ::unlinkat(folder.get(), kPlugInFolderName, AT_REMOVEDIR);
    ::unlinkat(folder.get(), kConverterName, 0);
    ::unlinkat(folder.get(), kPdfModuleName, 0);
    // Only when the name still leads to the folder that was checked.
    if (::fstatat(base, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && sameEntry(entry, opened)) {
        ::unlinkat(base, name, AT_REMOVEDIR);
    }
}

// Removes what runs of this user left in base when they were killed; quietly, as far as it goes.
void removeLeftOverRunFolders(const QString& base) {
    const int fd = ::open(QFile::encodeName(base).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    // Names first: the listing is not read while entries go.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isRunFolderName(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    for (const std::string& name : names) {
        removeIfLeftOver(::dirfd(listing), name.c_str());
    }
    ::closedir(listing);
}

// Makes the run's own folder in base and locks it for as long as the run keeps the result: a
// later run takes only unlocked folders for leftovers. A folder that another window took for
// a leftover between its making and its locking is given up for a new one.
std::shared_ptr<Descriptor> makeRunFolder(const QString& base, QString& path) {
    constexpr int kAttempts = 10;
    for (int attempt = 1;; ++attempt) {
        QByteArray name = QFile::encodeName(base + QLatin1Char('/')) + kRunFolderTemplate;
        if (::mkdtemp(name.data()) == nullptr) {
            throw FileSystemFailure(errno, base);
        }
        path = QFile::decodeName(name);
        const int fd =
            ::openat(AT_FDCWD, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno != ENOENT || attempt == kAttempts)) {
            throw FileSystemFailure(errno, path);
        }
        auto folder = std::make_shared<Descriptor>(fd);
        // On a file system without locks the folder stays unlocked: no run there takes
        // another's folder for a leftover either.
        const bool beingRemoved =
            fd < 0 || (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
        struct stat status {};
        if (!beingRemoved && ::fstat(fd, &status) == 0 && status.st_nlink != 0) {
            checkPrivateFolder(fd, path);
            return folder;
        }
        if (attempt == kAttempts) {
            throw FileSystemFailure(ENOENT, path);
        }
    }
}

// Writes a new file name in the folder at with exactly these bytes, readable and executable
// by this user alone. Nothing that is already there is opened or followed.
void writeTool(int at, const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(Main::FileNameOf(path));
    const int fd = ::openat(at, name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
    if (fd < 0) {
        throw FileSystemFailure(errno, path);
    }
    const int error = Main::SetModeWriteAllAndClose(fd, kPrivateMode, bytes);
    if (error != 0) {
        ::unlinkat(at, name.constData(), 0);
        throw FileSystemFailure(error, path);
    }
}

// The path of folder without links; throws when it cannot be found.
QString canonical(const QString& folder) {
    char resolved[PATH_MAX] = {};
    if (::realpath(QFile::encodeName(folder).constData(), resolved) == nullptr) {
        throw FileSystemFailure(errno, folder);
    }
    return QFile::decodeName(resolved);
}

bool isRoot(const QString& folder) {
    return QDir::cleanPath(folder) == QLatin1String("/");
}

// Why folder is no place for the runs' own folders (empty when it is), and its path without
// links in real. Owned by this user alone when ownOnly.
QString usableProblem(const QString& folder, QString& real, bool ownOnly) {
    try {
        real = canonical(folder);
        if (isRoot(real)) {
            return QStringLiteral("%1 is the root folder").arg(folder);
        }
        struct stat status {};
        if (ownOnly && (::stat(QFile::encodeName(real).constData(), &status) != 0 ||
                        status.st_uid != ::geteuid())) {
            return QStringLiteral("%1 is not yours").arg(real);
        }
        return WhyOthersCanChange(real);
    } catch (const Failure& failure) {
        return folder + QStringLiteral(": ") + failure.description();
    }
}

}  // namespace

ToolPaths ToolPathsIn(const QString& folder) {
    const QString plugInFolder = folder + QLatin1Char('/') + QLatin1String(kPlugInFolderName);
    return {folder, folder + QLatin1Char('/') + QLatin1String(kConverterName), plugInFolder,
            plugInFolder + QLatin1Char('/') + QLatin1String(kPlugInName),
            folder + QLatin1Char('/') + QLatin1String(kPdfModuleName)};
}

QString WhyOthersCanChange(const QString& folder) {
    // From the folder up to the root: each must be safe for the one below to stay in place.
    QString current = canonical(folder);
    while (true) {
        struct stat status {};
        if (::lstat(QFile::encodeName(current).constData(), &status) != 0) {
            throw FileSystemFailure(errno, current);
        }
        if (QString problem = entryProblem(current, status); !problem.isEmpty()) {
            return problem;
        }
        if (current == QLatin1String("/")) {
            return {};
        }
        current = QFileInfo(current).path();
    }
}

QString ToolBaseFolder() {
    const QString temp = qEnvironmentVariable("TEMP");
    QStringList problems;
    // The folder is used by its path without links: a link on the way, in a folder that
    // others may change, could be pointed elsewhere between the check and the start.
    if (!temp.isEmpty() && !isRoot(temp)) {
        const QString real = canonical(temp);
        const QString problem = WhyOthersCanChange(real);
        if (problem.isEmpty()) {
            return real;
        }
        problems << problem;
    }
    // Read here, not through Qt: without it Qt falls back on /tmp/runtime-<user>, a name
    // that another user may have taken first.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || isRoot(runtime)) {
        problems << QStringLiteral("there is no private runtime folder");
    } else {
        QString real;
        const QString problem = usableProblem(runtime, real, true);
        if (problem.isEmpty()) {
            return real;
        }
        problems << problem;
    }
    // Last the sticky temporary folder: the run's own folder in it is still private, and
    // mkdtemp gives it a name nobody can take first.
    const QString tmp = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
    QString real;
    const QString problem =
        usableProblem(tmp.isEmpty() ? QStringLiteral("/tmp") : tmp, real, false);
    if (problem.isEmpty()) {
        return real;
    }
    problems << problem;
    throw NoSafeToolFolder(
        FailureNumber::PermissionDenied,
        QStringLiteral("No folder for the converter that only you can change: %1")
            .arg(problems.join(QStringLiteral("; "))));
}

QByteArray LoadToolResource(int id) {
    const QResource resource(QStringLiteral(":/CUSTOM/") + QString::number(id));
    if (!resource.isValid()) {
        throw Failure(FailureNumber::ResourceNotFound,
                      QStringLiteral("Resource with identifier '%1' not found").arg(id));
    }
    // The tools are embedded uncompressed: their bytes are written from where they lie, without
    // a copy of 1.7 MB at the start of every run.
    if (resource.compressionAlgorithm() == QResource::NoCompression) {
        return QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                       static_cast<qsizetype>(resource.size()));
    }
    return resource.uncompressedData();
}

ConverterTools DeployConverter(StepReport& report, const ToolLoader& load) {
    ConverterTools tools;
    ToolPaths paths;
    std::shared_ptr<Descriptor> folder;
    std::optional<Descriptor> plugInFolder;
    QByteArray bytes;
    bool converterPlaced = false;
    bool plugInPlaced = false;
    const auto noFolder = [] { return Failure(FailureNumber::PathNotFound); };

    report.run(112, [&] { bytes = load(kConverterResource); });
    report.run(114, [&] {
        try {
            const QString base = ToolBaseFolder();
            removeLeftOverRunFolders(base);
            QString path;
            folder = makeRunFolder(base, path);
            paths = ToolPathsIn(path);
            tools.lock = folder;
            tools.folder = paths.folder;
        } catch (const NoSafeToolFolder& refusal) {
            tools.problem = refusal.description();
            throw;
        }
        if (!bytes.isEmpty()) {
            writeTool(folder->get(), paths.converter, bytes);
            converterPlaced = true;
        }
    });
    report.run(116, [&] {
        bytes.clear();
        bytes = load(kPlugInResource);
    });
    // A folder of this run's own has no PlugIns yet.
    if (report.test(118, [&] { return true; })) {
        report.run(120, [&] {
            if (!folder) {
                throw noFolder();
            }
            if (::mkdirat(folder->get(), kPlugInFolderName, kPrivateMode) != 0) {
                throw FileSystemFailure(errno, paths.plugInFolder);
            }
        });
    }
    report.run(122, [&] {
        if (!folder) {
            throw noFolder();
        }
        plugInFolder.emplace(
            openPrivateFolder(folder->get(), paths.plugInFolder, kPlugInFolderName));
        if (!bytes.isEmpty()) {
            writeTool(plugInFolder->get(), paths.plugIn, bytes);
            plugInPlaced = true;
        }
    });
    // Beside the converter, which opens it for PDF inputs only. Without a folder nothing can
    // run, and the steps before said so.
    report.run(123, [&] {
        bytes.clear();
        bytes = load(kPdfModuleResource);
        if (folder && !bytes.isEmpty()) {
            writeTool(folder->get(), paths.pdfModule, bytes);
        }
    });
    report.run(124, [&] {
        if (!folder) {
            return;
        }
        tools.converter = paths.converter;
        tools.quotedProgram = QLatin1Char('"') + tools.converter + QLatin1Char('"');
    });
    tools.usable = converterPlaced && plugInPlaced && !tools.converter.isEmpty();
    return tools;
}

void RemoveConverter(StepReport& report, const ConverterTools& tools) {
    const ToolPaths paths = ToolPathsIn(tools.folder);
    const bool made = !tools.folder.isEmpty();
    report.run(152, [&] {
        if (made) {
            DeleteFileQuiet(paths.converter);
        }
    });
    report.run(154, [&] {
        if (made) {
            DeleteFileQuiet(paths.plugIn);
        }
    });
    report.run(155, [&] {
        if (made) {
            DeleteFileQuiet(paths.pdfModule);
        }
    });
    report.run(156, [&] {
        if (!made) {
            throw Failure(FailureNumber::PathNotFound);
        }
        for (const QString& folder : {paths.plugInFolder, paths.folder}) {
            if (::rmdir(QFile::encodeName(folder).constData()) != 0) {
                const int error = errno;
                if (error == ENOENT) {
                    throw Failure(FailureNumber::PathNotFound);
                }
                throw FileSystemFailure(error, folder);
            }
        }
    });
}

CommandLine BuildConverterCommand(const ConverterTools& tools, const QString& input,
                                  const QString& output, int quality, bool replace) {
    const QString q = QString::number(quality);
    const QLatin1Char quote('"');
    CommandLine command;
    command.text = tools.quotedProgram + QStringLiteral(" -q ") + q +
                   QStringLiteral(" -out jpeg -truecolors ") +
                   (replace ? QStringLiteral("--replace ") : QString()) + QStringLiteral("-o ") +
                   quote + output + quote + QLatin1Char(' ') + quote + input + quote;
    command.program = AbsolutePath(tools.converter);
    command.arguments = {QStringLiteral("-q"), q, QStringLiteral("-out"), QStringLiteral("jpeg"),
                         QStringLiteral("-truecolors")};
    if (replace) {
        command.arguments << QStringLiteral("--replace");
    }
    command.arguments << QStringLiteral("-o") << AbsolutePath(output) << AbsolutePath(input);
    return command;
}

CommandLine BuildWorkerCommand(const ConverterTools& tools, int quality) {
    const QString q = QString::number(quality);
    CommandLine command;
    command.text = tools.quotedProgram + QStringLiteral(" -q ") + q +
                   QStringLiteral(" -out jpeg -truecolors --jobs-from-stdin");
    command.program = AbsolutePath(tools.converter);
    command.arguments = {QStringLiteral("-q"),          q,
                         QStringLiteral("-out"),        QStringLiteral("jpeg"),
                         QStringLiteral("-truecolors"), QStringLiteral("--jobs-from-stdin")};
    return command;
}

QString AbsolutePath(const QString& path) {
    return path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

ToolDeployment EmbeddedTools(ToolLoader load) {
    return {
        [load](StepReport& report) { return DeployConverter(report, load); },
        [](StepReport& report, const ConverterTools& tools) { RemoveConverter(report, tools); }};
}

}  // namespace Main
