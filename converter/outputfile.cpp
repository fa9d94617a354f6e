// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/outputfile.h"

#include "converter/paths.h"
#include "converter/shownname.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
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

std::atomic<bool> g_unnamedFiles{true};

// Our hidden names end so, and nothing else's: only these are ever swept away.
constexpr char kHiddenSuffix[] = ".ostrevine-tmp";
constexpr std::size_t kHiddenSuffixLength = sizeof kHiddenSuffix - 1;
// A name may hold 255 bytes; the hidden one adds a dot, six random characters and the suffix.
constexpr std::size_t kHiddenNameKept = 255 - 8 - kHiddenSuffixLength;
// A leftover is swept only when it has not changed for this long: a file being created (or
// renamed, which changes it too) is not yet locked for a moment.
constexpr std::time_t kSettledSeconds = 3;

// The hidden name beside finalPath with "XXXXXX" where the random part goes.
std::string HiddenPattern(const std::string& finalPath) {
    const std::size_t slash = finalPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : finalPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    return folder + "." + name.substr(0, kHiddenNameKept) + ".XXXXXX" + kHiddenSuffix;
}

// From the kernel: std::random_device first asks the processor whether it has a random number
// instruction, and in a virtual machine that question is a trip to the hypervisor.
std::uint64_t RandomSeed() {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) {
        return seed;
    }
    return std::random_device{}();
}

// A hidden name beside finalPath that nothing uses yet is tried by the caller: this only makes
// the candidates.
std::string HiddenSibling(const std::string& finalPath) {
    static thread_local std::mt19937_64 random{RandomSeed()};
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = HiddenPattern(finalPath);
    const std::size_t at = name.size() - kHiddenSuffixLength - 6;
    for (std::size_t i = 0; i < 6; ++i) {
        name[at + i] = kLetters[random() % (sizeof kLetters - 1)];
    }
    return name;
}

// Holds fd's lock for as long as it stays open (our own files while they are written).
void Lock(int fd) {
    // Where the file system has no locks, no sweep can take one either: nothing is removed.
    static_cast<void>(flock(fd, LOCK_EX | LOCK_NB));
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return nullptr;
}

bool EndsWith(const char* name, const char* suffix, std::size_t suffixLength) {
    const std::size_t length = std::strlen(name);
    return length > suffixLength && std::strcmp(name + length - suffixLength, suffix) == 0;
}

}  // namespace

std::string NotReplaceable(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return {};
    }
    const char* kind = KindOf(info.st_mode);
    if (kind == nullptr) {
        return {};
    }
    return std::string(kind) + " is at " + ShownName(path) + "; " + kind + " is never replaced";
}

void SweepLeftovers(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> swept;
    const UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folderInfo {};
    if (!dir.valid() || fstat(dir.get(), &folderInfo) != 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert({folderInfo.st_dev, folderInfo.st_ino}).second) {
            return;
        }
    }
    UniqueFd copy(fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = copy.valid() ? fdopendir(copy.get()) : nullptr;
    if (listing == nullptr) {
        return;
    }
    copy.release();  // closedir closes it
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.' &&
            EndsWith(entry->d_name, kHiddenSuffix, kHiddenSuffixLength)) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    for (const std::string& name : leftovers) {
        const UniqueFd file(openat(dir.get(), name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat info {};
        if (!file.valid() || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid() || now - info.st_ctime < kSettledSeconds ||
            flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Still the same file under that name: then nobody holds it, and it goes.
        struct stat named {};
        if (fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
            unlinkat(dir.get(), name.c_str(), 0);
        }
    }
}

void PendingFile::AllowUnnamedFiles(bool allow) {
    g_unnamedFiles = allow;
}

bool PathTaken(const std::string& path) {
    // A path that cannot be looked at (a folder without search permission) is not taken:
    // creating the file there fails with its own reason.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool FreeSpace(int fd, std::uint64_t& bytes) {
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0 || info.f_frsize == 0) {
        return false;
    }
    // The super-user may also fill the blocks kept back for it.
    const std::uint64_t blocks = geteuid() == 0 ? info.f_bfree : info.f_bavail;
    bytes = blocks * info.f_frsize;
    return true;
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
        m_replacedLock = std::move(other.m_replacedLock);
        other.m_tempPath.clear();
        other.m_replacedPath.clear();
    }
    return *this;
}

void PendingFile::setError(const std::string& what, int error) {
    m_error = what + " " + ShownName(m_finalPath) + ": " + ReasonForError(error);
}

bool PendingFile::create(const std::string& finalPath) {
    discard();
    m_finalPath = finalPath;
    m_error.clear();
    m_committed = false;
    m_replacedPath.clear();
    const std::string folder = ConverterPaths::FolderOf(finalPath);
    SweepLeftovers(folder);
    UniqueFd fd;
    int error = EOPNOTSUPP;
    if (g_unnamedFiles) {
        fd.reset(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, CreationMode()));
        error = errno;
    }
    if (!fd.valid()) {
        if (!Unsupported(error) && error != ENOENT) {
            setError("cannot write the output file", error);
            return false;
        }
        // The file system cannot make unnamed files: use a hidden name in the same folder.
        std::string pattern = HiddenPattern(finalPath);
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        fd.reset(mkostemps(buffer.data(), static_cast<int>(kHiddenSuffixLength), O_CLOEXEC));
        if (!fd.valid()) {
            setError("cannot write the output file", errno);
            return false;
        }
        m_tempPath = buffer.data();
        // On failure the file keeps mkstemp's owner-only permissions: harmless.
        static_cast<void>(fchmod(fd.get(), CreationMode()));
    }
    Lock(fd.get());
    m_stream = fdopen(fd.get(), "wb");
    if (m_stream == nullptr) {
        setError("cannot write the output file", errno);
        fd.reset();
        discard();
        return false;
    }
    m_fd = fd.release();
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
        if (std::string why = NotReplaceable(m_finalPath); !why.empty()) {
            m_error = std::move(why);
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
            if (NotReplaceable(m_tempPath).empty()) {
                m_replacedPath = std::exchange(m_tempPath, std::string());
                // Locked while it waits, so that no sweep takes what undo() may put back.
                m_replacedLock.reset(
                    open(m_replacedPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                if (m_replacedLock.valid()) {
                    Lock(m_replacedLock.get());
                }
                return Commit::Done;
            }
            // Something that is never replaced arrived in between: put it back.
            renameat2(AT_FDCWD, m_tempPath.c_str(), AT_FDCWD, m_finalPath.c_str(), RENAME_EXCHANGE);
            m_error = NotReplaceable(m_finalPath);
            return Commit::Exists;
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
        m_replacedLock.reset();
        return;
    }
    unlink(m_finalPath.c_str());
}

void PendingFile::keepReplacement() {
    if (!m_replacedPath.empty()) {
        unlink(m_replacedPath.c_str());
        m_replacedPath.clear();
    }
    m_replacedLock.reset();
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
    UniqueFd target(open(m_finalPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         CreationMode()));
    if (!target.valid()) {
        if (errno == EEXIST) {
            return Commit::Exists;
        }
        setError("cannot write the output file", errno);
        return Commit::Failed;
    }
    struct stat info {};
    if (fstat(target.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Commit::Exists;  // not ours: O_EXCL makes a new file or none
    }
    const UniqueFd source(
        m_tempPath.empty()
            ? open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), O_RDONLY | O_CLOEXEC)
            : open(m_tempPath.c_str(), O_RDONLY | O_CLOEXEC));
    bool ok = source.valid();
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = read(source.get(), buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put =
                write(target.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    const int error = errno;
    if (!target.closeChecked()) {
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
