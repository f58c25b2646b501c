// Benchmarks of the library's jobs, each beside the tool a user would pick
// instead, in one run: conversions (cache hits, E96 part lists, alias mixes
// and a mix of more distinct unit texts than the library keeps resolved)
// against UDUNITS-2 and two floor kernels, the start-up as a whole process
// on installations of three sizes, the environment-file runner against
// dash, and the catalogue.
#include <benchmark/benchmark.h>
#include <udunits2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/concurrent.h"
#include "api/normalize.h"
#include "env/runner.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "installation.h"
#include "platform/platform.h"
#include "startup/startup.h"
#include "workloads.h"

namespace {

namespace vb = vexmks::bench;
using vb::writeText;

// The generated installations, shared by every benchmark of this process
// and removed at its end: the everyday one, and the ten and hundred times
// larger ones for the start-up (made on first use).
struct Fixture {
    std::string root;
    vb::Installation inst;
    std::map<int, std::string> scaled;
    Fixture() {
        root = vb::makeTempFolder("install");
        inst = vb::writeInstallation(root);
        vb::useInstallation(root);
    }
    ~Fixture() {
        vb::removeFolder(root);
        for (auto &s : scaled) vb::removeFolder(s.second);
    }
    const std::string &rootOfScale(int scale) {
        if (scale == 1) return root;
        auto it = scaled.find(scale);
        if (it == scaled.end()) {
            std::string r = vb::makeTempFolder("install-scaled");
            vb::writeInstallation(r, vb::InstallationSize{scale, scale, scale});
            it = scaled.emplace(scale, r).first;
        }
        return it->second;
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

double convert(const char *q, bool *ok = nullptr) {
    double value = 0;
    char unit[64];
    int r = vexmks::normalizeUnit(q, &value, unit);
    if (ok) *ok = r == 1;
    return value;
}

std::vector<const char *> texts(const std::vector<std::string> &mix) {
    std::vector<const char *> out;
    for (const std::string &q : mix) out.push_back(q.c_str());
    return out;
}

const std::vector<std::string> &e96() {
    static std::vector<std::string> mix = vb::e96Mix();
    return mix;
}
const std::vector<std::string> &alias48() {
    static std::vector<std::string> mix = vb::aliasMix(fixture().inst.aliases);
    return mix;
}
const std::vector<vb::MissCase> &misses() {
    static std::vector<vb::MissCase> mix = vb::missMix(fixture().inst.aliases);
    return mix;
}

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

// The quantities (lines, entries) of one iteration: the counter "items",
// by which the report divides every time, and Google Benchmark's rate.
void setItems(benchmark::State &state, std::size_t items) {
    state.counters["items"] = static_cast<double>(items);
    state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(items));
}

// ---- 1. normalizeUnit on four mixes -----------------------------------------
// The number of quantities per iteration is the counter "items"; every figure
// in the report is per quantity.
void timeConversions(benchmark::State &state, const std::vector<const char *> &mix) {
    startOnce();
    for (const char *q : mix) {
        bool ok = false;
        convert(q, &ok);
        if (!ok) {
            state.SkipWithError(q);
            return;
        }
    }
    double value = 0;
    char unit[64];
    for (auto _ : state) {
        for (const char *q : mix) {
            vexmks::normalizeUnit(q, &value, unit);
            benchmark::DoNotOptimize(value);
        }
    }
    setItems(state, mix.size());
}

void BM_NormalizeUnit(benchmark::State &state) {
    timeConversions(state, std::vector<const char *>(vb::kHitMix, vb::kHitMix + 12));
}
BENCHMARK(BM_NormalizeUnit);

void BM_NormalizeE96(benchmark::State &state) { timeConversions(state, texts(e96())); }
BENCHMARK(BM_NormalizeE96);

void BM_NormalizeAlias48(benchmark::State &state) { timeConversions(state, texts(alias48())); }
BENCHMARK(BM_NormalizeAlias48);

std::vector<const char *> missTexts();
void BM_NormalizeMiss(benchmark::State &state) { timeConversions(state, missTexts()); }
BENCHMARK(BM_NormalizeMiss);

// ---- 2. the same jobs by UDUNITS-2, and the floor kernels -----------------------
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

// One conversion by UDUNITS-2 to a target parsed already: parse the unit,
// make the converter, convert, free both. NaN when the unit is unknown.
double udunitsConvert(ut_system *sys, const char *unit, ut_unit *target, double value) {
    ut_unit *from = ut_parse(sys, unit, UT_ASCII);
    cv_converter *conv = from ? ut_get_converter(from, target) : nullptr;
    double v = conv ? cv_convert_double(conv, value) : std::nan("");
    if (conv) cv_free(conv);
    ut_free(from);
    return v;
}

void udunitsHitPass(ut_system *sys, ut_unit *const *targets) {
    for (int i = 0; i < 12; ++i) {
        double v = udunitsConvert(sys, kPeer[i].unit, targets[i], kPeer[i].value);
        benchmark::DoNotOptimize(v);
    }
}

void BM_UdunitsTargetOnce(benchmark::State &state) {
    ut_system *sys = udunits();
    if (!sys) {
        state.SkipWithError("no UDUNITS-2 database");
        return;
    }
    ut_unit *targets[12];
    for (int i = 0; i < 12; ++i) targets[i] = ut_parse(sys, kPeer[i].target, UT_ASCII);
    for (auto _ : state) udunitsHitPass(sys, targets);
    for (ut_unit *t : targets) ut_free(t);
    setItems(state, 12);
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
    setItems(state, 12);
}
BENCHMARK(BM_UdunitsTargetEachTime);

// The miss mix for UDUNITS-2: each alias is added to its unit system under a
// name of its own, as the scaled ohm that the library makes of it, and the
// quantity's unit is its prefix letters and that name, parsed every time.
// Null when the peer is missing or does not give the library's values.
ut_unit *udunitsMissTarget() {
    static ut_unit *ohm = []() -> ut_unit * {
        startOnce();
        ut_system *sys = udunits();
        if (!sys) return nullptr;
        ut_unit *target = ut_parse(sys, "ohm", UT_ASCII);
        for (const vb::MissCase &c : misses()) {
            if (c.prefix != 1) continue;
            ut_unit *u = ut_scale(convert(("1 " + c.alias).c_str()), target);
            ut_map_name_to_unit(c.peerUnit.c_str(), UT_ASCII, u);
            ut_free(u);
        }
        for (const vb::MissCase &c : misses()) {
            double mine = convert(c.quantity.c_str());
            double peer = udunitsConvert(sys, c.peerUnit.c_str(), target, c.number);
            if (!(std::fabs(peer - mine) <= 1e-9 * std::fabs(mine))) return nullptr;
        }
        return target;
    }();
    return ohm;
}

void udunitsMissPass(ut_unit *target) {
    ut_system *sys = udunits();
    for (const vb::MissCase &c : misses()) {
        double v = udunitsConvert(sys, c.peerUnit.c_str(), target, c.number);
        benchmark::DoNotOptimize(v);
    }
}

void BM_UdunitsMiss(benchmark::State &state) {
    ut_unit *target = udunitsMissTarget();
    if (!target) {
        state.SkipWithError("no UDUNITS-2 database, or it differs on the miss mix");
        return;
    }
    for (auto _ : state) udunitsMissPass(target);
    setItems(state, misses().size());
}
BENCHMARK(BM_UdunitsMiss);

void BM_UdunitsLoad(benchmark::State &state) {
    ut_set_error_message_handler(ut_ignore);
    for (auto _ : state) {
        ut_system *sys = ut_read_xml(nullptr);
        benchmark::DoNotOptimize(sys);
        ut_free_system(sys);
    }
}
BENCHMARK(BM_UdunitsLoad)->Unit(benchmark::kMillisecond)->Iterations(20);

// A kernel is timed only on a mix where it gives the library's value for
// every quantity (the same double or its neighbour); the counter "exact"
// says how many are the same double.
void timeKernel(benchmark::State &state, double (*kernel)(const char *),
                const std::vector<const char *> &mix) {
    startOnce();
    int exact = 0;
    for (const char *q : mix) {
        double mine = convert(q);
        double k = kernel(q);
        if (!vb::withinOneStep(mine, k)) {
            state.SkipWithError((std::string("the kernel differs on ") + q).c_str());
            return;
        }
        exact += mine == k;
    }
    for (auto _ : state) {
        for (const char *q : mix) {
            double v = kernel(q);
            benchmark::DoNotOptimize(v);
        }
    }
    state.counters["exact"] = exact;
    setItems(state, mix.size());
}
void BM_LimitKernel(benchmark::State &state) {
    timeKernel(state, vb::limitKernel, std::vector<const char *>(vb::kHitMix, vb::kHitMix + 12));
}
void BM_ScanKernel(benchmark::State &state) {
    timeKernel(state, vb::scanKernel, std::vector<const char *>(vb::kHitMix, vb::kHitMix + 12));
}
void BM_LimitKernelE96(benchmark::State &state) { timeKernel(state, vb::limitKernel, texts(e96())); }
void BM_ScanKernelE96(benchmark::State &state) { timeKernel(state, vb::scanKernel, texts(e96())); }
BENCHMARK(BM_LimitKernel);
BENCHMARK(BM_ScanKernel);
BENCHMARK(BM_LimitKernelE96);
BENCHMARK(BM_ScanKernelE96);


// ---- 2b. ratios timed in alternation ---------------------------------------------
// The two sides of a ratio in one benchmark: a batch of one, then a batch of
// the other (which goes first alternates), so that both see the same minutes
// of a shared machine. The counters are the medians over the batches: each
// side per quantity in ns, and the ratio of the pairs.
struct Side {
    std::function<void()> batch;
    double items;  // quantities per batch
};

void timePair(benchmark::State &state, const Side &a, const Side &b) {
    auto timed = [](const Side &side) {
        auto start = std::chrono::steady_clock::now();
        side.batch();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               side.items;
    };
    std::vector<double> as, bs, ratios;
    bool aFirst = true;
    for (auto _ : state) {
        double ta = 0, tb = 0;
        if (aFirst) {
            ta = timed(a);
            tb = timed(b);
        } else {
            tb = timed(b);
            ta = timed(a);
        }
        aFirst = !aFirst;
        as.push_back(ta);
        bs.push_back(tb);
        ratios.push_back(ta / tb);
    }
    state.counters["a_ns"] = medianOf(as);
    state.counters["b_ns"] = medianOf(bs);
    state.counters["ratio"] = medianOf(ratios);
}

constexpr int kHitPasses = 50;

Side libraryOn(std::vector<const char *> mix, int passes) {
    return {[mix, passes] {
                double value = 0;
                char unit[64];
                for (int p = 0; p < passes; ++p) {
                    for (const char *q : mix) {
                        vexmks::normalizeUnit(q, &value, unit);
                        benchmark::DoNotOptimize(value);
                    }
                }
            },
            static_cast<double>(mix.size()) * passes};
}

Side kernelOn(double (*kernel)(const char *), std::vector<const char *> mix, int passes) {
    return {[kernel, mix, passes] {
                for (int p = 0; p < passes; ++p) {
                    for (const char *q : mix) {
                        double v = kernel(q);
                        benchmark::DoNotOptimize(v);
                    }
                }
            },
            static_cast<double>(mix.size()) * passes};
}

std::vector<const char *> hitMix() { return {vb::kHitMix, vb::kHitMix + 12}; }

std::vector<const char *> missTexts() {
    std::vector<const char *> mix;
    for (const vb::MissCase &c : misses()) mix.push_back(c.quantity.c_str());
    return mix;
}

void BM_PairHitsScan(benchmark::State &state) {
    startOnce();
    timePair(state, libraryOn(hitMix(), kHitPasses), kernelOn(vb::scanKernel, hitMix(), kHitPasses));
}
void BM_PairHitsLimit(benchmark::State &state) {
    startOnce();
    timePair(state, libraryOn(hitMix(), kHitPasses), kernelOn(vb::limitKernel, hitMix(), kHitPasses));
}
void BM_PairE96Scan(benchmark::State &state) {
    startOnce();
    timePair(state, libraryOn(texts(e96()), 1), kernelOn(vb::scanKernel, texts(e96()), 1));
}
void BM_PairHitsUdunits(benchmark::State &state) {
    startOnce();
    ut_system *sys = udunits();
    if (!sys) {
        state.SkipWithError("no UDUNITS-2 database");
        return;
    }
    std::vector<ut_unit *> targets;
    for (int i = 0; i < 12; ++i) targets.push_back(ut_parse(sys, kPeer[i].target, UT_ASCII));
    Side peer{[sys, &targets] {
                  for (int p = 0; p < 4; ++p) udunitsHitPass(sys, targets.data());
              },
              48};
    timePair(state, peer, libraryOn(hitMix(), kHitPasses));
    for (ut_unit *t : targets) ut_free(t);
}
void BM_PairMissUdunits(benchmark::State &state) {
    ut_unit *target = udunitsMissTarget();
    if (!target) {
        state.SkipWithError("no UDUNITS-2 database, or it differs on the miss mix");
        return;
    }
    timePair(state, Side{[target] { udunitsMissPass(target); }, static_cast<double>(misses().size())},
             libraryOn(missTexts(), 1));
}
BENCHMARK(BM_PairHitsScan);
BENCHMARK(BM_PairHitsLimit);
BENCHMARK(BM_PairE96Scan);
BENCHMARK(BM_PairHitsUdunits);
BENCHMARK(BM_PairMissUdunits);

// ---- 3. the start-up as a whole process ------------------------------------------
std::string besideMe(const char *program) {
    std::string self = vexmks::plat::executablePath();
    return self.substr(0, self.find_last_of('/') + 1) + program;
}

// The host that starts the library and converts one quantity, and a bare
// host, in pairs, one right after the other (which goes first alternates):
// what the library adds is the difference within each pair, so a machine
// that speeds up or slows down between pairs does not move it. The counters
// are microseconds per process: the means, and the medians, which a few
// processes stalled by the machine (a shared virtual machine stalls some by
// milliseconds) do not move. The argument scales the installation.
void BM_ProcessPaired(benchmark::State &state) {
    vb::useInstallation(fixture().rootOfScale(static_cast<int>(state.range(0))));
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
    vb::useInstallation(fixture().root);
}
BENCHMARK(BM_ProcessPaired)->Unit(benchmark::kMicrosecond)->Arg(1)->Iterations(200);
BENCHMARK(BM_ProcessPaired)->Unit(benchmark::kMicrosecond)->Arg(10)->Iterations(60);
BENCHMARK(BM_ProcessPaired)->Unit(benchmark::kMicrosecond)->Arg(100)->Iterations(16);

// ---- 4. the environment-file runner against dash ---------------------------------
constexpr int kLines = 100000;

// The folder of the generated line files, removed at the end of the process.
struct LinesFolder {
    std::string path = vb::makeTempFolder("lines");
    ~LinesFolder() { vb::removeFolder(path); }
};

std::string linesFile(const char *tag, bool distinct, bool shell) {
    static LinesFolder folder;
    const std::string &dir = folder.path;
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
    setItems(state, kLines);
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
    setItems(state, kLines);
}
BENCHMARK(BM_RunnerLinesSetAgain)->Unit(benchmark::kMillisecond);

void dashLines(benchmark::State &state, bool distinct) {
    std::string path = linesFile(distinct ? "sh-distinct" : "sh-repeated", distinct, true);
    std::string script = ". " + path;
    const char *argv[] = {"/bin/dash", "-c", script.c_str(), nullptr};
    for (auto _ : state) {
        if (vexmks::plat::runProgram(argv) != 0) state.SkipWithError("dash failed");
    }
    setItems(state, kLines);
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
        for (const std::string &type : fixture().inst.types) {
            vexmks::fopsBuildEntry(type.c_str(), nullptr, &entry, area);
            benchmark::DoNotOptimize(entry);
        }
    }
    setItems(state, fixture().inst.types.size());
}
BENCHMARK(BM_BuildAllEntries)->Unit(benchmark::kMicrosecond);

// Loading happens once per process; the benchmark forgets the table between
// rounds so that every round reads and indexes the file again.
void BM_CatalogueLoad(benchmark::State &state) {
    startOnce();
    for (auto _ : state) {
        vexmks::fopsCatalogueResetForTests();
        vexmks::fopsLoadCatalogue();
    }
}
BENCHMARK(BM_CatalogueLoad)->Unit(benchmark::kMicrosecond);

// ---- 6. conversions from several threads -----------------------------------------
// Throughput at 1, 2, 4 and 8 threads on the hit and the miss mix, through
// the exported route (apiNormalize: the unit core alone may only be entered
// by one thread at a time). They run only when VEXMKS_BENCH_THREADS is set
// in the environment (bench_threads is the figure docs/performance.md
// records); the report divides the throughput at N threads by N times the
// one at one thread.
void threadsOn(benchmark::State &state, const std::vector<const char *> &mix) {
    if (state.thread_index() == 0) startOnce();
    double value = 0;
    char unit[64];
    for (auto _ : state) {
        for (const char *q : mix) {
            vexmks::apiNormalize(q, &value, unit);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(mix.size()));
}

void registerThreadBenchmarks() {
    startOnce();
    static std::vector<const char *> hits = hitMix();
    static std::vector<const char *> miss = missTexts();
    benchmark::RegisterBenchmark("BM_ThreadsHits", [](benchmark::State &s) { threadsOn(s, hits); })
        ->ThreadRange(1, 8)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ThreadsMiss", [](benchmark::State &s) { threadsOn(s, miss); })
        ->ThreadRange(1, 8)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char **argv) {
    if (std::getenv("VEXMKS_BENCH_THREADS")) registerThreadBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
