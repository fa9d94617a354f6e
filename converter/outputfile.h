#pragma once

#include <cstdio>
#include <string>

// A new file written beside its final path and moved there only when it is complete, and only
// when nothing exists at that path: an existing file is never replaced, and a failure leaves
// no partial or empty file behind.
//
// Where the file system allows it the file has no name until it is committed (O_TMPFILE), so
// that not even a killed process leaves anything behind; elsewhere it is a hidden temporary
// file in the same folder, removed on failure.
class PendingFile {
public:
    enum class Commit { Done, Exists, Failed };

    PendingFile() = default;
    ~PendingFile();
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Starts a file for finalPath; false with error() set when the folder refuses it.
    bool create(const std::string& finalPath);

    FILE* stream() const { return m_stream; }
    const std::string& finalPath() const { return m_finalPath; }

    // Moves the finished file to its final path. Done: the file is there. Exists: something
    // already was there and nothing changed. Failed: error() says why; nothing is left behind.
    Commit commit();

    // Drops the file: nothing is left behind.
    void discard();

    // Why create() or commit() failed, for users.
    const std::string& error() const { return m_error; }

private:
    bool finishWriting();
    Commit commitUnnamed();
    Commit commitNamed();
    Commit copyTo();
    void setError(const std::string& what, int error);

    std::string m_finalPath;
    std::string m_tempPath;  // empty for an unnamed file
    FILE* m_stream = nullptr;
    int m_fd = -1;
    std::string m_error;
};

// True when something (a file, a folder, a link, even a dangling one) is at path.
bool PathTaken(const std::string& path);

// A reason for an errno value in words users understand.
std::string ReasonForError(int error);
