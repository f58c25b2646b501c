// The exported calls entered from several threads at once: the start-up run
// once with the other callers waiting, and conversions that give the same
// results and messages as the same calls made one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "api/concurrent.h"
#include "api/normalize.h"
#include "startup/fixture.h"
#include "startup/startup.h"
#include "support/testsupport.h"
#include "units/aliases.h"
#include "units/convert.h"
#include "units/rescache.h"

// Conversions per thread in the big run; the build makes it smaller where
// every call is slow (Wine, ThreadSanitizer).
#ifndef VEXMKS_STRESS_CALLS
#define VEXMKS_STRESS_CALLS 100000
#endif

namespace vexmks {
namespace {

constexpr int kThreads = 8;

// Starts fn(t) on kThreads threads that all begin together, and joins them.
template <typename Fn>
void runTogether(Fn fn) {
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&waiting, &fn, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            fn(t);
        });
    }
    for (std::thread &thread : threads) thread.join();
}

// ---- the start-up -------------------------------------------------------------

std::atomic<int> fakeRuns{0};
std::atomic<bool> fakeFinished{false};

unsigned char slowStartup() {
    fakeRuns.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fakeFinished.store(true);
    return 1;
}

TEST(InitOnce, OneThreadRunsTheStartupTheOthersWaitForIt) {
    apiConcurrentResetForTests();
    fakeRuns = 0;
    fakeFinished = false;
    int results[kThreads] = {};
    bool sawFinished[kThreads] = {};
    runTogether([&](int t) {
        results[t] = apiInitOnce(slowStartup);
        sawFinished[t] = fakeFinished.load();
    });
    EXPECT_EQ(fakeRuns.load(), 1);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], 1) << "thread " << t;
        EXPECT_TRUE(sawFinished[t]) << "thread " << t << " returned before the start-up had finished";
    }
    // Later calls return at once without running it again.
    EXPECT_EQ(apiInitOnce(slowStartup), 1);
    EXPECT_EQ(fakeRuns.load(), 1);
    apiConcurrentResetForTests();
}

// ---- conversions ----------------------------------------------------------------

constexpr int kPlainAliases = 1200;   // RAAAA ... : a factor times OHM
constexpr int kNestedAliases = 200;   // NAAAA ... : 2 times an R alias
constexpr int kBadAliases = 100;      // XAAAA ... : defined by a word that is not a unit
constexpr int kPrefixedAliases = 60;  // GRAAAA ... : an alias of its own, not 10^9 times RAAAA

// Letters only: a digit in a unit word is a power.
std::string aliasName(char kind, int i) {
    std::string name(1, kind);
    for (int k = 0; k < 4; ++k, i /= 26) name += static_cast<char>('A' + i % 26);
    return name;
}

std::string unitsFile() {
    std::string text = "OHM DIMENSIONLESS\n";
    for (int i = 0; i < kPlainAliases; ++i) {
        text += aliasName('R', i) + " " + std::to_string(i + 1) + ".0" + std::to_string(i % 7) + "OHM\n";
    }
    for (int i = 0; i < kNestedAliases; ++i) {
        text += aliasName('N', i) + " 2*" + aliasName('R', (i * 7) % kPlainAliases) + "\n";
    }
    for (int i = 0; i < kBadAliases; ++i) text += aliasName('X', i) + " NOPE" + aliasName('W', i) + "\n";
    for (int i = 0; i < kPrefixedAliases; ++i) text += "G" + aliasName('R', i) + " 3" + aliasName('R', i + 1) + "\n";
    return text;
}

