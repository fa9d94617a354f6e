#pragma once

#include <QString>

#include <stdexcept>

// An unexpected failure with the number and description that the error report shows.
// Utilities throw it; procedures with a numbered-step report catch it (see StepReport).
class Failure : public std::runtime_error {
public:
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

// Failure numbers the program raises itself, with the descriptions users know them by.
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
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int InvalidPicture = 481;
inline constexpr int FileBufferTooSmall = 20476;
}  // namespace FailureNumber
