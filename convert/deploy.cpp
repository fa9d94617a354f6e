// SPDX-License-Identifier: AGPL-3.0-or-later
#include "convert/deploy.h"

#include "core/errorreport.h"
#include "core/failure.h"
#include "core/pathutils.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace Main {

namespace {

// Owner read and execute, and write so that the next run can replace it.
constexpr QFileDevice::Permissions kToolPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr mode_t kToolMode = S_IRWXU;

std::optional<struct stat> entryStatus(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

bool onlyOwnerMayChange(const struct stat& status) {
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool hasBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() == bytes.size() && file.readAll() == bytes;
}

// A regular file of this user that nobody else may change, holding exactly these bytes.
bool isOwnCopy(const QString& path, const QByteArray& bytes) {
    const auto status = entryStatus(path);
    return status && S_ISREG(status->st_mode) && onlyOwnerMayChange(*status) &&
           hasBytes(path, bytes);
}

// Makes path a private copy of bytes; true when it is one. An earlier copy stays when it is
// exact, anything else there is replaced. Throws when it cannot be replaced or written.
bool placeTool(const QByteArray& bytes, const QString& path) {
    if (bytes.isEmpty()) {
        // The resource could not be loaded; that was reported at its own step.
        return false;
    }
    if (!isOwnCopy(path, bytes)) {
        if (entryStatus(path)) {
            ForceDeleteFile(path);
        }
        WriteBytesIfMissing(bytes, path, kToolPermissions);
        if (!isOwnCopy(path, bytes)) {
            throw Failure(FailureNumber::FileAlreadyExists);
        }
    }
    const QByteArray name = QFile::encodeName(path);
    if (::chmod(name.constData(), kToolMode) != 0) {
        throw FileSystemFailure(errno, path);
    }
    return true;
}

// The converter loads every file of its PlugIns folder, so the folder must be one that only
// this user can fill.
void requirePrivateFolder(const QString& folder) {
    const auto status = entryStatus(folder);
    if (!status) {
        throw Failure(FailureNumber::PathNotFound);
    }
    if (!S_ISDIR(status->st_mode) || !onlyOwnerMayChange(*status)) {
        throw Failure(FailureNumber::PermissionDenied);
    }
}

const ToolPaths& known(const std::optional<ToolPaths>& paths) {
    if (!paths) {
        throw Failure(FailureNumber::PathNotFound);
    }
    return *paths;
}

QString absolutePath(const QString& path) {
    return path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

}  // namespace

ToolPaths CurrentToolPaths() {
    QString folder = qEnvironmentVariable("TEMP");
    if (folder.isEmpty() || QDir::cleanPath(folder) == QLatin1String("/")) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty() || QDir::cleanPath(folder) == QLatin1String("/")) {
            throw Failure(FailureNumber::PathNotFound);
        }
    }
    const QString plugInFolder = folder + QStringLiteral("/PlugIns");
    return {folder, folder + QStringLiteral("/nconvert.exe"), plugInFolder,
            plugInFolder + QStringLiteral("/Xjbig.dll")};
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
    std::optional<ToolPaths> paths;
    QByteArray bytes;
    bool converterPlaced = false;
    bool plugInPlaced = false;

    report.run(112, [&] { bytes = load(kConverterResource); });
    report.run(114, [&] {
        paths = CurrentToolPaths();
        converterPlaced = placeTool(bytes, paths->converter);
    });
    report.run(116, [&] {
        bytes.clear();
        bytes = load(kPlugInResource);
    });
    if (report.test(118, [&] { return !entryStatus(known(paths).plugInFolder).has_value(); })) {
        report.run(120, [&] {
            const QString folder = known(paths).plugInFolder;
            if (::mkdir(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
                throw FileSystemFailure(errno, folder);
            }
        });
    }
    report.run(122, [&] {
        requirePrivateFolder(known(paths).plugInFolder);
        plugInPlaced = placeTool(bytes, known(paths).plugIn);
    });
    report.run(124, [&] {
        tools.converter = known(paths).converter;
        tools.quotedProgram = QLatin1Char('"') + tools.converter + QLatin1Char('"');
    });
    tools.usable = converterPlaced && plugInPlaced && !tools.converter.isEmpty();
    return tools;
}

void RemoveConverter(StepReport& report) {
    std::optional<ToolPaths> paths;
    report.run(152, [&] {
        paths = CurrentToolPaths();
        DeleteFileQuiet(paths->converter);
    });
    report.run(154, [&] { DeleteFileQuiet(known(paths).plugIn); });
    report.run(156, [&] {
        const QString folder = known(paths).plugInFolder;
        if (::rmdir(QFile::encodeName(folder).constData()) != 0) {
            const int error = errno;
            if (error == ENOENT) {
                throw Failure(FailureNumber::PathNotFound);
            }
            throw FileSystemFailure(error, folder);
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
    return {[load](StepReport& report) { return DeployConverter(report, load); },
            [](StepReport& report) { RemoveConverter(report); }};
}

}  // namespace Main