// Every quantity text of the run: a few common ones (hits after their first
// use), one per alias (misses spread over many texts), failures with a
// message of their own, and texts that are not numbers.
std::vector<std::string> quantityTexts(int *commonCount) {
    std::vector<std::string> texts = {"10k", "4.7 M", "2.2u", "100", "5 kOhm", "1e3", "47n", "0.1 m",
                                      "3.3 RBAAA", "2 NCAAA", "1.5 kRDAAA"};
    *commonCount = static_cast<int>(texts.size());
    for (int i = 0; i < kPlainAliases; ++i) texts.push_back(std::to_string(i % 97) + ".25 " + aliasName('R', i));
    for (int i = 0; i < kNestedAliases; ++i) texts.push_back("7 " + aliasName('N', i));
    // A letter prefix and an alias: GRAAAA to GRHCAA an alias by the whole
    // word, the rest the prefix times the alias.
    for (int i = 0; i < 2 * kPrefixedAliases; ++i) {
        texts.push_back("2.5 G" + aliasName('R', i));
        texts.push_back("2.5 MEG" + aliasName('R', i));
    }
    for (int i = 0; i < kBadAliases; ++i) texts.push_back("1 " + aliasName('X', i));
    for (int i = 0; i < 50; ++i) texts.push_back("q" + std::to_string(i));
    return texts;
}

// The inputs of one thread: indexes into the texts, the same for every run.
std::vector<int> threadInputs(int thread, int count, int textCount, int commonCount) {
    std::vector<int> inputs;
    inputs.reserve(count);
    std::uint32_t seed = 2463534242u + 977u * thread;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const int failuresFrom = textCount - kBadAliases - 50;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t r = next() % 100;
        int index;
        if (r < 50) index = next() % commonCount;                                        // hit
        else if (r < 85) index = commonCount + next() % (failuresFrom - commonCount);    // alias
        else if (r < 95) index = failuresFrom + next() % (kBadAliases + 50);              // failure
        else index = inputs.empty() ? 0 : inputs.back();                                  // a repeat
        inputs.push_back(index);
    }
    return inputs;
}

struct Outcome {
    int result = 0;
    std::uint64_t bits = 0;
    std::string unit;
    std::vector<std::string> messages;
    bool operator==(const Outcome &o) const { return result == o.result && bits == o.bits && unit == o.unit; }
};

// The messages that reach the hook, with the call that reported them.
struct Logged {
    int thread, call;
    std::string message;
};
std::mutex logLock;
std::vector<Logged> logged;
thread_local int currentThread = -1;
thread_local int currentCall = -1;

int logMessage(const char *message) {
    std::lock_guard<std::mutex> hold(logLock);
    logged.push_back({currentThread, currentCall, message});
    return 0;
}

// One conversion through call (the exported route unless told otherwise).
Outcome convert(const std::string &text, int (*call)(const char *, double *, char *) = apiNormalize) {
    Outcome o;
    double value = -1;
    char unit[41];
    std::memset(unit, 'x', sizeof unit);
    o.result = call(text.c_str(), &value, unit);
    std::memcpy(&o.bits, &value, sizeof o.bits);
    o.unit.assign(unit, strnlen(unit, sizeof unit));
    return o;
}

// What the messages a call reported become under the rule that a message
// equal to the one output last is not output again.
std::vector<std::string> afterRepeatRule(const std::vector<std::string> &reported, std::string last) {
    std::vector<std::string> out;
    for (const std::string &m : reported) {
        if (m == last) continue;
        out.push_back(m);
        last = m;
    }
    return out;
}

