/* SPDX-License-Identifier: AGPL-3.0-or-later */
#pragma once

/* The interface between ostrevine-convert and its PDF module.
 *
 * The PDF module (ostrevine-pdf.so beside the converter) lists the JBIG2 images of a PDF file
 * with the PDF library; the converter decodes them with its reader plug-ins. It lives in a
 * library of its own so that the converter loads the PDF library, and everything that library
 * needs, only when an input is a PDF.
 *
 * The module exports one C function, named by OSTREVINE_PDF_ENTRY, returning a table of
 * functions. Nothing but C types crosses: the module is built with another language standard
 * than the converter (the PDF library's headers want it), and a module left over from another
 * build is refused by its version instead of failing in some way of its own. Results are the
 * OSTREVINE_READER_* values of readerabi.h. Messages are for users, NUL terminated, cut to
 * message_size, without the file name.
 *
 * Threads: list may run for several files at once (batch mode); a listing is used by one
 * thread at a time.
 */

#include "converter/readerabi.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSTREVINE_PDF_ABI_VERSION 1u
#define OSTREVINE_PDF_ENTRY "ostrevine_pdf_v1"

/* One JBIG2 image of a listing. The bytes belong to the listing and stay valid until it is
 * freed. */
typedef struct OstrevinePdfImage {
    const unsigned char* data; /* the image's JBIG2 segments, as stored (no file header) */
    size_t size;
    /* Its /JBIG2Globals, NULL when it has none; images that name the same globals stream
     * share these bytes (the same pointer). */
    const unsigned char* globals;
    size_t globals_size;
    uint32_t page;     /* the PDF page that first draws it, from 1 */
    uint32_t inverted; /* 1: /Decode [1 0], the samples paint black where the page is white */
} OstrevinePdfImage;

typedef struct OstrevinePdfV1 {
    uint32_t abi_version; /* OSTREVINE_PDF_ABI_VERSION */
    uint32_t struct_size; /* sizeof(OstrevinePdfV1) */
    const char* version;  /* the module's version and the PDF library's, for --version */

    /* Lists the JBIG2 images that the pages of the PDF in (data, size) draw, in page order
     * and within a page in drawing order, each once, within limits (at most max_pages images,
     * their bytes within memory_budget). On success *listing and *count are set (count >= 1);
     * otherwise a message says why not: encrypted, damaged, no JBIG2 images, beyond a limit.
     * OSTREVINE_READER_NO_MEMORY when the system refused memory. */
    int (*list)(const unsigned char* data, size_t size, const OstrevineLimits* limits,
                void** listing, uint32_t* count, char* message, size_t message_size);

    /* The image at index (below count) of a listing. */
    int (*image)(void* listing, uint32_t index, OstrevinePdfImage* image);

    void (*free_listing)(void* listing);
} OstrevinePdfV1;

typedef const OstrevinePdfV1* (*OstrevinePdfEntryV1)(void);

#ifdef __cplusplus
}
#endif
