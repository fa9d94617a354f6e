// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "converter/readerabi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

// The decoders behind the reader plug-in, usable without the plug-in (tests, fuzzing).
namespace JbigReader {

using Bytes = std::span<const std::uint8_t>;

// A refusal with one of the OSTREVINE_READER_* results and a message for users.
class DecodeError : public std::runtime_error {
public:
    DecodeError(int status, const std::string& message)
        : std::runtime_error(message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status = OSTREVINE_READER_CORRUPT;
};

[[noreturn]] void Fail(int status, const std::string& message);

// Takes bytes for `what` from the memory budget the process shares between its readers (none
// when shared is null), or refuses with OSTREVINE_READER_NO_MEMORY: other files converted at
// the same time hold it.
void TakeShared(const OstrevineSharedBudget* shared, std::uint64_t bytes, const char* what);

// Bytes held in the shared budget for as long as this lives.
class SharedCharge {
public:
    SharedCharge(const OstrevineSharedBudget* shared, std::uint64_t bytes, const char* what)
        : m_shared(shared), m_bytes(bytes) {
        TakeShared(shared, bytes, what);
    }
    SharedCharge(const SharedCharge&) = delete;
    SharedCharge& operator=(const SharedCharge&) = delete;
    ~SharedCharge() {
        if (m_shared != nullptr) {
            m_shared->give(m_shared->context, m_bytes);
        }
    }

private:
    const OstrevineSharedBudget* m_shared;
    std::uint64_t m_bytes;
};

// One open input: pages one after the other, each delivered as rows of grey bytes. Its
// functions are called one at a time, but not always from the thread that opened it, and
// other decoders run on other threads at the same time: no thread-local or shared state.
// readRows may do the decoding work itself (the JBIG1 decoder decodes stripes as rows
// are asked for), so that rows come out while the rest of the page is still being decoded.
class PageDecoder {
public:
    virtual ~PageDecoder() = default;
    virtual std::uint32_t pageCount() const = 0;
    // Decodes the next page; false when there is none.
    virtual bool nextPage(OstrevinePageInfo& info) = 0;
    // The next count rows of the current page: 0 black, 255 white.
    virtual void readRows(std::uint8_t* rows, std::size_t stride, std::uint32_t count) = 0;
    // The same rows of a bilevel page as they are kept, a bit per pixel (CopyBilevelRow).
    virtual void readBits(std::uint8_t* rows, std::size_t stride, std::uint32_t count) = 0;
};

// OSTREVINE_PROBE_* bits for the data, by content alone.
unsigned Probe(Bytes data);

// Opens the decoder that Probe chose, bounded by limits; throws DecodeError when the data is
// refused. Both spans must outlive the decoder.
std::unique_ptr<PageDecoder> Open(Bytes data, Bytes globals, const OstrevineLimits& limits);

// Expands packed bilevel pixels (most significant bit first, 1 = black) into grey bytes.
void ExpandBilevelRow(const std::uint8_t* bits, std::uint32_t width, std::uint8_t* grey);

// Copies packed bilevel pixels, (width + 7) / 8 bytes, with the bits past the width cleared.
void CopyBilevelRow(const std::uint8_t* bits, std::uint32_t width, std::uint8_t* out);

// The 32-bit big-endian number at p, as both formats store them.
inline std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// "7000 x 9000" style text for messages.
std::string SizeText(std::uint64_t width, std::uint64_t height);

}  // namespace JbigReader
