// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/inputfile.h"

#include "converter/exitcodes.h"
#include "converter/outputfile.h"
#include "converter/paths.h"
#include "converter/shownname.h"
#include "converter/uniquefd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

ConversionResult Fail(int exitCode, std::string reason) {
    return ConversionResult::Failure(exitCode, std::move(reason));
}

// Reads the regular file open at fd, of at most limit bytes, into data.
ConversionResult ReadOpenFile(const UniqueFd& fd, const struct stat& info, std::uint64_t limit,
                              std::vector<std::uint8_t>& data) {
    // The size from fstat is checked before allocating, so an oversized file costs no memory; the
    // message rounds the limit down to whole MiB, so a limit of 268435456 bytes reads as 256.
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        return Fail(ConverterExit::DataRejected,
                    "the file is larger than the limit of " + std::to_string(limit >> 20) + " MiB");
    }
    data.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = read(fd.get(), data.data() + done, data.size() - done);
        // A read cut short by a signal has read nothing, so it is retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Fail(ConverterExit::InputUnreadable, ReadReason(errno));
        }
        if (got == 0) {
            break;  // the file shrank while being read: decode what is there
        }
        done += static_cast<std::size_t>(got);
    }
    // Trims data to what was actually read when the loop stopped early on a shrinking file.
    data.resize(done);
    return {};
}

}  // namespace

std::string ReadReason(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "the file does not exist";
        case EACCES:
        case EPERM:
            return "the file cannot be read (permission denied)";
        case EISDIR:
            return "this is a folder, not a file";
        default:
            return "the file cannot be read (" + ReasonForError(error) + ")";
    }
}

ConversionResult ReadInputFile(const std::string& path, std::uint64_t limit,
                               std::vector<std::uint8_t>& data, struct stat& info) {
    // Not blocking: a FIFO given as input must not hang the converter.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // errno from open is still current here, so ReadReason turns it into the user's wording.
    if (!fd.valid()) {
        return Fail(ConverterExit::InputUnreadable, ReadReason(errno));
    }
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Fail(ConverterExit::InputUnreadable, S_ISDIR(info.st_mode)
                                                        ? "this is a folder, not a file"
                                                        : "this is not a regular file");
    }
    return ReadOpenFile(fd, info, limit, data);
}

ConversionResult ReadBesideFile(const std::string& path, const struct stat& input,
                                std::uint64_t limit, std::vector<std::uint8_t>& data, bool& found) {
    found = false;
    // Every refusal below begins with this, naming the file, so the user knows which beside file
    // was turned down rather than the input.
    const std::string refused = "the file " + ShownName(path) + " beside it is not used: ";
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) {
        // Nothing at path is not an error: the result stays ok and found stays false, so the
        // caller tries its next candidate.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        // Something exists but cannot be opened, so it counts as found and the refusal stops the
        // search.
        found = true;
        return Fail(ConverterExit::InputUnreadable,
                    refused + (errno == ELOOP ? "it is a link, not a file" : ReadReason(errno)));
    }
    found = true;
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        return Fail(ConverterExit::InputUnreadable, refused + ReadReason(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Fail(ConverterExit::InputUnreadable, refused + "it is not a regular file");
    }
    // Root-owned files are accepted besides the input's owner; uid 0 is root.
    if (info.st_uid != input.st_uid && info.st_uid != 0) {
        return Fail(ConverterExit::InputUnreadable,
                    refused + "it belongs to another user (uid " + std::to_string(info.st_uid) +
                        ") than the input (uid " + std::to_string(input.st_uid) + ")");
    }
    // Either write bit refuses the file; when both are set, the message names others.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return Fail(
            ConverterExit::InputUnreadable,
            refused + "it is writable by " + ((info.st_mode & S_IWOTH) ? "others" : "its group"));
    }
    ConversionResult read = ReadOpenFile(fd, info, limit, data);
    if (!read.ok()) {
        // Read failures get the file's name in front, as the refusals above do.
        read.reason = "the file " + ShownName(path) + " beside it: " + read.reason;
    }
    return read;
}

ConversionResult ReadGlobalsBeside(const std::string& input, const struct stat& info,
                                   std::uint64_t limit, std::vector<std::uint8_t>& globals) {
    for (const std::string& candidate : ConverterPaths::GlobalsCandidates(input)) {
        bool found = false;
        ConversionResult read = ReadBesideFile(candidate, info, limit, globals, found);
        // The first candidate that exists decides, even when it is refused, so a refused file
        // never lets a later candidate be used instead.
        if (found || !read.ok()) {
            return read;
        }
    }
    return {};
}