// Checks the messages of a threaded run against each call's messages of the
// serial run: every call's messages together, in its order, and the repeat
// rule applied across calls in the order the messages came out.
void checkMessages(test::Child &child, const char *phase, const std::vector<std::vector<int>> &inputs,
                   const std::vector<Outcome> &reference) {
    std::vector<std::vector<std::vector<std::string>>> seen(inputs.size());
    std::vector<std::vector<std::string>> before(inputs.size());   // the message output before each call's
    for (std::size_t t = 0; t < inputs.size(); ++t) {
        seen[t].resize(inputs[t].size());
        before[t].resize(inputs[t].size());
    }
    int strays = 0, split = 0, adjacent = 0;
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const Logged &l = logged[i];
        if (l.thread < 0 || l.call < 0) {
            ++strays;
            continue;
        }
        std::vector<std::string> &mine = seen[l.thread][l.call];
        const bool continues = i > 0 && logged[i - 1].thread == l.thread && logged[i - 1].call == l.call;
        if (!mine.empty() && !continues) ++split;
        if (mine.empty()) before[l.thread][l.call] = i > 0 ? logged[i - 1].message : "";
        if (i > 0 && logged[i - 1].message == l.message) ++adjacent;
        mine.push_back(l.message);
    }
    child.expectEq(std::string(phase) + ": messages without a call", std::to_string(strays), "0");
    child.expectEq(std::string(phase) + ": calls whose messages were split", std::to_string(split), "0");
    child.expectEq(std::string(phase) + ": a message output twice in a row", std::to_string(adjacent), "0");
    int wrong = 0;
    for (std::size_t t = 0; t < inputs.size(); ++t) {
        for (std::size_t c = 0; c < inputs[t].size(); ++c) {
            const std::vector<std::string> &reported = reference[inputs[t][c]].messages;
            const std::vector<std::string> &out = seen[t][c];
            bool good;
            if (out.empty()) {
                // All of them suppressed: only when they are one message.
                good = reported.empty() || afterRepeatRule(reported, reported[0]).empty();
            } else {
                good = out == afterRepeatRule(reported, before[t][c].empty() ? std::string("\x01") : before[t][c]);
            }
            if (!good && ++wrong <= 3) {
                std::fprintf(stderr, "%s: thread %zu call %zu: %zu messages, first '%s'\n", phase, t, c,
                             out.size(), out.empty() ? "" : out[0].c_str());
            }
        }
    }
    child.expectEq(std::string(phase) + ": calls with other messages", std::to_string(wrong), "0");
}

// Runs every thread's inputs at once; returns the calls whose result
// differs from the reference.
int runThreads(const std::vector<std::vector<int>> &inputs, const std::vector<std::string> &texts,
               const std::vector<Outcome> &reference) {
    std::atomic<int> mismatches{0};
    runTogether([&](int t) {
        currentThread = t;
        for (std::size_t c = 0; c < inputs[t].size(); ++c) {
            currentCall = static_cast<int>(c);
            const Outcome o = convert(texts[inputs[t][c]]);
            if (!(o == reference[inputs[t][c]])) mismatches.fetch_add(1);
        }
        currentThread = currentCall = -1;
    });
    return mismatches.load();
}

// The unit text the cache is asked for when text is converted.
std::string cachedUnit(const std::string &text) {
    UnitNumber number;
    char unit[64] = "";
    if (!unitSplitQuantityQuiet(text.c_str(), &number, unit)) return "";
    return std::strcmp(unit, "M") == 0 ? "Meg" : unit;
}

// Which pair of cache slots a unit text competes for.
unsigned slotGroup(const std::string &unit) {
    return unitCacheKey(unit.c_str()).hash >> 24;
}

// Threads 0-3 convert only the hit texts that succeed; threads 4-7 convert alias texts
// that compete for the same slots (and the ones next to them), so the slots
// the hits read are rewritten all the time. Returns the calls whose result
// differs from the reference.
int hitsAgainstEvictions(const std::vector<std::string> &texts, int commonCount,
                         const std::vector<Outcome> &reference, int calls, int *rivalCount) {
    std::set<unsigned> groups;
    std::vector<int> hits;
    for (int i = 0; i < commonCount; ++i) {
        if (reference[i].result != 1) continue;
        hits.push_back(i);
        const unsigned g = slotGroup(cachedUnit(texts[i]));
        for (unsigned d : {255u, 0u, 1u}) groups.insert((g + d) & 255);
    }
    std::vector<int> rivals;
    for (int i = commonCount; i < static_cast<int>(texts.size()); ++i) {
        if (reference[i].result == 1 && groups.count(slotGroup(cachedUnit(texts[i])))) rivals.push_back(i);
    }
    *rivalCount = static_cast<int>(rivals.size());
    if (rivals.empty()) return -1;
    std::atomic<int> mismatches{0};
    runTogether([&](int t) {
        currentThread = t;
        std::uint32_t seed = 88172645u + 131u * t;
        for (int c = 0; c < calls; ++c) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const int index = t < kThreads / 2 ? hits[seed % hits.size()] : rivals[seed % rivals.size()];
            currentCall = c;
            if (!(convert(texts[index]) == reference[index])) mismatches.fetch_add(1);
        }
        currentThread = currentCall = -1;
    });
    return mismatches.load();
}

