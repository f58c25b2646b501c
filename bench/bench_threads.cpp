// Conversions per second with 1, 2, 4 and 8 threads converting at once
// through the calls the shared library exports, on a mix of texts that are
// resolved already (hits) and on one that cycles through more alias texts
// than the unit core remembers (misses).
//
// A speed-up over one thread means little by itself on a virtual machine:
// its processors may share physical cores with each other or with other
// guests, so that even work that shares nothing gets less than N times one
// thread's rate from N threads. Beside the library, two kernels that share
// nothing (the hand-written scan and strtod, as in bench_vexmks) are timed
// the same way in the same run, and the library's speed-up is also given
// as a fraction of theirs: that is what the library itself costs the
// scaling. Every thread is kept on a processor of its own; the thread
// counts and the three routes run in a new random order in each of the
// repetitions, and each figure is the median over the repetitions (lowest
// and highest beside it), each speed-up taken within one repetition.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/concurrent.h"
#include "api/normalize.h"
#include "installation.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "workloads.h"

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
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

enum class Route { Library, ScanKernel, LimitKernel };
const char *const kRouteNames[3] = {"normalizeUnit", "scan kernel (shares nothing)",
                                    "limit kernel (strtod, shares nothing)"};

// 1 when the text converted, for a count of failures.
inline int convertOne(Route route, const char *text, double *value, char *unit) {
    switch (route) {
    case Route::Library: return vexmks::apiNormalize(text, value, unit);
    case Route::ScanKernel: *value = vexmks::bench::scanKernel(text); return *value != 0;
    case Route::LimitKernel: *value = vexmks::bench::limitKernel(text); return *value != 0;
    }
    return 0;
}

// Conversions per wall-clock second of threads threads, each converting
// perThread texts of mix starting at its own offset, each on a processor of
// its own (when the system lets it). *pinned is cleared when it did not.
double rate(Route route, const std::vector<std::string> &mix, int threads, long perThread, bool *pinned) {
    std::atomic<int> waiting{threads};
    std::atomic<int> ready{0};
    std::atomic<long> failures{0};
    std::atomic<bool> allPinned{true};
    std::atomic<long> checksum{0};   // keeps the kernels' results alive
    std::vector<std::thread> pool;
    std::chrono::steady_clock::time_point begin;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            if (!vexmks::plat::threadPinToProcessor(static_cast<unsigned>(t))) allPinned.store(false);
            // The clock starts when the last thread is ready, so that
            // creating threads is not timed.
            if (waiting.fetch_sub(1) == 1) {
                begin = std::chrono::steady_clock::now();
                ready.store(1, std::memory_order_release);
            }
            while (!ready.load(std::memory_order_acquire)) std::this_thread::yield();
            double value = 0, sum = 0;
            char unit[41];
            std::size_t i = static_cast<std::size_t>(t) * 997 % mix.size();
            long failed = 0;
            for (long n = 0; n < perThread; ++n) {
                failed += !convertOne(route, mix[i].c_str(), &value, unit);
                sum += value;
                if (++i == mix.size()) i = 0;
            }
            checksum.fetch_add(static_cast<long>(sum));
            failures.fetch_add(failed);
        });
    }
    for (std::thread &thread : pool) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (failures.load()) std::fprintf(stderr, "bench_threads: %ld conversions failed\n", failures.load());
    if (!allPinned.load()) *pinned = false;
    if (checksum.load() == -1) std::fprintf(stderr, "bench_threads: checksum -1\n");
    return static_cast<double>(threads) * static_cast<double>(perThread) / seconds;
}

struct Spread {
    double median, low, high;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return Spread{median, v.front(), v.back()};
}

const int kThreadCounts[4] = {1, 2, 4, 8};

// Per route and thread count: the rate of every repetition.
struct Figures {
    std::vector<double> rates[3][4];
};

Figures measure(const std::vector<std::string> &mix, long perThread, int repetitions, bool withKernels,
                bool *pinned) {
    Figures f;
    std::mt19937 order(20261225);
    std::vector<std::pair<int, int>> runs;   // (route, index of the thread count)
    for (int r = 0; r < (withKernels ? 3 : 1); ++r)
        for (int k = 0; k < 4; ++k) runs.emplace_back(r, k);
    for (int r = 0; r < (withKernels ? 3 : 1); ++r)   // warm up: the first UNITS read, the caches
        rate(static_cast<Route>(r), mix, 1, perThread / 4, pinned);
    for (int rep = 0; rep < repetitions; ++rep) {
        std::shuffle(runs.begin(), runs.end(), order);
        for (const auto &run : runs) {
            f.rates[run.first][run.second].push_back(
                rate(static_cast<Route>(run.first), mix, kThreadCounts[run.second], perThread, pinned));
        }
    }
    return f;
}

