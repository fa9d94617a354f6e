// SPDX-License-Identifier: AGPL-3.0-or-later
// A stand-in child process for the process-wait tests and the benchmark.
//   sleep MS [CODE]       waits MS milliseconds, exits with CODE (default 0)
//   wait-for FILE [CODE]  waits until FILE exists, exits with CODE
//   stderr TEXT CODE      writes TEXT and a line break on standard error, exits with CODE
//   read-input            exits 0 when standard input is at its end at once
//   kill                  ends itself with SIGKILL
//   -q ...                (a converter's command) writes every argument, each followed by
//                         a NUL byte, on standard error and exits 0
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

int codeAt(int argc, char** argv, int index) {
    return index < argc ? std::atoi(argv[index]) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 64;
    }
    const std::string mode = argv[1];
    if (mode == "sleep" && argc >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return codeAt(argc, argv, 3);
    }
    if (mode == "wait-for" && argc >= 3) {
        while (!std::filesystem::exists(argv[2])) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return codeAt(argc, argv, 3);
    }
    if (mode == "stderr" && argc >= 3) {
        std::fprintf(stderr, "%s\n", argv[2]);
        return codeAt(argc, argv, 3);
    }
    if (mode == "read-input") {
        char byte = 0;
        return ::read(STDIN_FILENO, &byte, 1) == 0 ? 0 : 1;
    }
    if (mode == "kill") {
        std::raise(SIGKILL);
        return 0;
    }
    if (mode == "-q") {
        for (int i = 1; i < argc; ++i) {
            std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stderr);
        }
        return 0;
    }
    return 64;
}
