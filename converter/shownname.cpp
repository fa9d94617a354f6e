// SPDX-License-Identifier: AGPL-3.0-or-later
#include "converter/shownname.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[i] that is not a control character (C1 controls
// are two bytes, C2 80 to C2 9F), or 0.
std::size_t PrintableLength(const std::string& text, std::size_t i) {
    // Bytes are read as unsigned so that comparisons with 0x80 and above hold whatever the sign of
    // char.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(i);
    // ASCII counts only from space to tilde: control characters and DEL give 0.
    if (first < 0x80) {
        return first >= 0x20 && first != 0x7f ? 1 : 0;
    }
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    // The lead byte gives the sequence length, the least code point that length may encode, and
    // its payload bits; a byte of another shape, such as a stray continuation byte or 0xF8 and up,
    // gives 0.
    if ((first & 0xe0) == 0xc0) {
        length = 2;
        minimum = 0x80;
        value = first & 0x1fu;
    } else if ((first & 0xf0) == 0xe0) {
        length = 3;
        minimum = 0x800;
        value = first & 0x0fu;
    } else if ((first & 0xf8) == 0xf0) {
        length = 4;
        minimum = 0x10000;
        value = first & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not printable.
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i + k) & 0x3fu);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below its minimum of 0x80), values past U+10FFFF
    // and surrogates, then the C1 controls as well.
    const bool valid = value >= minimum && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
    return valid && (value < 0x80 || value > 0x9f) ? length : 0;
}

std::string Escaped(unsigned char c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default: {
            char octal[8];
            // Any other byte as three octal digits, so 0x1b becomes \033.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            return octal;
        }
    }
}

}  // namespace

std::string ShownName(const std::string& name) {
    bool plain = true;
    for (std::size_t i = 0; i < name.size() && plain;) {
        const std::size_t length = PrintableLength(name, i);
        plain = length != 0;
        i += length;
    }
    if (plain) {
        return name;
    }
    // Printable runs in single quotes, a single quote as \', the rest as $'...' escapes.
    std::string shown;
    bool quoted = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = PrintableLength(name, i);
        // A single quote stays out of the quoted run, where it would end the run; it is written as
        // \' between runs.
        if (length != 0 && name[i] != '\'') {
            if (!quoted) {
                shown += '\'';
                quoted = true;
            }
            shown.append(name, i, length);
            i += length;
            continue;
        }
        if (quoted) {
            shown += '\'';
            quoted = false;
        }
        if (length != 0) {
            shown += "\\'";
            ++i;
            continue;
        }
        shown += "$'";
        // Consecutive unprintable bytes share one $'...' group, each byte escaped on its own, so
        // a, newline, b becomes 'a'$'\n''b' and invalid UTF-8 shows byte by byte.
        while (i < name.size() && PrintableLength(name, i) == 0) {
            shown += Escaped(static_cast<unsigned char>(name[i]));
            ++i;
        }
        shown += '\'';
    }
    if (quoted) {
        shown += '\'';
    }
    return shown;
}
