// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/outputfile.h"

#include "converter/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

// The permissions a file created the ordinary way would get. The umask can only be read by
// setting it, so it is read once: batch workers create files at the same time.
mode_t CreationMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EISDIR ||
           error == EPERM || error == EXDEV;
}

// A hidden name beside finalPath that nothing uses yet is tried by the caller: this only makes
// the candidates.
std::string HiddenSibling(const std::string& finalPath) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::size_t slash = finalPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return folder + "." + name + "." + suffix;
}

}  // namespace

bool FolderAt(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PathTaken(const std::string& path) {
    // A path that cannot be looked at (a folder without search permission) is not taken:
    // creating the file there fails with its own reason.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::string ReasonForError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "the folder does not exist";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EROFS:
            return "the folder is on a read-only disk";
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case EFBIG:
            return "the file is larger than this system or disk allows";
        case EIO:
            return "input/output error";
        default:
            return std::strerror(error);
    }
}

PendingFile::~PendingFile() {
    keepReplacement();
    discard();
}

PendingFile::PendingFile(PendingFile&& other) noexcept {
    *this = std::move(other);
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_finalPath = std::move(other.m_finalPath);
        m_tempPath = std::move(other.m_tempPath);
        m_error = std::move(other.m_error);
        m_stream = std::exchange(other.m_stream, nullptr);
        m_fd = std::exchange(other.m_fd, -1);
        m_committed = std::exchange(other.m_committed, false);
        m_replacedPath = std::move(other.m_replacedPath);
        other.m_tempPath.clear();
        other.m_replacedPath.clear();
    }
    return *this;
}

void PendingFile::setError(const std::string& what, int error) {
    m_error = what + " " + m_finalPath + ": " + ReasonForError(error);
}

bool PendingFile::create(const std::string& finalPath) {
    discard();
    m_finalPath = finalPath;
    m_error.clear();
    m_committed = false;
    m_replacedPath.clear();
    const std::string folder = ConverterPaths::FolderOf(finalPath);
    m_fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, CreationMode());
    if (m_fd < 0) {
        const int error = errno;
        if (!Unsupported(error) && error != ENOENT) {
            setError("cannot write the output file", error);
            return false;
        }
        // The file system cannot make unnamed files: use a hidden name in the same folder.
        const std::size_t slash = finalPath.find_last_of('/');
        const std::string name =
            slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
        std::string pattern =
            (slash == std::string::npos ? std::string() : folder + "/") + "." + name + ".XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        m_fd = mkostemp(buffer.data(), O_CLOEXEC);
        if (m_fd < 0) {
            setError("cannot write the output file", errno);
            return false;
        }
        m_tempPath = buffer.data();
        // On failure the file keeps mkstemp's owner-only permissions: harmless.
        static_cast<void>(fchmod(m_fd, CreationMode()));
    }
    m_stream = fdopen(m_fd, "wb");
    if (m_stream == nullptr) {
        setError("cannot write the output file", errno);
        discard();
        return false;
    }
    return true;
}

bool PendingFile::finishWriting() {
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream)) {
        setError("cannot write the output file", errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool PendingFile::appendFrom(int fd, std::uint64_t offset, std::uint64_t length) {
    if (m_stream == nullptr || std::fflush(m_stream) != 0) {
        setError("cannot write the output file", errno != 0 ? errno : EIO);
        return false;
    }
    auto from = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t copied = copy_file_range(fd, &from, m_fd, nullptr, length, 0);
        if (copied > 0) {
            length -= static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied < 0 && !Unsupported(errno) && errno != ENOSYS) {
            setError("cannot write the output file", errno);
            return false;
        }
        // No in-kernel copy between these files (or it stopped early): copy by hand.
        std::vector<char> buffer(1 << 16);
        while (length > 0) {
            const ssize_t got =
                pread(fd, buffer.data(), std::min<std::uint64_t>(length, buffer.size()), from);
            if (got <= 0) {
                setError("cannot write the output file", got < 0 ? errno : EIO);
                return false;
            }
            if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), m_stream) !=
                static_cast<std::size_t>(got)) {
                setError("cannot write the output file", errno != 0 ? errno : EIO);
                return false;
            }
            from += got;
            length -= static_cast<std::uint64_t>(got);
        }
    }
    return true;
}

PendingFile::Commit PendingFile::commit(Existing existing) {
    if (m_stream == nullptr) {
        return Commit::Failed;
    }
    errno = 0;
    if (!finishWriting()) {
        discard();
        return Commit::Failed;
    }
    if (existing == Existing::Replace) {
        const Commit result = commitReplacing();
        m_committed = result == Commit::Done;
        discard();
        return result;
    }
    if (m_tempPath.empty()) {
        const Commit result = commitUnnamed();
        m_committed = result == Commit::Done;
        discard();
        return result;
    }
    // A named file is closed first: some network file systems report write errors only then.
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    m_fd = -1;
    if (closed != 0) {
        setError("cannot write the output file", errno);
        discard();
        return Commit::Failed;
    }
    const Commit result = commitNamed();
    m_committed = result == Commit::Done;
    discard();
    return result;
}

