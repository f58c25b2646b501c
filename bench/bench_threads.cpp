// Conversions per second with 1, 2, 4 and 8 threads converting at once
// through the calls the shared library exports, on a mix of texts that are
// resolved already (hits) and on one that cycles through more alias texts
// than the unit core remembers (misses). The machine's load is printed
// beside each figure: scaling means little on cores that are busy.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "api/concurrent.h"
#include "api/normalize.h"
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

std::vector<std::string> hitMix() {
    return std::vector<std::string>(kHits, kHits + 12);
}

std::vector<std::string> missMix() {
    std::vector<std::string> misses;
    for (int i = 0; i < kMissAliases; ++i) misses.push_back(std::to_string(i % 9 + 1) + " " + missName(i));
    return misses;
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

// The processor time the calling thread has used, in seconds: beside the
// wall-clock rate it shows whether the threads slow each other down (shared
// cache lines, a lock) whatever else the machine is running.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Rate {
    double perSecond;        // conversions per wall-clock second, all threads
    double cpuNanoseconds;   // processor time per conversion, over all threads
};

// Conversions per second of threads threads, each converting perThread
// texts of mix starting at its own offset.
Rate rate(const std::vector<std::string> &mix, int threads, long perThread) {
    std::atomic<int> waiting{threads};
    std::atomic<long> failures{0};
    std::atomic<long> cpuNanoseconds{0};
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
            const double cpuBegin = threadSeconds();
            for (long n = 0; n < perThread; ++n) {
                failed += !vexmks::apiNormalize(mix[i].c_str(), &value, unit);
                if (++i == mix.size()) i = 0;
            }
            cpuNanoseconds.fetch_add(static_cast<long>((threadSeconds() - cpuBegin) * 1e9));
            failures.fetch_add(failed);
        });
    }
    for (std::thread &thread : pool) thread.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (failures.load()) std::fprintf(stderr, "bench_threads: %ld conversions failed\n", failures.load());
    const double conversions = static_cast<double>(threads) * perThread;
    return Rate{conversions / seconds, cpuNanoseconds.load() / conversions};
}

void report(const char *name, const std::vector<std::string> &mix, long perThread) {
    rate(mix, 1, perThread / 4);   // warm up: the first UNITS read, the caches
    Rate one{0, 0};
    for (int threads : {1, 2, 4, 8}) {
        Rate r = rate(mix, threads, perThread);
        if (threads == 1) one = r;
        // "cpu" is N times the one-thread processor time per conversion over
        // this one: the scaling the threads would reach on free cores.
        std::printf("%-6s %d thread%s %12.0f conversions/s  %5.2f x one thread (0.8 x N = %.1f)  "
                    "%6.1f ns cpu/conversion  cpu %5.2f x  %s\n",
                    name, threads, threads == 1 ? " " : "s", r.perSecond, r.perSecond / one.perSecond,
                    0.8 * threads, r.cpuNanoseconds, threads * one.cpuNanoseconds / r.cpuNanoseconds,
                    load().c_str());
    }
}

volatile double sink;

}  // namespace

// A mix converted passes times on one thread, for callgrind
// (--toggle-collect=benchMeasured): job 0 the unit core with no lock at all
// (the baseline), 1 the exported route, 2 the route that always takes the
// lock.
extern "C" __attribute__((noinline)) void benchMeasured(int job, const std::vector<std::string> *mix,
                                                         int passes) {
    double sum = 0, value = 0;
    char unit[41];
    for (int p = 0; p < passes; ++p) {
        for (const std::string &q : *mix) {
            const char *text = q.c_str();
            if (job == 0) vexmks::normalizeUnit(text, &value, unit);
            else if (job == 1) vexmks::apiNormalize(text, &value, unit);
            else vexmks::apiNormalizeSerial(text, &value, unit);
            sum += value;
        }
    }
    sink = sum;
}

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "count") == 0) {
        // bench_threads count core|exported|locked hits|misses PASSES
        prepare();
        const std::string route = argv[2];
        const int job = route == "core" ? 0 : route == "exported" ? 1 : 2;
        const std::vector<std::string> mix = std::strcmp(argv[3], "misses") == 0 ? missMix() : hitMix();
        double value = 0;
        char unit[41];
        for (const std::string &q : mix) vexmks::apiNormalizeSerial(q.c_str(), &value, unit);   // not counted
        benchMeasured(job, &mix, std::atoi(argv[4]));
        std::printf("{\"items\": %zu, \"passes\": %s}\n", mix.size(), argv[4]);
        return 0;
    }
    long perThread = argc > 1 ? std::atol(argv[1]) : 400000;
    prepare();
    std::printf("bench_threads: %u hardware threads, %ld conversions per thread\n",
                std::thread::hardware_concurrency(), perThread);
    report("hits", hitMix(), perThread);
    report("misses", missMix(), perThread / 4);
    return 0;
}
