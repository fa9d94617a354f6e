/* SPDX-License-Identifier: AGPL-3.0-or-later */
#pragma once

/* The reader plug-in interface of ostrevine-convert.
 *
 * A plug-in is a shared library that exports one C function, named by
 * OSTREVINE_READER_ENTRY, returning a table of functions. The interface is plain C so that the
 * converter and a plug-in need not come from the same compiler. The converter skips files
 * that do not export the entry of its own version.
 *
 * Calling order: probe; open; then for each page next_page and read_rows until every row of
 * the page was delivered; next_page returns OSTREVINE_READER_END after the last page; close.
 * Functions that can fail write a short message for users into (message, message_size), NUL
 * terminated, without the file name.
 *
 * Growing the table: a function may be appended at its end without a new version; struct_size
 * tells the converter whether a plug-in has it. Any other change of layout or meaning takes a
 * new version number and a new entry name.
 *
 * Threads: one reader's functions are never called at the same time, but after open they may
 * be called from another thread than the one that opened it (the converter decodes on a second
 * thread while it encodes). Separate readers are used on separate threads at once (batch mode),
 * so a plug-in keeps no state outside its readers that is not safe to share.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSTREVINE_READER_ABI_VERSION 3u
#define OSTREVINE_READER_ENTRY "ostrevine_reader_v3"

/* Results of open, next_page and read_rows. */
enum {
    OSTREVINE_READER_OK = 0,
    OSTREVINE_READER_END = 1,          /* next_page: there is no further page */
    OSTREVINE_READER_CORRUPT = -1,     /* damaged data, or not data of this reader after all */
    OSTREVINE_READER_UNSUPPORTED = -2, /* valid data that uses a feature this reader lacks */
    OSTREVINE_READER_TOO_LARGE = -3,   /* beyond the size or memory limits */
    OSTREVINE_READER_TRUNCATED = -4,   /* the data ends before the image is complete */
    OSTREVINE_READER_NO_MEMORY = -5,   /* the system refused memory within the limits */
    OSTREVINE_READER_BAD_CALL = -6     /* functions called out of order */
};

/* How a reader's message starts when the data refers to global segments that it was not given,
 * so that the converter can say where it looked for them. */
#define OSTREVINE_MESSAGE_GLOBALS_MISSING "the JBIG2 stream's global segments are missing"

/* Bits of the probe result. */
#define OSTREVINE_PROBE_MATCH 1u
/* The data is a stream that may need global segments kept in a separate file. */
#define OSTREVINE_PROBE_WANTS_GLOBALS 2u

typedef struct OstrevinePageInfo {
    uint32_t width;
    uint32_t height;
    uint32_t grey_levels; /* 2 for a bilevel page */
    uint32_t x_dpi;       /* 0 when the file states no resolution */
    uint32_t y_dpi;
} OstrevinePageInfo;

/* Memory that every reader of one process takes from and gives back to (several files are
 * converted at once), besides each reader's own memory_budget. take returns 1 when the bytes
 * were free and are now counted, 0 when they are not free now (the reader then fails with
 * OSTREVINE_READER_NO_MEMORY); give returns bytes taken before. Both may be called from any
 * thread at once. */
typedef struct OstrevineSharedBudget {
    void* context;
    int (*take)(void* context, uint64_t bytes);
    void (*give)(void* context, uint64_t bytes);
} OstrevineSharedBudget;

/* Bounds on the work one input may ask for, checked by the reader before the work starts.
 * The converter fills them (defaults in converter/limits.h). */
typedef struct OstrevineLimits {
    uint32_t struct_size;        /* sizeof(OstrevineLimits) */
    uint32_t max_pages;          /* pages one file may hold */
    uint64_t max_page_pixels;    /* width x height of one page */
    uint64_t max_plane_pixels;   /* width x height x bit planes of a grey image */
    uint64_t max_painted_pages;  /* area one region may paint, in areas of its page */
    uint64_t memory_budget;      /* bytes for the input and the decoded image together */
    uint64_t max_file_pixels;    /* width x height of all pages of one file together */
    uint64_t max_painted_pixels; /* area the regions of one page decode and paint together */
    const OstrevineSharedBudget* shared_budget; /* NULL when the reader's budget is its own */
    /* Appended; present when struct_size reaches past it (OSTREVINE_LIMITS_HAS_THREADS), taken
     * as 1 otherwise. Threads one reader may keep busy at once, the caller's included: more than
     * 1 only when the converter has cores to spare (one file converted alone). */
    uint32_t threads;
} OstrevineLimits;

