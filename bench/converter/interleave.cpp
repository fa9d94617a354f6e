// SPDX-License-Identifier: AGPL-3.0-or-later
// Times shell commands side by side: each round runs every command once, in turn (A, B, A, B
// ...), so that a busy machine slows them all alike. Prints the median wall time, the median
// processor time (user + system, the command and everything it waited for) and the peak
// memory (largest process) of each, and the times as ratios to the first command; then the
// best run's wall and processor times and their ratios.
//
//   ostrevine_bench_interleave [--runs N] [--warmup N] [--prepare CMD] [--first-over]
//                              NAME CMD [NAME CMD ...]
//
// --prepare runs before every timed command, untimed (for example to remove the outputs).
// --first-over gives the ratios as first / this instead of this / first.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
    int status = 0;
};

Sample RunShell(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Sample sample;
    rusage usage{};
    if (child < 0 || wait4(child, &sample.status, 0, &usage) < 0) {
        sample.status = -1;
        return sample;
    }
    const auto end = std::chrono::steady_clock::now();
    sample.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    sample.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    sample.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
    return sample;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    int warmup = 1;
    std::string prepare;
    bool firstOver = false;
    std::vector<std::pair<std::string, std::string>> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--first-over") {
            firstOver = true;
        } else if ((argument == "--runs" || argument == "--warmup" || argument == "--prepare") &&
                   i + 1 < argc) {
            const std::string value = argv[++i];
            if (argument == "--runs") {
                runs = std::max(1, std::atoi(value.c_str()));
            } else if (argument == "--warmup") {
                warmup = std::max(0, std::atoi(value.c_str()));
            } else {
                prepare = value;
            }
        } else if (i + 1 < argc) {
            commands.emplace_back(argument, argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--warmup N] [--prepare CMD] NAME CMD ...\n",
                         argv[0]);
            return 2;
        }
    }
    if (commands.empty()) {
        std::fprintf(stderr, "no command given\n");
        return 2;
    }
    std::vector<std::vector<Sample>> samples(commands.size());
    for (int round = 0; round < warmup + runs; ++round) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            if (!prepare.empty()) {
                RunShell(prepare);
            }
            const Sample sample = RunShell(commands[c].second);
            if (sample.status != 0) {
                std::fprintf(stderr, "%s failed (status %d): %s\n", commands[c].first.c_str(),
                             sample.status, commands[c].second.c_str());
                return 1;
            }
            if (round >= warmup) {
                samples[c].push_back(sample);
            }
        }
    }
    std::vector<double> wall(commands.size());
    std::vector<double> cpu(commands.size());
    std::vector<double> peak(commands.size());
    std::vector<double> bestWall(commands.size());
    std::vector<double> bestCpu(commands.size());
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::vector<double> w;
        std::vector<double> p;
        std::vector<double> m;
        for (const Sample& s : samples[c]) {
            w.push_back(s.wallMs);
            p.push_back(s.cpuMs);
            m.push_back(s.peakMiB);
        }
        wall[c] = Median(w);
        cpu[c] = Median(p);
        peak[c] = Median(m);
        bestWall[c] = *std::min_element(w.begin(), w.end());
        bestCpu[c] = *std::min_element(p.begin(), p.end());
    }
    const std::string first = commands[0].first;
    const std::string ratio = firstOver ? first + " / this" : "this / " + first;
    std::printf(
        "| command | wall ms | CPU ms | peak MiB | wall: %s | CPU: %s | best wall ms | best "
        "CPU ms | best wall: %s | best CPU: %s |\n",
        ratio.c_str(), ratio.c_str(), ratio.c_str(), ratio.c_str());
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t c = 0; c < commands.size(); ++c) {
        const double wallRatio = firstOver ? wall[0] / wall[c] : wall[c] / wall[0];
        const double cpuRatio = firstOver ? cpu[0] / cpu[c] : cpu[c] / cpu[0];
        const double bestWallRatio =
            firstOver ? bestWall[0] / bestWall[c] : bestWall[c] / bestWall[0];
        const double bestCpuRatio = firstOver ? bestCpu[0] / bestCpu[c] : bestCpu[c] / bestCpu[0];
        std::printf("| %s | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f | %.2f | %.2f |\n",
                    commands[c].first.c_str(), wall[c], cpu[c], peak[c], wallRatio, cpuRatio,
                    bestWall[c], bestCpu[c], bestWallRatio, bestCpuRatio);
    }
    return 0;
}
