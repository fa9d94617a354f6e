// SPDX-License-Identifier: AGPL-3.0-or-later
// The C entry of the reader plug-in: the function table that ostrevine-convert looks up.
// Nothing may escape as a C++ exception across this boundary.
#include "converter/jbig_reader/decoder.h"
#include "converter/jbig_reader/describe.h"
#include "converter/readerabi.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <memory>
#include <new>
#include <string>

namespace {

// The handle handed out as void* and taken back by every other entry; CloseEntry deletes it, and
// the decoder goes with it.
struct Reader {
    std::unique_ptr<JbigReader::PageDecoder> decoder;
};

// A null buffer or a size of 0 means the caller wants no text; otherwise snprintf cuts the text to
// size - 1 bytes and always ends it with a NUL.
void WriteMessage(char* message, std::size_t size, const char* text) {
    if (message != nullptr && size > 0) {
        std::snprintf(message, size, "%s", text);
    }
}

// Turns a thrown exception into a status and a message: a DecodeError keeps its own status,
// bad_alloc becomes NO_MEMORY and any other std::exception becomes CORRUPT.
template <class F>
int Guarded(char* message, std::size_t size, F&& call) {
    try {
        return call();
    } catch (const JbigReader::DecodeError& error) {
        WriteMessage(message, size, error.what());
        return error.status();
    } catch (const std::bad_alloc&) {
        WriteMessage(message, size, "not enough memory to decode the image");
        return OSTREVINE_READER_NO_MEMORY;
    } catch (const std::exception& error) {
        WriteMessage(message, size, error.what());
        return OSTREVINE_READER_CORRUPT;
    }
}

unsigned ProbeEntry(const unsigned char* data, std::size_t size) {
    try {
        // Probing reports 0 for anything that throws, so a caller can try every reader on any
        // data.
        return JbigReader::Probe({data, size});
    } catch (...) {
        return 0;
    }
}

int OpenEntry(const unsigned char* data, std::size_t size, const unsigned char* globals,
              std::size_t globalsSize, const OstrevineLimits* limits, void** reader, char* message,
              std::size_t messageSize) {
    return Guarded(message, messageSize, [&] {
        // A null data pointer is allowed only with size 0; a limits struct shorter than
        // OSTREVINE_LIMITS_MIN_SIZE is refused before any of it is read.
        if (reader == nullptr || (data == nullptr && size != 0) || limits == nullptr ||
            limits->struct_size < OSTREVINE_LIMITS_MIN_SIZE) {
            return static_cast<int>(OSTREVINE_READER_BAD_CALL);
        }
        // A converter from before the thread count gets the caller's thread alone.
        OstrevineLimits own{};
        // Copies only the bytes both sides know: from a caller with a shorter struct, the fields
        // it lacks stay zero, and struct_size then names our full size for the code that follows.
        std::memcpy(&own, limits, std::min<std::size_t>(limits->struct_size, sizeof own));
        own.struct_size = sizeof own;
        // A thread count of 0 is read as one thread, just like a caller whose struct has no thread
        // field.
        if (!OSTREVINE_LIMITS_HAS_THREADS(limits) || own.threads == 0) {
            own.threads = 1;
        }
        auto opened = std::make_unique<Reader>();
        // A null globals pointer is passed with size 0, whatever globalsSize says.
        opened->decoder = JbigReader::Open({data, size}, {globals, globals ? globalsSize : 0}, own);
        *reader = opened.release();
        return static_cast<int>(OSTREVINE_READER_OK);
    });
}

std::uint32_t PageCountEntry(void* reader) {
    // A null handle has no pages.
    return reader ? static_cast<Reader*>(reader)->decoder->pageCount() : 0;
}

int NextPageEntry(void* reader, OstrevinePageInfo* info, char* message, std::size_t size) {
    return Guarded(message, size, [&] {
        if (reader == nullptr || info == nullptr) {
            return static_cast<int>(OSTREVINE_READER_BAD_CALL);
        }
        // nextPage returning false means no page is left, which the caller sees as END and not as
        // an error.
        return static_cast<Reader*>(reader)->decoder->nextPage(*info)
                   ? static_cast<int>(OSTREVINE_READER_OK)
                   : static_cast<int>(OSTREVINE_READER_END);
    });
}

// read_rows and read_bits.
template <void (JbigReader::PageDecoder::*kRead)(std::uint8_t*, std::size_t, std::uint32_t)>
int RowsEntry(void* reader, unsigned char* rows, std::size_t stride, std::uint32_t count,
              char* message, std::size_t size) {
    // kRead selects readRows or readBits, which share these checks; null rows are accepted only
    // when count is 0.
    return Guarded(message, size, [&] {
        if (reader == nullptr || (rows == nullptr && count != 0)) {
            return static_cast<int>(OSTREVINE_READER_BAD_CALL);
        }
        (static_cast<Reader*>(reader)->decoder.get()->*kRead)(rows, stride, count);
        return static_cast<int>(OSTREVINE_READER_OK);
    });
}

void CloseEntry(void* reader) {
    // Deleting a null handle does nothing.
    delete static_cast<Reader*>(reader);
}

int DescribeEntry(const unsigned char* data, std::size_t size, char* text, std::size_t textSize) {
    return Guarded(text, textSize, [&] {
        if (data == nullptr && size != 0) {
            return static_cast<int>(OSTREVINE_READER_BAD_CALL);
        }
        // The description is cut to fit textSize, just like an error message.
        WriteMessage(text, textSize, JbigReader::Describe({data, size}).c_str());
        return static_cast<int>(OSTREVINE_READER_OK);
    });
}

// The name is static, so its c_str() stays valid for as long as the table can be used; the entries
// must follow the order of OstrevineReaderV3's fields.
OstrevineReaderV3 MakeTable() {
    static const std::string name = "JBIG reader (our own JBIG1 and JBIG2)";
    return {
        OSTREVINE_READER_ABI_VERSION,
        sizeof(OstrevineReaderV3),
        name.c_str(),
        OSTREVINE_READER_PLUGIN_VERSION,
        ProbeEntry,
        OpenEntry,
        PageCountEntry,
        NextPageEntry,
        RowsEntry<&JbigReader::PageDecoder::readRows>,
        CloseEntry,
        DescribeEntry,
        RowsEntry<&JbigReader::PageDecoder::readBits>,
    };
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OstrevineReaderV3* ostrevine_reader_v3(
    void) {
    // Built on the first call and shared after that, so every call returns the same address.
    static const OstrevineReaderV3 table = MakeTable();
    return &table;
}
