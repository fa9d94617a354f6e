// SPDX-License-Identifier: AGPL-3.0-or-later
// Decodes a JBIG1 or JBIG2 file with the reader's decoders and writes its pages as PBM, so
// that the benchmark times our decoding as it times jbig2dec's (and tests can compare). Rows
// are taken as the converter takes them: packed for black and white pages, grey otherwise.
//   ostrevine-jbig-decode [-e GLOBALS] [-o OUT.pbm] [-t THREADS] INPUT
// Page 1 goes to OUT.pbm, page n to OUT-n.pbm; without -o nothing is written. THREADS (default
// 1) is how many threads the decoder may use, as the converter allows them.
#include "converter/jbig_reader/decoder.h"
#include "converter/limits.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string PagePath(const std::string& out, std::uint32_t page) {
    if (page == 1) {
        return out;
    }
    std::size_t dot = out.rfind('.');
    if (dot == std::string::npos) {
        dot = out.size();
    }
    std::string path(out, 0, dot);
    path += '-';
    path += std::to_string(page);
    path.append(out, dot, std::string::npos);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    std::string globalsPath;
    std::string out;
    std::string input;
    std::uint32_t threads = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-e" && i + 1 < argc) {
            globalsPath = argv[++i];
        } else if (arg == "-o" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg == "-t" && i + 1 < argc) {
            threads = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else {
            input = arg;
        }
    }
    if (input.empty()) {
        std::cerr << "usage: ostrevine-jbig-decode [-e GLOBALS] [-o OUT.pbm] [-t THREADS] INPUT\n";
        return 2;
    }
    const std::vector<std::uint8_t> data = ReadAll(input);
    const std::vector<std::uint8_t> globals =
        globalsPath.empty() ? std::vector<std::uint8_t>{} : ReadAll(globalsPath);
    try {
        OstrevineLimits limits = ConverterLimits::DefaultLimits();
        limits.threads = threads;
        auto decoder = JbigReader::Open(data, globals, limits);
        OstrevinePageInfo info{};
        std::uint32_t page = 0;
        std::vector<std::uint8_t> grey;
        while (decoder->nextPage(info)) {
            ++page;
            grey.resize(info.width);
            std::ofstream pbm;
            if (!out.empty()) {
                pbm.open(PagePath(out, page), std::ios::binary);
                pbm << "P4\n" << info.width << " " << info.height << "\n";
            }
            std::vector<char> packed((info.width + 7) / 8);
            // Black and white rows packed, as the converter takes them (and as PBM stores them).
            const bool bilevel = info.grey_levels == 2;
            for (std::uint32_t y = 0; y < info.height; ++y) {
                if (bilevel) {
                    decoder->readBits(reinterpret_cast<std::uint8_t*>(packed.data()), packed.size(),
                                      1);
                    if (!out.empty()) {
                        pbm.write(packed.data(), static_cast<std::streamsize>(packed.size()));
                    }
                    continue;
                }
                decoder->readRows(grey.data(), grey.size(), 1);
                if (out.empty()) {
                    continue;
                }
                std::fill(packed.begin(), packed.end(), 0);
                for (std::uint32_t x = 0; x < info.width; ++x) {
                    if (grey[x] == 0) {
                        packed[x / 8] = static_cast<char>(packed[x / 8] | (0x80 >> (x % 8)));
                    }
                }
                pbm.write(packed.data(), static_cast<std::streamsize>(packed.size()));
            }
        }
    } catch (const JbigReader::DecodeError& error) {
        std::cerr << input << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
