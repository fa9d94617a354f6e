// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

// Failure numbers the program raises itself. Each has one description, in FailureDescription;
// add a number there together with its text.
namespace FailureNumber {
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int TypeMismatch = 13;
inline constexpr int BadFileNameOrNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int ResourceNotFound = 326;
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int InvalidPicture = 481;
inline constexpr int FileBufferTooSmall = 20476;
}  // namespace FailureNumber

// The description users know a failure number by; empty for a number of no one's table.
QString FailureDescription(int number);

// An unexpected failure with the number and description that the error report shows.
// Utilities throw it; procedures with a numbered-step report catch it (see StepReport).
class Failure : public std::runtime_error {
public:
    // A failure of the table, with its own description.
    explicit Failure(int number) : Failure(number, FailureDescription(number)) {}
    // A failure whose description says more than the table (a path, a resource id).
    Failure(int number, const QString& description)
        : std::runtime_error(description.toStdString()),
          m_number(number),
          m_description(description) {}

    int number() const { return m_number; }
    QString description() const { return m_description; }

private:
    int m_number = 0;
    QString m_description;
};

// The failure users know for a file system error number (errno) met on path.
Failure FileSystemFailure(int errorNumber, const QString& path);