// Every thread converts until the UNITS file has been put in place and it
// has made another calls conversions; the file arrives while they run.
// Each result must be the one without the file or the one with it, and a
// thread that has had a result only the file gives never again has one
// only its absence gives (a loaded table stays). Returns the calls that
// break either rule; *switched counts the threads that saw the file.
int fileArrivesDuringRun(test::Child &child, const std::vector<std::vector<int>> &inputs,
                         const std::vector<std::string> &texts, const std::vector<Outcome> &missing,
                         const std::vector<Outcome> &reference, int calls, int *switched) {
    std::atomic<bool> placed{false};
    std::atomic<int> started{0};
    std::atomic<int> wrong{0};
    std::atomic<int> sawFile{0};
    std::thread writer([&] {
        while (started.load() < kThreads) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Whole or not at all: readers must never see half a file.
        const std::string part = child.write("inst/share/pcb/text/UNITS.part", unitsFile());
        std::rename(part.c_str(), child.file("inst/share/pcb/text/UNITS").c_str());
        placed.store(true);
    });
    runTogether([&](int t) {
        started.fetch_add(1);
        bool loaded = false;
        int after = 0;
        for (std::size_t c = 0; after < calls; ++c) {
            if (placed.load()) ++after;
            const int index = inputs[t][c % inputs[t].size()];
            const Outcome o = convert(texts[index]);
            const bool asMissing = o == missing[index];
            const bool asLoaded = o == reference[index];
            if (!asMissing && !asLoaded) wrong.fetch_add(1);
            if (asLoaded && !asMissing) loaded = true;
            if (loaded && asMissing && !asLoaded) wrong.fetch_add(1);
        }
        if (loaded) sawFile.fetch_add(1);
    });
    writer.join();
    *switched = sawFile.load();
    return wrong.load();
}

// Each text converted on its own, with the unit core's memory of the last
// message and of resolved texts cleared before each.
std::vector<Outcome> serialRun(const std::vector<std::string> &texts) {
    std::vector<Outcome> outcomes(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        unitResetForTests();
        logged.clear();
        unitSetOutputHook(logMessage);
        outcomes[i] = convert(texts[i]);
        for (const Logged &l : logged) outcomes[i].messages.push_back(l.message);
    }
    logged.clear();
    return outcomes;
}

