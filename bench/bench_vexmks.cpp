// Benchmarks of the library's jobs, each beside the tool a user would pick
// instead, in one run: conversions against UDUNITS-2 and a bare limit kernel,
// the start-up as a whole process, the environment-file runner against dash,
// and the catalogue.
#include <benchmark/benchmark.h>
#include <udunits2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/normalize.h"
#include "env/runner.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "installation.h"
#include "platform/platform.h"
#include "startup/startup.h"

namespace {

using vexmks::bench::writeText;

// The generated installation, shared by every benchmark of this process.
struct Fixture {
    std::string root;
    std::vector<std::string> types;
    Fixture() {
        root = vexmks::bench::makeTempFolder("install");
        types = vexmks::bench::writeInstallation(root);
        std::string home = vexmks::bench::makeTempFolder("home");
        vexmks::plat::setProcessEnv("HOME", home.c_str());
        std::string path = vexmks::bench::binFolder(root) + ":/usr/bin:/bin";
        vexmks::plat::setProcessEnv("PATH", path.c_str());
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void startOnce() {
    static bool started = [] {
        fixture();
        vexmks::initForMks();
        return true;
    }();
    (void)started;
}

const char *const kQuantities[12] = {"10k",    "4.7 M",   "2.2u",     "100",    "5 kOhm",  "1e3",
                                     "47n",    "3.3MEG",  "0.5 MIL",  "212 DEGF", "1.5 KHZ", "3 LEVELD"};

// ---- 1. normalizeUnit ----------------------------------------------------------
void BM_NormalizeUnit(benchmark::State &state) {
    startOnce();
    double value = 0;
    char unit[64];
    for (int i = 0; i < 12; ++i) {
        if (!vexmks::normalizeUnit(kQuantities[i], &value, unit)) state.SkipWithError(kQuantities[i]);
    }
    for (auto _ : state) {
        for (const char *q : kQuantities) {
            vexmks::normalizeUnit(q, &value, unit);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_NormalizeUnit);

// ---- 2. the same job by UDUNITS-2, and the limit kernel ------------------------
struct PeerQuantity {
    double value;
    const char *unit;
    const char *target;
};
const PeerQuantity kPeer[12] = {
    {10, "kohm", "ohm"}, {4.7, "Mohm", "ohm"},  {2.2, "uohm", "ohm"}, {100, "ohm", "ohm"},
    {5, "kohm", "ohm"},  {1e3, "ohm", "ohm"},   {47, "nohm", "ohm"},  {3.3, "Mohm", "ohm"},
    {0.5, "mil", "m"},   {212, "degF", "degC"}, {1.5, "kHz", "Hz"},   {3, "100000 ohm", "ohm"}};

ut_system *udunits() {
    static ut_system *system = [] {
        ut_set_error_message_handler(ut_ignore);
        return ut_read_xml(nullptr);
    }();
    return system;
}

void BM_UdunitsTargetOnce(benchmark::State &state) {
    ut_system *sys = udunits();
    if (!sys) {
        state.SkipWithError("no UDUNITS-2 database");
        return;
    }
    ut_unit *targets[12];
    for (int i = 0; i < 12; ++i) targets[i] = ut_parse(sys, kPeer[i].target, UT_ASCII);
    for (auto _ : state) {
        for (int i = 0; i < 12; ++i) {
            ut_unit *from = ut_parse(sys, kPeer[i].unit, UT_ASCII);
            cv_converter *conv = ut_get_converter(from, targets[i]);
            double v = cv_convert_double(conv, kPeer[i].value);
            benchmark::DoNotOptimize(v);
            cv_free(conv);
            ut_free(from);
        }
    }
    for (ut_unit *t : targets) ut_free(t);
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_UdunitsTargetOnce);

void BM_UdunitsTargetEachTime(benchmark::State &state) {
    ut_system *sys = udunits();
    if (!sys) {
        state.SkipWithError("no UDUNITS-2 database");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < 12; ++i) {
            ut_unit *from = ut_parse(sys, kPeer[i].unit, UT_ASCII);
            ut_unit *to = ut_parse(sys, kPeer[i].target, UT_ASCII);
            cv_converter *conv = ut_get_converter(from, to);
            double v = cv_convert_double(conv, kPeer[i].value);
            benchmark::DoNotOptimize(v);
            cv_free(conv);
            ut_free(to);
            ut_free(from);
        }
    }
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_UdunitsTargetEachTime);

void BM_UdunitsLoad(benchmark::State &state) {
    ut_set_error_message_handler(ut_ignore);
    for (auto _ : state) {
        ut_system *sys = ut_read_xml(nullptr);
        benchmark::DoNotOptimize(sys);
        ut_free_system(sys);
    }
}
BENCHMARK(BM_UdunitsLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

// The practical floor of the job: read the number, trim, look at the suffix.
double limitKernel(const char *text) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    while (*end == ' ') ++end;
    std::size_t n = std::strlen(end);
    while (n && end[n - 1] == ' ') --n;
    if (n == 0) return v;
    switch (end[0]) {
        case 'k': case 'K': return v * 1e3;
        case 'M':
            if (n >= 3 && (end[1] == 'E' || end[1] == 'e')) return v * 1e6;
            return n == 1 ? v * 1e6 : v * 1e-3;
        case 'm': return v * 1e-3;
        case 'u': case 'U': return v * 1e-6;
        case 'n': case 'N': return v * 1e-9;
        case 'p': case 'P': return v * 1e-12;
        case 'G': case 'g': return v * 1e9;
        default: return v;
    }
}

void BM_LimitKernel(benchmark::State &state) {
    for (auto _ : state) {
        for (const char *q : kQuantities) {
            double v = limitKernel(q);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_LimitKernel);

// ---- 3. the start-up as a whole process ------------------------------------------
std::string besideMe(const char *program) {
    std::string self = vexmks::plat::executablePath();
    return self.substr(0, self.find_last_of('/') + 1) + program;
}

void runProcesses(benchmark::State &state, const char *program) {
    fixture();
    std::string path = besideMe(program);
    const char *argv[] = {path.c_str(), nullptr};
    for (auto _ : state) {
        if (vexmks::plat::runProgram(argv) != 0) state.SkipWithError("the host failed");
    }
}
void BM_ProcessInitAndConvert(benchmark::State &state) { runProcesses(state, "bench_host_init"); }
void BM_ProcessBare(benchmark::State &state) { runProcesses(state, "bench_host_bare"); }
BENCHMARK(BM_ProcessInitAndConvert)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ProcessBare)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The median of values (which it reorders).
double medianOf(std::vector<double> &values) {
    if (values.empty()) return 0;
    std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    double upper = values[mid];
    if (values.size() % 2) return upper;
    double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

// The two hosts in pairs, one right after the other (which goes first
// alternates): what the library adds is the difference within each pair, so
// a machine that speeds up or slows down between the two benchmarks above
// does not move it. The counters are microseconds per process: the means,
// and the medians, which a few processes stalled by the machine (a shared
// virtual machine stalls some by milliseconds) do not move.
void BM_ProcessPaired(benchmark::State &state) {
    fixture();
    std::string init = besideMe("bench_host_init");
    std::string bare = besideMe("bench_host_bare");
    const char *initArgv[] = {init.c_str(), nullptr};
    const char *bareArgv[] = {bare.c_str(), nullptr};
    auto timed = [&state](const char *const *argv) {
        auto start = std::chrono::steady_clock::now();
        if (vexmks::plat::runProgram(argv) != 0) state.SkipWithError("the host failed");
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    };
    double initTotal = 0, bareTotal = 0;
    std::vector<double> inits, bares, added;
    bool initFirst = true;
    for (auto _ : state) {
        double init = 0, bare = 0;
        if (initFirst) {
            init = timed(initArgv);
            bare = timed(bareArgv);
        } else {
            bare = timed(bareArgv);
            init = timed(initArgv);
        }
        initFirst = !initFirst;
        initTotal += init;
        bareTotal += bare;
        inits.push_back(init);
        bares.push_back(bare);
        added.push_back(init - bare);
    }
    state.counters["init_us"] = benchmark::Counter(initTotal, benchmark::Counter::kAvgIterations);
    state.counters["bare_us"] = benchmark::Counter(bareTotal, benchmark::Counter::kAvgIterations);
    state.counters["added_us"] =
        benchmark::Counter(initTotal - bareTotal, benchmark::Counter::kAvgIterations);
    state.counters["init_median_us"] = medianOf(inits);
    state.counters["bare_median_us"] = medianOf(bares);
    state.counters["added_median_us"] = medianOf(added);
}
BENCHMARK(BM_ProcessPaired)->Unit(benchmark::kMicrosecond)->Iterations(200);

// ---- 4. the environment-file runner against dash ---------------------------------
constexpr int kLines = 100000;

std::string linesFile(const char *tag, bool distinct, bool shell) {
    static std::string dir = vexmks::bench::makeTempFolder("lines");
    std::string text;
    text.reserve(kLines * 24);
    char line[64];
    for (int i = 0; i < kLines; ++i) {
        int n = distinct ? i : 0;
        std::snprintf(line, sizeof line, shell ? "V%d=value%d\n" : "set V%d value%d\n", n, n);
        text += line;
    }
    std::string path = dir + "/" + tag;
    writeText(path, text);
    return path;
}

const std::string &runnerFile() {
    static std::string path = linesFile("set-distinct", true, false);
    return path;
}

// Takes the variables of the lines out of the store again.
void unsetLines() {
    char name[32];
    for (int i = 0; i < kLines; ++i) {
        std::snprintf(name, sizeof name, "V%d", i);
        vexmks::envUnsetVar(name);
    }
}

// Every pass sets names the store does not hold, as dash starts without
// them: the names are taken out again between passes, untimed.
void BM_RunnerLines(benchmark::State &state) {
    startOnce();
    const std::string &path = runnerFile();
    for (auto _ : state) {
        if (vexmks::envRunFile(path.c_str()) != 0) state.SkipWithError("runner failed");
        state.PauseTiming();
        unsetLines();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_RunnerLines)->Unit(benchmark::kMillisecond);

// The same file over names that are all set already.
void BM_RunnerLinesSetAgain(benchmark::State &state) {
    startOnce();
    const std::string &path = runnerFile();
    vexmks::envRunFile(path.c_str());
    for (auto _ : state) {
        if (vexmks::envRunFile(path.c_str()) != 0) state.SkipWithError("runner failed");
    }
    unsetLines();
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_RunnerLinesSetAgain)->Unit(benchmark::kMillisecond);

void dashLines(benchmark::State &state, bool distinct) {
    std::string path = linesFile(distinct ? "sh-distinct" : "sh-repeated", distinct, true);
    std::string script = ". " + path;
    const char *argv[] = {"/bin/dash", "-c", script.c_str(), nullptr};
    for (auto _ : state) {
        if (vexmks::plat::runProgram(argv) != 0) state.SkipWithError("dash failed");
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
void BM_DashDistinct(benchmark::State &state) { dashLines(state, true); }
void BM_DashRepeated(benchmark::State &state) { dashLines(state, false); }
BENCHMARK(BM_DashDistinct)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DashRepeated)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- 5. the catalogue ------------------------------------------------------------
void BM_BuildAllEntries(benchmark::State &state) {
    startOnce();
    vexmks::FopsEntry entry;
    char area[1024];
    for (auto _ : state) {
        for (const std::string &type : fixture().types) {
            vexmks::fopsBuildEntry(type.c_str(), nullptr, &entry, area);
            benchmark::DoNotOptimize(entry);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(fixture().types.size()));
}
BENCHMARK(BM_BuildAllEntries)->Unit(benchmark::kMicrosecond);

// Loading happens once per process; the benchmark forgets the table between
// rounds so that every round reads and indexes the file again.
void BM_CatalogueLoad(benchmark::State &state) {
    startOnce();
    for (auto _ : state) {
        vexmks::catalogue::resetForTests();
        vexmks::fopsLoadCatalogue();
    }
}
BENCHMARK(BM_CatalogueLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
