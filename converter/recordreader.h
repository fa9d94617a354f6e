// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/uniquefd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Reads a stream (a file, a pipe) a record at a time: a line, or a NUL-terminated field. The
// stream may come from anywhere (/dev/zero), so a record is bounded and nothing else is held.
class RecordReader {
public:
    enum class Status { Record, End, TooLong, Failed };

    RecordReader(std::string name, UniqueFd fd, char separator, std::size_t maxLength);

    const std::string& name() const { return m_name; }
    // The number of the record last returned (or refused as too long), from 1.
    std::uint64_t number() const { return m_number; }
    bool nullSeparated() const { return m_separator == '\0'; }

    // The next record, without its separator. A last record without one counts as well.
    Status next(std::string& record);

    // The error number of a Failed read.
    int error() const { return m_error; }

private:
    static constexpr std::size_t kBuffer = std::size_t{1} << 16;
    std::string m_name;
    UniqueFd m_fd;
    char m_separator;
    std::size_t m_maxLength;
    std::unique_ptr<char[]> m_buffer{new char[kBuffer]};
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
    std::uint64_t m_number = 0;
    int m_error = 0;
};