void stressChild() {
    test::Child child;
    child.install({test::standardEnv(), test::standardFileops(), ""});
    int commonCount = 0;
    const std::vector<std::string> texts = quantityTexts(&commonCount);
    const int textCount = static_cast<int>(texts.size());

    // All threads start the library at once.
    unitSetOutputHook(logMessage);
    int started[kThreads] = {};
    runTogether([&](int t) { started[t] = apiInitOnce(initForMks); });
    for (int t = 0; t < kThreads; ++t) child.expectEq("init", std::to_string(started[t]), "1");
    child.expectEq("started", test::var("UNITSPATH"), child.full("inst/share/pcb/text"));

    // Before the UNITS file exists every conversion fails, and every one
    // that needs an alias tries the file again.
    std::vector<Outcome> missing = serialRun(texts);
    child.expectEq("no file", missing[0].messages.size() == 2 ? missing[0].messages[0] : "",
                   "No match found for 'UNITS' in the search path.");
    std::vector<std::vector<int>> early(kThreads);
    for (int t = 0; t < kThreads; ++t) early[t] = threadInputs(t + 100, 500, textCount, commonCount);
    child.expectEq("early mismatches", std::to_string(runThreads(early, texts, missing)), "0");
    checkMessages(child, "early", early, missing);
    child.expectTrue("no table without the file", unitAliases() == nullptr);

    // With the file: the serial reference reads it, then the unit core goes
    // back to the state of a process that has not read it.
    child.write("inst/share/pcb/text/UNITS", unitsFile());
    std::vector<Outcome> reference = serialRun(texts);
    child.expectEq("10k", std::to_string(reference[0].result), "1");
    child.expectEq("an alias", std::to_string(reference[commonCount].result), "1");
    child.expectEq("a bad alias", reference[textCount - 51].messages.empty() ? "" : reference[textCount - 51].messages[0],
                   "unit specifier 'NOPEWVDAA' not found in UNITS environment");

    // The big run: all threads race the first read of the file.
    unitAliasesResetForTests();
    unitResetForTests();
    logged.clear();
    unitSetOutputHook(logMessage);
    std::vector<std::vector<int>> inputs(kThreads);
    for (int t = 0; t < kThreads; ++t) inputs[t] = threadInputs(t, VEXMKS_STRESS_CALLS, textCount, commonCount);
    child.expectEq("mismatches", std::to_string(runThreads(inputs, texts, reference)), "0");
    checkMessages(child, "stress", inputs, reference);

    // Through the default hook into standard error: whole lines only.
    unitSetOutputHook(nullptr);
    std::set<std::string> known;
    for (const Outcome &o : reference) known.insert(o.messages.begin(), o.messages.end());
    std::vector<std::vector<int>> piped(kThreads);
    for (int t = 0; t < kThreads; ++t) piped[t] = threadInputs(t + 200, VEXMKS_STRESS_CALLS / 5, textCount, commonCount);
    std::string err;
    {
        test::CaptureStreams streams;
        child.expectEq("piped mismatches", std::to_string(runThreads(piped, texts, reference)), "0");
        err = streams.err();
    }
    std::istringstream lines(err);
    std::string line;
    int broken = 0, count = 0;
    while (std::getline(lines, line)) {
        ++count;
        if (!known.count(line) && ++broken <= 3) std::fprintf(stderr, "broken line '%s'\n", line.c_str());
    }
    child.expectEq("broken lines", std::to_string(broken), "0");
    child.expectTrue("lines were written", count > 0);
    child.expectTrue("stderr ends with a line feed", !err.empty() && err.back() == '\n');

    // Hits read slots that other threads' misses keep rewriting.
    unitSetOutputHook(logMessage);
    logged.clear();
    int rivals = 0;
    child.expectEq("evicted hits mismatches",
                   std::to_string(hitsAgainstEvictions(texts, commonCount, reference, VEXMKS_STRESS_CALLS / 2, &rivals)),
                   "0");
    child.expectTrue("texts competing for the hits' slots", rivals >= 20);
    child.expectEq("evicted hits messages", std::to_string(logged.size()), "0");

    // The first read of the file fails for everyone until it appears, while
    // the threads keep converting; the conversions after it find the table.
    std::remove(child.file("inst/share/pcb/text/UNITS").c_str());
    unitAliasesResetForTests();
    unitResetForTests();
    int switched = 0;
    child.expectEq("arriving file mismatches",
                   std::to_string(fileArrivesDuringRun(child, early, texts, missing, reference,
                                                       VEXMKS_STRESS_CALLS / 10, &switched)),
                   "0");
    child.expectEq("threads that found the file", std::to_string(switched), std::to_string(kThreads));
    unitSetOutputHook(nullptr);
    child.finish();
}

// What the route without a lock gives: -1 where it leaves the call to the
// full route.
int cachedRoute(const char *text, double *value, char *unitOut) {
    NormalizeQuantity q;
    const int split = normalizeSplit(text, value, unitOut, &q);
    return split == 1 ? normalizeCached(q, value) : split == 0 ? 0 : -1;
}