// Gives the finished file a hidden name beside its final path, then swaps it in: an exclusive
// rename when nothing is there, an exchange when something is (the old entry keeps the hidden
// name until keepReplacement() or undo()).
PendingFile::Commit PendingFile::commitReplacing() {
    if (m_tempPath.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        for (int attempt = 0; attempt < 16 && m_tempPath.empty(); ++attempt) {
            const std::string candidate = HiddenSibling(m_finalPath);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                m_tempPath = candidate;
            } else if (errno != EEXIST) {
                setError("cannot write the output file", errno);
                return Commit::Failed;
            }
        }
        if (m_tempPath.empty()) {
            setError("cannot write the output file", EEXIST);
            return Commit::Failed;
        }
    } else if (std::fclose(m_stream) != 0) {
        m_stream = nullptr;
        m_fd = -1;
        setError("cannot write the output file", errno);
        return Commit::Failed;
    } else {
        m_stream = nullptr;
        m_fd = -1;
    }
    // Where the file system has neither an exclusive nor an exchanging rename, a plain rename
    // still swaps atomically.
    const auto plainRename = [this] {
        if (rename(m_tempPath.c_str(), m_finalPath.c_str()) != 0) {
            setError("cannot write the output file", errno);
            return Commit::Failed;
        }
        m_tempPath.clear();
        return Commit::Done;
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (FolderAt(m_finalPath)) {
            m_error = "a folder is at " + m_finalPath + "; a folder is never replaced";
            return Commit::Exists;
        }
        if (renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_finalPath.c_str(),
                      RENAME_NOREPLACE) == 0) {
            m_tempPath.clear();
            return Commit::Done;
        }
        if (errno != EEXIST) {
            if (!Unsupported(errno)) {
                setError("cannot write the output file", errno);
                return Commit::Failed;
            }
            return plainRename();
        }
        if (renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_finalPath.c_str(),
                      RENAME_EXCHANGE) == 0) {
            if (FolderAt(m_tempPath)) {
                // A folder arrived in between: put it back.
                renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_finalPath.c_str(),
                          RENAME_EXCHANGE);
                m_error = "a folder is at " + m_finalPath + "; a folder is never replaced";
                return Commit::Exists;
            }
            m_replacedPath = std::exchange(m_tempPath, std::string());
            return Commit::Done;
        }
        if (errno == ENOENT) {
            continue;  // the old entry went away meanwhile
        }
        if (!Unsupported(errno)) {
            setError("cannot write the output file", errno);
            return Commit::Failed;
        }
        return plainRename();
    }
    setError("cannot write the output file", EBUSY);
    return Commit::Failed;
}

void PendingFile::undo() {
    if (!m_committed) {
        return;
    }
    m_committed = false;
    if (!m_replacedPath.empty() && renameat2(AT_FDCWD, m_replacedPath.c_str(), AT_FDCWD,
                                             m_finalPath.c_str(), RENAME_EXCHANGE) == 0) {
        unlink(m_replacedPath.c_str());
        m_replacedPath.clear();
        return;
    }
    unlink(m_finalPath.c_str());
}

void PendingFile::keepReplacement() {
    if (!m_replacedPath.empty()) {
        unlink(m_replacedPath.c_str());
        m_replacedPath.clear();
    }
}

PendingFile::Commit PendingFile::commitUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return Commit::Done;
    }
    if (errno == EEXIST) {
        return Commit::Exists;
    }
    // Without /proc, a privileged process can still link the descriptor itself.
    if (linkat(m_fd, "", AT_FDCWD, m_finalPath.c_str(), AT_EMPTY_PATH) == 0) {
        return Commit::Done;
    }
    if (errno == EEXIST) {
        return Commit::Exists;
    }
    if (Unsupported(errno) || errno == ENOENT) {
        return copyTo();
    }
    setError("cannot write the output file", errno);
    return Commit::Failed;
}

PendingFile::Commit PendingFile::commitNamed() {
    if (renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_finalPath.c_str(), RENAME_NOREPLACE) ==
        0) {
        m_tempPath.clear();
        return Commit::Done;
    }
    if (errno == EEXIST) {
        return Commit::Exists;
    }
    if (!Unsupported(errno)) {
        setError("cannot write the output file", errno);
        return Commit::Failed;
    }
    // File systems without an exclusive rename (some network file systems) may still link.
    if (link(m_tempPath.c_str(), m_finalPath.c_str()) == 0) {
        return Commit::Done;
    }
    if (errno == EEXIST) {
        return Commit::Exists;
    }
    if (!Unsupported(errno)) {
        setError("cannot write the output file", errno);
        return Commit::Failed;
    }
    return copyTo();
}

// The last resort where neither an exclusive rename nor a link exists: create the final file
// exclusively and copy; on failure remove what was created.
PendingFile::Commit PendingFile::copyTo() {
    const int target =
        open(m_finalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreationMode());
    if (target < 0) {
        if (errno == EEXIST) {
            return Commit::Exists;
        }
        setError("cannot write the output file", errno);
        return Commit::Failed;
    }
    const int source = m_tempPath.empty() ? open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(),
                                                 O_RDONLY | O_CLOEXEC)
                                          : open(m_tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = source >= 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = read(source, buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put =
                write(target, buffer.data() + done, static_cast<std::size_t>(got - done));
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    const int error = errno;
    if (source >= 0) {
        close(source);
    }
    if (close(target) != 0) {
        ok = false;
    }
    if (!ok) {
        unlink(m_finalPath.c_str());
        setError("cannot write the output file", error != 0 ? error : EIO);
        return Commit::Failed;
    }
    return Commit::Done;
}

void PendingFile::discard() {
    if (m_stream != nullptr) {
        std::fclose(m_stream);
        m_stream = nullptr;
        m_fd = -1;
    } else if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}
