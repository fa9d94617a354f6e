// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/deploy.h"

#include "core/errorreport.h"
#include "core/failure.h"
#include "core/pathutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Main {

namespace {

constexpr mode_t kPrivateMode = S_IRWXU;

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

private:
    int m_fd = -1;
};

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

// Opens what mkdtemp or mkdirat just made without following a link, and checks that it is
// a folder of this user that nobody else may enter. Throws otherwise.
int openPrivateFolder(int at, const QString& path, const char* name) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw FileSystemFailure(errno, path);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        ::fchmod(fd, kPrivateMode) != 0) {
        ::close(fd);
        throw Failure(FailureNumber::PermissionDenied,
                      QStringLiteral("%1 is not a private folder of this user").arg(path));
    }
    return fd;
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

QString absolutePath(const QString& path) {
    return path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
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

}  // namespace

ToolPaths ToolPathsIn(const QString& folder) {
    const QString plugInFolder = folder + QStringLiteral("/PlugIns");
    return {folder, folder + QStringLiteral("/nconvert.exe"), plugInFolder,
            plugInFolder + QStringLiteral("/Xjbig.dll")};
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
    QString tempProblem;
    // The folder is used by its path without links: a link on the way, in a folder that
    // others may change, could be pointed elsewhere between the check and the start.
    if (!temp.isEmpty() && !isRoot(temp)) {
        const QString real = canonical(temp);
        tempProblem = WhyOthersCanChange(real);
        if (tempProblem.isEmpty()) {
            return real;
        }
    }
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString runtimeProblem;
    if (runtime.isEmpty() || isRoot(runtime)) {
        runtimeProblem = QStringLiteral("there is no private runtime folder");
    } else {
        try {
            const QString real = canonical(runtime);
            runtimeProblem = WhyOthersCanChange(real);
            if (runtimeProblem.isEmpty()) {
                return real;
            }
        } catch (const Failure& failure) {
            runtimeProblem = runtime + QStringLiteral(": ") + failure.description();
        }
    }
    if (tempProblem.isEmpty()) {
        // TEMP was not given: the runtime folder is the only place.
        throw NoSafeToolFolder(
            FailureNumber::PathNotFound,
            QStringLiteral("No folder for the converter: %1").arg(runtimeProblem));
    }
    throw NoSafeToolFolder(
        FailureNumber::PermissionDenied,
        QStringLiteral("No folder for the converter that only you can change: %1; %2")
            .arg(tempProblem, runtimeProblem));
}

QByteArray LoadToolResource(int id) {
    QFile resource(QStringLiteral(":/CUSTOM/") + QString::number(id));
    if (!resource.open(QIODevice::ReadOnly)) {
        throw Failure(FailureNumber::ResourceNotFound,
                      QStringLiteral("Resource with identifier '%1' not found").arg(id));
    }
    return resource.readAll();
}

ConverterTools DeployConverter(StepReport& report, const ToolLoader& load) {
    ConverterTools tools;
    ToolPaths paths;
    std::optional<Descriptor> folder;
    std::optional<Descriptor> plugInFolder;
    QByteArray bytes;
    bool converterPlaced = false;
    bool plugInPlaced = false;
    const auto noFolder = [] { return Failure(FailureNumber::PathNotFound); };

    report.run(112, [&] { bytes = load(kConverterResource); });
    report.run(114, [&] {
        try {
            const QString base = ToolBaseFolder();
            QByteArray name = QFile::encodeName(base + QStringLiteral("/ostrevine-XXXXXX"));
            if (::mkdtemp(name.data()) == nullptr) {
                throw FileSystemFailure(errno, base);
            }
            paths = ToolPathsIn(QFile::decodeName(name));
            folder.emplace(openPrivateFolder(AT_FDCWD, paths.folder, name.constData()));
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
            if (::mkdirat(folder->get(), "PlugIns", kPrivateMode) != 0) {
                throw FileSystemFailure(errno, paths.plugInFolder);
            }
        });
    }
    report.run(122, [&] {
        if (!folder) {
            throw noFolder();
        }
        plugInFolder.emplace(openPrivateFolder(folder->get(), paths.plugInFolder, "PlugIns"));
        if (!bytes.isEmpty()) {
            writeTool(plugInFolder->get(), paths.plugIn, bytes);
            plugInPlaced = true;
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
    command.program = absolutePath(tools.converter);
    command.arguments = {QStringLiteral("-q"), q, QStringLiteral("-out"), QStringLiteral("jpeg"),
                         QStringLiteral("-truecolors")};
    if (replace) {
        command.arguments << QStringLiteral("--replace");
    }
    command.arguments << QStringLiteral("-o") << absolutePath(output) << absolutePath(input);
    return command;
}

ToolDeployment EmbeddedTools(ToolLoader load) {
    return {
        [load](StepReport& report) { return DeployConverter(report, load); },
        [](StepReport& report, const ConverterTools& tools) { RemoveConverter(report, tools); }};
}

}  // namespace Main