// The route without a lock answers only for what the unit core has
// remembered or compiled, with the full call's results, and never reports.
void cachedRouteChild() {
    test::Child child;
    child.install({test::standardEnv(), test::standardFileops(),
                   unitsFile() + "INCH 0.0254METER\nMIL 0.001INCH\nDEGF 0.5555555556DEGC\nHZ /SECOND\nKHZ 1000HZ\n"});
    apiInitOnce(initForMks);
    unitSetOutputHook(logMessage);
    logged.clear();
    auto cached = [](const std::string &text) { return convert(text, cachedRoute); };
    child.expectEq("before any conversion", std::to_string(cached("10k").result), "-1");
    // Hits of every kind the mix has: prefixes, aliases, a scaled
    // temperature source, no unit at all.
    const char *const accepted[] = {"10k",    "4.7 M",    "2.2u",    "100",     "5 kOhm", "1e3",     "47n",
                                    "0.1 m",  "3.3 RBAAA", "1.5 kRDAAA", "212 DEGF", "1.5 KHZ", "3.3MEG",
                                    "0.5 MIL", "-2.5 k",  "   7 u  "};
    convert("1 OHM");   // reads the file: nothing of this call is remembered
    for (const char *q : accepted) {
        const Outcome full = convert(q);
        const Outcome again = cached(q);
        child.expectEq(std::string(q) + ": full result", std::to_string(full.result), "1");
        child.expectEq(std::string(q) + ": cached result", std::to_string(again.result), "1");
        child.expectTrue(std::string(q) + ": cached outputs", again == full);
    }
    // Where the 64-bit arithmetic may not do, the full call answers; the
    // route without a lock never answers otherwise.
    for (const char *q : {"-0 k", "1e300 MEG", "123456789012345678901234567890 p", "0.000000000000000000001 G"}) {
        const Outcome full = convert(q);
        const Outcome again = cached(q);
        child.expectTrue(std::string(q) + ": cached or refused", again.result == -1 || again == full);
    }
    for (const std::string &q : {std::string("q1"), std::string("1 XAAAA"), std::string("1e308 MEG"),
                                 std::string("2 NOSUCH"), std::string("")}) {
        convert(q);
        child.expectEq(q + ": refused", std::to_string(cached(q).result), "-1");
    }
    const std::size_t messages = logged.size();
    child.expectTrue("the full calls reported", messages > 0);
    // A unit text too long to return fails without a message, the same
    // on both routes.
    const std::string tooLong = "1 " + std::string(41, 'K');
    const Outcome full = convert(tooLong, normalizeUnit);
    child.expectTrue("too long", cached(tooLong) == full && full.result == 0 && full.unit.empty());
    // The route without a lock reports nothing, even for a text whose
    // full call does.
    for (int i = 0; i < 3; ++i) cached("q1");
    child.expectEq("cached calls report nothing", std::to_string(logged.size()), std::to_string(messages));
    NormalizeQuantity q;
    child.expectEq("null value", std::to_string(normalizeSplit("10k", nullptr, nullptr, &q)), "0");
    double value = 0;
    child.expectEq("null unit out", std::to_string(normalizeSplit("10k", &value, nullptr, &q)), "1");
    child.expectEq("null unit out cached", std::to_string(normalizeCached(q, &value)), "1");
    child.expectTrue("null unit out value", value == 10000.0);
    // Past a few dozen names looked up, a text of one alias name (prefixed
    // or not) whose alias is compiled needs nothing remembered: the index of
    // names answers, with the full call's outputs, and still refuses an
    // alias that fails.
    for (int pass = 0; pass < 2; ++pass) {
        unitCacheResetForTests();
        for (int i = 0; i < 200; ++i) convert("1 " + aliasName('R', i));
    }
    unitCacheResetForTests();
    // The reference is the plain route: node lists, nothing compiled.
    auto plain = [](const char *text, double *value, char *unitOut) {
        UnitNumber number;
        if (!unitSplitQuantityDigits(text, &number, unitOut)) return 0;
        // A lone M is mega to the exported call.
        const char *unit = std::strcmp(unitOut, "M") == 0 ? "Meg" : unitOut;
        return unitConvertPlain(&number, 0, unit, value, "Ohm", text);
    };
    for (const char *q : {"3.3 RBAAA", "1.5 kRDAAA", "7 MEGRCAAA", "2 uRZAAA"}) {
        const Outcome again = cached(q);
        const Outcome full = convert(q, plain);
        child.expectEq(std::string(q) + ": from the index", std::to_string(again.result), "1");
        child.expectTrue(std::string(q) + ": index outputs", again == full);
    }
    unitCacheResetForTests();
    child.expectEq("a failing alias from the index", std::to_string(cached("1 XAAAA").result), "-1");
    child.expectEq("an alias not compiled", std::to_string(cached("1 RZZAA").result), "-1");
    // A table that changes forgets everything remembered under the old one.
    unitAliasesResetForTests();
    child.expectEq("after the table went", std::to_string(cached("10k").result), "-1");
    unitSetOutputHook(nullptr);
    child.finish();
}

TEST(Conversions, TheRouteWithoutALockAnswersOnlyForRememberedTexts) {
    EXPECT_EXIT(cachedRouteChild(), ::testing::ExitedWithCode(0), "");
}

