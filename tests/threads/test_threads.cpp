// The exported calls entered from several threads at once: the start-up run
// once with the other callers waiting, and conversions that give the same
// results and messages as the same calls made one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/concurrent.h"
#include "api/normalize.h"
#include "startup/fixture.h"
#include "startup/startup.h"
#include "units/aliases.h"
#include "units/convert.h"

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

Outcome convert(const std::string &text) {
    Outcome o;
    double value = -1;
    char unit[41];
    std::memset(unit, 'x', sizeof unit);
    o.result = apiNormalizeSerial(text.c_str(), &value, unit);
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
    child.finish();
}

TEST(Conversions, EightThreadsMatchTheSerialRun) {
    EXPECT_EXIT(stressChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexmks
