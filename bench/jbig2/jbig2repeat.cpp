// SPDX-License-Identifier: AGPL-3.0-or-later
// Makes a many-page JBIG2 file from a one-page one: its page's segments written COUNT times
// with new segment and page numbers (sequential organisation, file header first).
//   ostrevine-jbig2-repeat IN COUNT OUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads four bytes as a big-endian number; the at() calls throw std::out_of_range when the file
// ends inside the field, so a truncated file stops the program instead of reading past the buffer.
std::uint32_t Read32(const std::vector<std::uint8_t>& d, std::size_t p) {
    return std::uint32_t{d.at(p)} << 24 | std::uint32_t{d.at(p + 1)} << 16 |
           std::uint32_t{d.at(p + 2)} << 8 | d.at(p + 3);
}

// Appends the most significant byte first, e.g. 0x00000102 becomes 00 00 01 02, matching what
// Read32 reads.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

struct Segment {
    std::uint32_t number;
    std::uint8_t type;
    std::vector<std::uint32_t> referred;
    std::uint32_t page;
    std::vector<std::uint8_t> data;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN COUNT OUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> d{std::istreambuf_iterator<char>(in), {}};
    const int count = std::atoi(argv[2]);
    // The header is eight identifying bytes, a flags byte at offset 8 and a four-byte page count,
    // so segments start at 13; flags & 3 == 1 requires sequential organisation with the page count
    // present.
    if (d.size() < 13 || (d[8] & 3) != 1) {
        std::fprintf(stderr, "%s: not a sequential JBIG2 file with a page count\n", argv[1]);
        return 1;
    }
    std::vector<Segment> segments;
    for (std::size_t p = 13; p < d.size();) {
        Segment s;
        s.number = Read32(d, p);
        s.type = d.at(p + 4) & 63;
        const bool widePage = d.at(p + 4) & 0x40;
        // The top three bits hold a count of referred-to segments; values above 4 announce the
        // long form, which this loop does not parse.
        const unsigned referred = d.at(p + 5) >> 5;
        if (referred > 4) {
            std::fprintf(stderr, "long referred-to lists are not handled\n");
            return 1;
        }
        p += 6;
        // The width of each referred-to number depends on this segment's own number, e.g. segment
        // 300 refers with two bytes each.
        const std::size_t size = s.number <= 256 ? 1 : (s.number <= 65536 ? 2 : 4);
        for (unsigned i = 0; i < referred; ++i, p += size) {
            s.referred.push_back(size == 1   ? std::uint32_t{d.at(p)}
                                 : size == 2 ? std::uint32_t{d.at(p)} << 8 | d.at(p + 1)
                                             : Read32(d, p));
        }
        s.page = widePage ? Read32(d, p) : d.at(p);
        p += widePage ? 4 : 1;
        const std::uint32_t length = Read32(d, p);
        p += 4;
        s.data.assign(d.begin() + static_cast<std::ptrdiff_t>(p),
                      d.begin() + static_cast<std::ptrdiff_t>(p + length));
        p += length;
        // End-of-file segments (type 51) are left out so they are not repeated inside the copies.
        if (s.type != 51) {
            segments.push_back(s);
        }
    }
    // Keeps the identifying bytes and the flags, then writes COUNT as the new page count.
    std::vector<std::uint8_t> out(d.begin(), d.begin() + 9);
    Put32(out, static_cast<std::uint32_t>(count));
    // Numbering continues across copies, e.g. with five segments the second page's copy starts at
    // 5.
    std::uint32_t next = 0;
    for (int page = 1; page <= count; ++page) {
        // Maps this copy's old numbers to new ones; a reference to a segment not seen earlier in
        // the same copy makes at() throw.
        std::map<std::uint32_t, std::uint32_t> renumbered;
        for (const Segment& s : segments) {
            const std::uint32_t number = next++;
            renumbered[s.number] = number;
            Put32(out, number);
            // Always sets the four-byte page association flag, so page numbers above 255 fit.
            out.push_back(static_cast<std::uint8_t>(s.type | 0x40));
            out.push_back(static_cast<std::uint8_t>(s.referred.size() << 5));
            for (const std::uint32_t r : s.referred) {
                const std::uint32_t value = renumbered.at(r);
                if (number <= 256) {
                    out.push_back(static_cast<std::uint8_t>(value));
                } else if (number <= 65536) {
                    out.push_back(static_cast<std::uint8_t>(value >> 8));
                    out.push_back(static_cast<std::uint8_t>(value));
                } else {
                    Put32(out, value);
                }
            }
            // Segments tied to no page keep page 0; the rest belong to this copy's page.
            Put32(out, s.page == 0 ? 0 : static_cast<std::uint32_t>(page));
            Put32(out, static_cast<std::uint32_t>(s.data.size()));
            out.insert(out.end(), s.data.begin(), s.data.end());
        }
    }
    std::ofstream(argv[3], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return 0;
}