// The speed-up of each repetition at thread count k: its rate over the
// same repetition's one-thread rate.
std::vector<double> speedUps(const Figures &f, int route, int k) {
    std::vector<double> out;
    for (std::size_t i = 0; i < f.rates[route][k].size(); ++i)
        out.push_back(f.rates[route][k][i] / f.rates[route][0][i]);
    return out;
}

// The library's speed-up in each repetition over the scan kernel's in the
// same repetition, at thread count k.
std::vector<double> overScanKernel(const Figures &f, int route, int k) {
    std::vector<double> mine = speedUps(f, route, k), floor = speedUps(f, 1, k), q;
    for (std::size_t i = 0; i < mine.size(); ++i) q.push_back(mine[i] / floor[i]);
    return q;
}

std::string show(const Spread &s, const char *format, double scale = 1.0) {
    char text[128];
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, format, s.median * scale);
    std::snprintf(b, sizeof b, format, s.low * scale);
    std::snprintf(c, sizeof c, format, s.high * scale);
    std::snprintf(text, sizeof text, "%s (%s to %s)", a, b, c);
    return text;
}

void report(const char *name, const Figures &f, bool withKernels, int repetitions) {
    std::printf("\n| %s: route | threads | conversions/s (millions) | speed-up over one thread |%s\n", name,
                withKernels ? " speed-up / the scan kernel's |" : "");
    std::printf("|---|---|---|---|%s\n", withKernels ? "---|" : "");
    for (int r = 0; r < (withKernels ? 3 : 1); ++r) {
        for (int k = 0; k < 4; ++k) {
            std::string relative;
            if (withKernels) relative = " " + show(spreadOf(overScanKernel(f, r, k)), "%.2f") + " |";
            std::printf("| %s | %d | %s | %s |%s\n", kRouteNames[r], kThreadCounts[k],
                        show(spreadOf(f.rates[r][k]), "%.1f", 1e-6).c_str(),
                        show(spreadOf(speedUps(f, r, k)), "%.2f").c_str(), relative.c_str());
        }
    }
    std::printf("(medians of %d repetitions, lowest to highest in brackets)\n", repetitions);
}

void targets(const Figures &f) {
    std::printf("\n| target (threads) | value | spread | target | met |\n|---|---|---|---|---|\n");
    for (int k = 1; k < 4; ++k) {
        const int n = kThreadCounts[k];
        const Spread s = spreadOf(speedUps(f, 0, k));
        std::printf("| hit mix, %d threads: speed-up over one thread | %.2f | %.2f to %.2f | >= %.1f | %s |\n", n,
                    s.median, s.low, s.high, 0.8 * n, s.median >= 0.8 * n ? "yes" : "NO");
    }
    for (int k = 1; k < 4; ++k) {
        const int n = kThreadCounts[k];
        const Spread s = spreadOf(overScanKernel(f, 0, k));
        std::printf("| hit mix, %d threads: speed-up / the scan kernel's on the same processors | %.2f | %.2f to "
                    "%.2f | >= 0.8 | %s |\n",
                    n, s.median, s.low, s.high, s.median >= 0.8 ? "yes" : "NO");
    }
}



}  // namespace

volatile double sink;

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
    const long perThread = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
    if (perThread <= 0 || repetitions <= 0) {
        std::fprintf(stderr, "usage: bench_threads [CONVERSIONS_PER_THREAD [REPETITIONS]]\n");
        return 2;
    }
    prepare();
    bool pinned = true;
    const std::string loadBefore = load();
    const Figures hits = measure(hitMix(), perThread, repetitions, true, &pinned);
    const int missRepetitions = std::max(3, repetitions / 3);
    const Figures misses = measure(missMix(), perThread / 8, missRepetitions, false, &pinned);
    std::printf("bench_threads: %u processors, %ld conversions per thread on the hit mix (%ld on the miss mix), "
                "threads %s\n",
                std::thread::hardware_concurrency(), perThread, perThread / 8,
                pinned ? "each on a processor of its own" : "NOT pinned (the system refused)");
    std::printf("load average (1, 5, 15 min): %s before, %s after\n", loadBefore.c_str(), load().c_str());
    report("hit mix", hits, true, repetitions);
    report("miss mix (1,194 texts, more than are remembered)", misses, false, missRepetitions);
    targets(hits);
    return 0;
}