/* The size of OstrevineLimits before threads was appended: the least a reader accepts. */
#define OSTREVINE_LIMITS_MIN_SIZE offsetof(OstrevineLimits, threads)

/* True when the limits at l have the member threads. */
#define OSTREVINE_LIMITS_HAS_THREADS(l) \
    ((l)->struct_size >= offsetof(OstrevineLimits, threads) + sizeof((l)->threads))

typedef struct OstrevineReaderV3 {
    uint32_t abi_version; /* OSTREVINE_READER_ABI_VERSION */
    uint32_t struct_size; /* sizeof(OstrevineReaderV3) */
    const char* name;     /* shown by --version */
    const char* version;

    /* Looks at the first bytes of a file (size may be the whole file) and returns
     * OSTREVINE_PROBE_* bits, 0 when the data is not for this reader. */
    unsigned (*probe)(const unsigned char* data, size_t size);

    /* Opens a reader over data (and optional global segments, NULL when absent) that keeps
     * within limits. Both buffers must stay valid until close. On success *reader is set. */
    int (*open)(const unsigned char* data, size_t size, const unsigned char* globals,
                size_t globals_size, const OstrevineLimits* limits, void** reader, char* message,
                size_t message_size);

    /* The number of pages the data holds, known at open. */
    uint32_t (*page_count)(void* reader);

    /* Decodes the next page and describes it; OSTREVINE_READER_END after the last page. */
    int (*next_page)(void* reader, OstrevinePageInfo* info, char* message, size_t message_size);

    /* Delivers the next count rows of the current page, top first, one byte per pixel:
     * 0 black, 255 white. rows holds count rows of stride bytes (stride >= width). */
    int (*read_rows)(void* reader, unsigned char* rows, size_t stride, uint32_t count,
                     char* message, size_t message_size);

    void (*close)(void* reader);

    /* Appended; present when struct_size reaches past it (OSTREVINE_READER_HAS_DESCRIBE).
     * Describes data that probe accepted, from its headers alone (nothing is decoded, so it
     * also works for data that open refuses): lines of "key: value", each ended by '\n', keys
     * in lower case, values printable. Keys: "format" (the format's name), "organisation" (how
     * the file is laid out, where the format has a choice), "coding" (how the pixels are
     * coded), "planes" (bit planes). Returns OSTREVINE_READER_OK, or another result with a
     * message in text when the data cannot be described. */
    int (*describe)(const unsigned char* data, size_t size, char* text, size_t text_size);
    /* Appended; present when struct_size reaches past it and it is not NULL
     * (OSTREVINE_READER_HAS_READ_BITS). For a bilevel page (grey_levels 2) only: the next count
     * rows as read_rows would deliver them, packed a bit per pixel, the first pixel in the most
     * significant bit of the first byte, 1 black, 0 white; bits past the width are 0. rows holds
     * count rows of stride bytes (stride >= (width + 7) / 8). Calls of read_rows and read_bits
     * may alternate; both go on from the same row. OSTREVINE_READER_BAD_CALL on other pages. */
    int (*read_bits)(void* reader, unsigned char* rows, size_t stride, uint32_t count,
                     char* message, size_t message_size);
} OstrevineReaderV3;

/* The size of OstrevineReaderV3 before any function was appended: the least a converter
 * accepts. */
#define OSTREVINE_READER_MIN_SIZE offsetof(OstrevineReaderV3, describe)

/* True when the table api has the member describe. */
#define OSTREVINE_READER_HAS_DESCRIBE(api)                                                    \
    ((api)->struct_size >= offsetof(OstrevineReaderV3, describe) + sizeof((api)->describe) && \
     (api)->describe != NULL)

/* True when the table api has the member read_bits. */
#define OSTREVINE_READER_HAS_READ_BITS(api)                                                     \
    ((api)->struct_size >= offsetof(OstrevineReaderV3, read_bits) + sizeof((api)->read_bits) && \
     (api)->read_bits != NULL)

typedef const OstrevineReaderV3* (*OstrevineReaderEntryV3)(void);

#ifdef __cplusplus
}
#endif