TEST(Conversions, EightThreadsMatchTheSerialRun) {
    EXPECT_EXIT(stressChild(), ::testing::ExitedWithCode(0), "");
}

// ---- the shared library loaded, used from threads, unloaded ------------------

// The library as a host that loads it at run time sees it.
struct Loaded {
    void *handle = nullptr;
    unsigned char (*init)() = nullptr;
    int (*normalize)(const char *, double *, char *) = nullptr;
};

Loaded loadLibrary() {
    Loaded l;
    const std::string path = test::sharedLibraryPath();
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    l.handle = module;
    if (!module) return l;
    l.init = reinterpret_cast<unsigned char (*)()>(reinterpret_cast<void *>(GetProcAddress(module, "initForMks")));
    l.normalize = reinterpret_cast<int (*)(const char *, double *, char *)>(
        reinterpret_cast<void *>(GetProcAddress(module, "normalizeUnit")));
#else
    l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) return l;
    l.init = reinterpret_cast<unsigned char (*)()>(dlsym(l.handle, "initForMks"));
    l.normalize = reinterpret_cast<int (*)(const char *, double *, char *)>(dlsym(l.handle, "normalizeUnit"));
#endif
    return l;
}

bool unloadLibrary(const Loaded &l) {
#if defined(_WIN32)
    return FreeLibrary(static_cast<HMODULE>(l.handle)) != 0;
#else
    return dlclose(l.handle) == 0;
#endif
}

// The library frees nothing of its start-up when it is unloaded (there is
// no entry that ends it), nor does the C++ run-time linked into it, so under
// LeakSanitizer every round would show as leaked: what the calling thread
// allocates after this is not counted.
void leaksNotCounted() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
}

// Three rounds of: load the library, start it, convert from eight threads
// (hits and misses) that then exit, unload it. A thread that converted in a
// round stays alive past the unload and exits afterwards, so whatever a
// thread leaves behind in the library must not outlive it.
void unloadChild() {
    test::Child child;
    child.install({test::standardEnv(), test::standardFileops(), unitsFile()});
    apiInitOnce(initForMks);
    unitSetOutputHook([](const char *) { return 0; });   // this process's own core, quiet
    int common = 0;
    const std::vector<std::string> all = quantityTexts(&common);
    std::vector<std::string> texts(all.begin(), all.begin() + common);
    for (int i = 0; i < 40; ++i) texts.push_back(all[common + i * 29]);
    std::vector<Outcome> expected;
    for (const std::string &q : texts) expected.push_back(convert(q));

    // The library's own messages go to standard error; only results count.
    std::unique_ptr<test::CaptureStreams> quiet(new test::CaptureStreams);
    for (int round = 0; round < 3; ++round) {
        const std::string r = "round " + std::to_string(round) + ": ";
        leaksNotCounted();   // the run-time linked into the library allocates as it loads
        const Loaded lib = loadLibrary();
        if (!lib.handle || !lib.init || !lib.normalize) {
            child.expectTrue(r + "loaded", false);
            break;
        }
        child.expectEq(r + "init", std::to_string(lib.init()), "1");
        std::atomic<int> wrong{0};
        auto work = [&](int t) {
            leaksNotCounted();
            for (int c = 0; c < 2000; ++c) {
                const std::size_t i = (static_cast<std::size_t>(t) * 7 + c) % texts.size();
                if (!(convert(texts[i], lib.normalize) == expected[i])) wrong.fetch_add(1);
            }
        };
        std::atomic<bool> converted{false};
        std::atomic<bool> unloaded{false};
        std::thread lingering([&] {
            work(kThreads);
            converted.store(true);
            while (!unloaded.load()) std::this_thread::yield();
        });
        runTogether(work);
        while (!converted.load()) std::this_thread::yield();
        child.expectEq(r + "mismatches", std::to_string(wrong.load()), "0");
        child.expectTrue(r + "unloaded", unloadLibrary(lib));
        unloaded.store(true);
        lingering.join();
    }
    quiet.reset();
    child.finish();
}

TEST(SharedLibrary, LoadedUsedFromThreadsThatExitUnloadedAndLoadedAgain) {
    EXPECT_EXIT(unloadChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexmks
