// Conversions per second with 1, 2, 4 and 8 threads converting at once
// through the calls the shared library exports, on a mix of texts that are
// resolved already (hits) and on one that cycles through more alias texts
// than the unit core remembers (misses). The machine's load is printed
// beside each figure: scaling means little on cores that are busy.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/concurrent.h"
#include "installation.h"
#include "platform/platform.h"
#include "startup/startup.h"

namespace {

const char *const kHits[12] = {"10k",  "4.7 M",  "2.2u",    "100",      "5 kOhm",  "1e3",
                               "47n",  "3.3MEG", "0.5 MIL", "212 DEGF", "1.5 KHZ", "3 LEVELD"};
constexpr int kMissAliases = 2000;

std::string missName(int i) {
    std::string name = "TQ";
    for (int k = 0; k < 3; ++k, i /= 26) name += static_cast<char>('A' + i % 26);
    return name;
}

void prepare() {
    std::string root = vexmks::bench::makeTempFolder("install");
    vexmks::bench::writeInstallation(root);
    std::FILE *units = std::fopen((root + "/share/pcb/text/UNITS").c_str(), "a");
    for (int i = 0; i < kMissAliases; ++i) std::fprintf(units, "%s %d.5OHM\n", missName(i).c_str(), i + 1);
    std::fclose(units);
    std::string home = vexmks::bench::makeTempFolder("home");
    vexmks::plat::setProcessEnv("HOME", home.c_str());
    std::string path = vexmks::bench::binFolder(root) + ":/usr/bin:/bin";
    vexmks::plat::setProcessEnv("PATH", path.c_str());
    vexmks::apiInitOnce(vexmks::initForMks);
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    if (!(in >> one >> five)) return "load unknown";
    return "load " + one + " (1 min) " + five + " (5 min)";
}

// Conversions per second of threads threads, each converting perThread
// texts of mix starting at its own offset.
double rate(const std::vector<std::string> &mix, int threads, long perThread) {
    std::atomic<int> waiting{threads};
    std::atomic<long> failures{0};
    std::vector<std::thread> pool;
    auto begin = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            double value;
            char unit[41];
            std::size_t i = static_cast<std::size_t>(t) * 997 % mix.size();
            long failed = 0;
            for (long n = 0; n < perThread; ++n) {
                failed += !vexmks::apiNormalizeSerial(mix[i].c_str(), &value, unit);
                if (++i == mix.size()) i = 0;
            }
            failures.fetch_add(failed);
        });
    }
    for (std::thread &thread : pool) thread.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (failures.load()) std::fprintf(stderr, "bench_threads: %ld conversions failed\n", failures.load());
    return threads * perThread / seconds;
}

void report(const char *name, const std::vector<std::string> &mix, long perThread) {
    rate(mix, 1, perThread / 4);   // warm up: the first UNITS read, the caches
    double one = 0;
    for (int threads : {1, 2, 4, 8}) {
        double r = rate(mix, threads, perThread);
        if (threads == 1) one = r;
        std::printf("%-6s %d thread%s %12.0f conversions/s  %5.2f x one thread (0.8 x N = %.1f)  %s\n", name,
                    threads, threads == 1 ? " " : "s", r, r / one, 0.8 * threads, load().c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    long perThread = argc > 1 ? std::atol(argv[1]) : 400000;
    prepare();
    std::printf("bench_threads: %u hardware threads, %ld conversions per thread\n",
                std::thread::hardware_concurrency(), perThread);
    std::vector<std::string> hits(kHits, kHits + 12);
    std::vector<std::string> misses;
    for (int i = 0; i < kMissAliases; ++i) misses.push_back(std::to_string(i % 9 + 1) + " " + missName(i));
    report("hits", hits, perThread);
    report("misses", misses, perThread / 4);
    return 0;
}
