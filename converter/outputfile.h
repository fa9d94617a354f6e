// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/uniquefd.h"

#include <cstdint>
#include <cstdio>
#include <string>

// A new file written beside its final path and moved there only when it is complete, and only
// when nothing exists at that path: an existing file is never replaced, and a failure leaves
// no partial or empty file behind.
//
// Where the file system allows it the file has no name until it is committed (O_TMPFILE), so
// that not even a killed process leaves anything behind; elsewhere it is a hidden temporary
// file in the same folder (".NAME.XXXXXX.ostrevine-tmp"), removed on failure. The file is
// locked (flock) while it is written, so that a later converter writing into that folder can
// tell the leftovers of a killed one from files in use and remove them (SweepLeftovers).
//
// Asked to replace, the finished file is swapped in atomically: whatever was at the final path
// (a regular file, or a link, which is never followed) is kept under a hidden name until
// keepReplacement() drops it or undo() puts it back. A folder, device, FIFO or socket is never
// replaced.
class PendingFile {
public:
    enum class Commit { Done, Exists, Failed };
    enum class Existing { Keep, Replace };

    PendingFile() = default;
    ~PendingFile();
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Starts a file for finalPath; false with error() set when the folder refuses it.
    bool create(const std::string& finalPath);

    FILE* stream() const { return m_stream; }
    int descriptor() const { return m_fd; }
    const std::string& finalPath() const { return m_finalPath; }

    // Appends length bytes of the file fd from offset (a page kept in a spool file).
    bool appendFrom(int fd, std::uint64_t offset, std::uint64_t length);

    // Moves the finished file to its final path. Done: the file is there. Exists: something
    // already was there (with Keep, or a folder) and nothing changed. Failed: error() says
    // why; nothing is left behind.
    Commit commit(Existing existing = Existing::Keep);

    // After a commit: takes the file away from its final path again and puts back what was
    // there before, if anything.
    void undo();
    // After a commit that replaced something: drops the replaced entry for good.
    void keepReplacement();

    // Drops the file: nothing is left behind.
    void discard();

    // Why create() or commit() failed, for users.
    const std::string& error() const { return m_error; }

    // Tests turn unnamed files off to take the path that file systems without them force.
    static void AllowUnnamedFiles(bool allow);

private:
    bool finishWriting();
    Commit commitUnnamed();
    Commit commitNamed();
    Commit commitReplacing();
    Commit copyTo();
    void setError(const std::string& what, int error);

    std::string m_finalPath;
    std::string m_tempPath;  // empty for an unnamed file
    FILE* m_stream = nullptr;
    int m_fd = -1;
    std::string m_error;
    bool m_committed = false;
    std::string m_replacedPath;  // where the replaced entry waits after a replacing commit
    UniqueFd m_replacedLock;     // holds the replaced entry's lock while it waits
};

// True when something (a file, a folder, a link, even a dangling one) is at path.
bool PathTaken(const std::string& path);

// Why what is at path may not be replaced ("a FIFO is at PATH; a FIFO is never replaced"), or
// "" when nothing, a regular file or a link (itself, never its target) is there.
std::string NotReplaceable(const std::string& path);

// Removes the hidden temporary files that killed conversions of this user left in folder: only
// regular files with our hidden name, owned by this user, unchanged for a few seconds and whose
// lock no running conversion holds. Done once per folder and process; create() calls it.
void SweepLeftovers(const std::string& folder);

// The bytes this process may still write on the disk that holds fd; false when unknown.
bool FreeSpace(int fd, std::uint64_t& bytes);

// A reason for an errno value in words users understand.
std::string ReasonForError(int error);
