// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/recordreader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

RecordReader::RecordReader(std::string name, UniqueFd fd, char separator, std::size_t maxLength)
    : m_name(std::move(name)),
      m_fd(std::move(fd)),
      m_separator(separator),
      m_maxLength(maxLength) {}

// Gathers bytes from the buffer up to the separator, refilling it with read whenever it runs out,
// so one record may span several reads; each Record or TooLong result advances the count number()
// gives.
RecordReader::Status RecordReader::next(std::string& record) {
    record.clear();
    for (;;) {
        if (m_at == m_end) {
            // At end of stream a partly gathered record is returned as the last one; the following
            // call finds nothing and gives End.
            if (m_ended) {
                if (record.empty()) {
                    return Status::End;
                }
                ++m_number;
                return Status::Record;
            }
            const ssize_t got = read(m_fd.get(), m_buffer.get(), kBuffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                m_error = errno;
                return Status::Failed;
            }
            m_at = 0;
            m_end = static_cast<std::size_t>(got);
            // A read of 0 bytes means end of stream; m_at equals m_end again, so the next pass
            // takes the branch above.
            m_ended = got == 0;
            continue;
        }
        const char* start = m_buffer.get() + m_at;
        const auto* stop = static_cast<const char*>(std::memchr(start, m_separator, m_end - m_at));
        const std::size_t length =
            stop != nullptr ? static_cast<std::size_t>(stop - start) : m_end - m_at;
        // Checked before appending, so record never exceeds m_maxLength: with a limit of 4, three
        // bytes from one read and two from the next give TooLong.
        if (record.size() + length > m_maxLength) {
            ++m_number;
            return Status::TooLong;
        }
        record.append(start, length);
        m_at += length;
        if (stop != nullptr) {
            ++m_at;
            ++m_number;
            return Status::Record;
        }
    }
}
