// test_alloc_faults.cpp - the allocation-failure loop: the start-up on the
// example installation and twenty conversions, with the k-th allocation of
// the library failing (once; three in a row, which defeats the allocator's
// second try; or from then on), for every k up to the number of
// allocations of one run. Each run is a child process, since the start-up
// is once per process and may end it.
//
// Every run must end in one of these ways:
// - normally, with the results of a run without faults;
// - normally, with conversions refused (0 and 0.0) after "Unable to
//   allocate memory";
// - normally, with a start-up failure that was reported when it happened:
//   the first message (past the allocator's own low-memory lines) is an
//   out-of-memory report, given before any conversion, and every
//   conversion gives its result or is refused;
// - with status 1 at one of the few checked allocations that end the
//   process by design: the argument parser's buffers ("../src/syarg"), the
//   current-directory buffer ("UNKNOWN") and a wildcard match ("GLOB: Out
//   of memory"). Each such line is counted.
// A run whose first new message (one the run without faults does not give)
// is something else (a unit, a file type or a variable that seems missing)
// is a silent failure: it is counted apart, listed, and fails the test, as
// do a crash, a sanitizer report, any other status, a stop at any other
// checked allocation, and a conversion that succeeds with another value. The test run takes a sample of k;
// run_loops.sh runs every k (VEXMKS_RELIABILITY_FULL).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/normalize.h"
#include "platform/platform.h"
#include "reliability.h"
#include "startup/startup.h"

namespace vexmks {
namespace {

using test::ChildRun;

const char *const kQuantities[] = {
    "10k",  "4.7 M",    "2.2u",   "1kOhm",     "0",        "1MEG",       "3.3 kOhm",
    "100m", "1 OHM",    "2 MEGOHM", "1e3",     "47R",      "5 mOhm",     "1 V/A",
    "2 VOLT/AMPERE", "1 W/A2", "10 MHO", "xyz", "1 kohms", "1 J/A2-S",
};

const char kPlanVariable[] = "VEXMKS_RELIABILITY_ALLOC";
const char kHomeVariable[] = "VEXMKS_RELIABILITY_HOME";

// The checked allocations that end the process by design, as their lines
// begin.
const char *const kDesignedStops[] = {
    "Memory Allocation failure of size ",   // followed by the size and the source below
    "GLOB: Out of memory",
};
const char *const kDesignedSources[] = {"../src/syarg", "UNKNOWN"};

// The child: arms the plan ("none", "once K", "run K" (three in a row),
// "from K" or "above BYTES"),
// starts up, converts, and reports the start-up's result with the number
// of allocations until then, each conversion's result, and the number of
// allocations of the whole run.
TEST(ReliabilityChild, DISABLED_StartupAndConversions) {
    test::childRedirectOutput();
    const char *home = std::getenv(kHomeVariable);
    test::childUseExampleInstallation(home ? home : ".");
    char mode[16] = "none";
    long k = 0;
    if (const char *plan = std::getenv(kPlanVariable)) std::sscanf(plan, "%15s %ld", mode, &k);
    plat::faultReset();
    if (std::strcmp(mode, "once") == 0) plat::faultArm(plat::Fault::Alloc, k, false);
    if (std::strcmp(mode, "run") == 0) plat::faultArmRun(plat::Fault::Alloc, k, 3);
    if (std::strcmp(mode, "from") == 0) plat::faultArm(plat::Fault::Alloc, k, true);
    if (std::strcmp(mode, "above") == 0) plat::faultFailAllocAbove(static_cast<std::size_t>(k));
    char programName[] = "sys_root";
    char *argv[] = {programName, nullptr};
    int argc = 1;
    const int started = envStartup(&argc, argv);
    std::fprintf(stderr, "STARTUP %d %ld\n", started, plat::faultCalls(plat::Fault::Alloc));
    std::fprintf(stderr, "INIT %d\n", initForMks());
    for (const char *q : kQuantities) {
        double value = -1.0;
        char unit[41];
        const int ok = normalizeUnit(q, &value, unit);
        std::fprintf(stderr, "Q %d %.17g [%s]\n", ok, value, q);
    }
    const long calls = plat::faultCalls(plat::Fault::Alloc);
    plat::faultReset();
    plat::faultFailAllocAbove(0);
    std::fprintf(stderr, "DONE %ld\n", calls);
    std::exit(0);
}

bool startsWith(const std::string &line, const char *prefix) {
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The lines of a child's output, without the carriage returns that a
// Windows child's text streams add.
std::vector<std::string> linesOf(const std::string &output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The result lines of a child's output.
std::vector<std::string> resultLines(const std::string &output) {
    std::vector<std::string> results;
    for (const std::string &line : linesOf(output))
        if (startsWith(line, "Q ")) results.push_back(line);
    return results;
}

// Lines the child writes itself, and the allocator's own low-memory lines,
// which come before whatever the caller reports.
bool isBookkeeping(const std::string &line) {
    for (const char *prefix : {"Q ", "STARTUP ", "INIT ", "DONE ", "Bytes needed= ",
                               "Low on available memory, please exit the program"})
        if (startsWith(line, prefix)) return true;
    return false;
}

// An out-of-memory report: "Out of memory: ..." naming what was lost, the
// plain "Out of memory" of a command text that could not be opened, or the
// unit layer's "Unable to allocate memory".
bool reportsNoMemory(const std::string &line) {
    return line == "Out of memory" || startsWith(line, "Out of memory: ") ||
           line.find("Unable to allocate memory") != std::string::npos;
}

// The first message of a run that is not among known (the messages of the
// run without faults), and whether it came before the first conversion;
// empty when there is none.
std::string firstMessage(const std::string &output, const std::vector<std::string> &known,
                         bool *beforeConversions) {
    *beforeConversions = true;
    for (const std::string &line : linesOf(output)) {
        if (startsWith(line, "Q ")) *beforeConversions = false;
        if (isBookkeeping(line)) continue;
        bool old = false;
        for (const std::string &k : known) old = old || k == line;
        if (!old) return line;
    }
    return "";
}

// The line with which a run that ended with status 1 stopped, when it is
// a checked allocation of one of sources or the wildcard match's stop;
// empty otherwise.
template <std::size_t N>
std::string stopAt(const std::string &output, const char *const (&sources)[N]) {
    for (const std::string &line : linesOf(output)) {
        if (startsWith(line, kDesignedStops[1])) return line;
        if (!startsWith(line, kDesignedStops[0])) continue;
        const std::string::size_type at = line.find(" in source file: ");
        if (at == std::string::npos) continue;
        const std::string source = line.substr(at + std::strlen(" in source file: "));
        for (const char *s : sources)
            if (source == s) return line;
    }
    return "";
}

struct Tally {
    int runs = 0;
    int same = 0;          // ended normally with the results of the run without faults
    int refused = 0;       // ended normally; conversions refused for want of memory
    int startup = 0;       // ended normally after a start-up failure it reported
    int stopped = 0;       // status 1 at a checked allocation that ends the process by design
    std::map<std::string, int> stopLines;
    int silent = 0;        // the first sign was something other than an out-of-memory report
    std::string silentPlans;
    int bad = 0;
};

class AllocationFaults : public ::testing::Test {
protected:
    ChildRun run(const std::string &plan) {
        return test::runChild("ReliabilityChild.DISABLED_StartupAndConversions",
                              {{kPlanVariable, plan}, {kHomeVariable, dir.file("home")}},
                              dir.file("child.txt"));
    }

    // Classifies one run against the reference results; a run that ends in
    // no defined outcome is a test failure that names the plan.
    void classify(const std::string &plan, const ChildRun &r, Tally &tally) {
        ++tally.runs;
        const bool done = r.output.find("DONE ") != std::string::npos;
        const bool sanitizer = r.output.find("Sanitizer") != std::string::npos ||
                               r.output.find("runtime error") != std::string::npos;
        const std::string k = plan.substr(plan.find(' ') + 1);
        if (r.status == 0 && done && !sanitizer) {
            std::vector<std::string> got = resultLines(r.output);
            if (got == reference) {
                ++tally.same;
                return;
            }
            // Each result is the reference's, or a refusal (0 and 0.0).
            bool onlyRefusals = got.size() == reference.size();
            for (std::size_t i = 0; onlyRefusals && i < got.size(); ++i)
                onlyRefusals = got[i] == reference[i] || startsWith(got[i], "Q 0 0 ");
            if (onlyRefusals) {
                bool beforeConversions = false;
                const std::string first = firstMessage(r.output, referenceMessages, &beforeConversions);
                if (reportsNoMemory(first)) {
                    ++(beforeConversions ? tally.startup : tally.refused);
                } else {
                    ++tally.silent;
                    tally.silentPlans += " " + k;
                    ADD_FAILURE() << "allocation plan '" << plan
                                  << "': conversions refused, first told by \"" << first
                                  << "\"\n"
                                  << differences(r.output);
                }
                return;
            }
        } else if (r.status == 1 && !done && !sanitizer) {
            const std::string stop = stopAt(r.output, kDesignedSources);
            if (!stop.empty()) {
                ++tally.stopped;
                ++tally.stopLines[stop];
            } else {
                ++tally.silent;
                tally.silentPlans += " " + k + "(status 1)";
                ADD_FAILURE() << "allocation plan '" << plan
                              << "': status 1 without a checked allocation that ends the "
                                 "process by design\n"
                              << differences(r.output);
            }
            return;
        }
        ++tally.bad;
        ADD_FAILURE() << "allocation plan '" << plan << "': status " << r.status << "\n"
                      << differences(r.output);
    }

    // The output without the result lines that match the reference.
    std::string differences(const std::string &output) const {
        std::string shown;
        std::size_t i = 0;
        for (const std::string &line : linesOf(output)) {
            if (startsWith(line, "Q ") && i < reference.size() && reference[i++] == line) continue;
            shown += line + "\n";
        }
        return shown;
    }

    // The number after word in a child's output (-1 when absent).
    static long numberAfter(const std::string &output, const char *word, int index = 0) {
        const std::string::size_type at = output.find(word);
        if (at == std::string::npos) return -1;
        long first = -1, second = -1;
        std::sscanf(output.c_str() + at + std::strlen(word), "%ld %ld", &first, &second);
        return index == 0 ? first : second;
    }

    void takeReference() {
        const ChildRun clean = run("none");
        ASSERT_EQ(0, clean.status) << clean.output;
        reference = resultLines(clean.output);
        for (const std::string &line : linesOf(clean.output))
            if (!isBookkeeping(line)) referenceMessages.push_back(line);
        ASSERT_EQ(sizeof kQuantities / sizeof kQuantities[0], reference.size()) << clean.output;
        EXPECT_NE(std::string::npos, clean.output.find("Q 1 10000 [10k]")) << clean.output;
        EXPECT_EQ(0, numberAfter(clean.output, "STARTUP ")) << clean.output;
        total = numberAfter(clean.output, "DONE ");
        ASSERT_GT(total, 0);
    }

    test::TempDir dir;
    std::vector<std::string> reference;
    std::vector<std::string> referenceMessages;
    long total = 0;
};

TEST_F(AllocationFaults, EveryFailedAllocationEndsInADefinedOutcome) {
    takeReference();
    // Every k in the long form; otherwise the first allocations (the
    // start-up's own), and a spread over the rest.
    std::vector<long> ks;
    const long samples = test::onWindows() ? 6 : 40;
    for (long k = 1; k <= total; ++k)
        if (test::fullLoops() || k <= samples / 4 || k % (total / samples + 1) == 0) ks.push_back(k);
    for (const char *mode : {"once", "run", "from"}) {
        Tally tally;
        for (long k : ks) {
            const std::string plan = std::string(mode) + " " + std::to_string(k);
            classify(plan, run(plan), tally);
        }
        std::printf("allocation faults (%s): %ld allocations in a run; %d runs: %d as without "
                    "faults, %d with conversions refused, %d with a reported start-up failure, "
                    "%d stopped where a checked allocation ends the process, %d silent "
                    "failures, %d other\n",
                    mode, total, tally.runs, tally.same, tally.refused, tally.startup,
                    tally.stopped, tally.silent, tally.bad);
        for (const auto &stop : tally.stopLines)
            std::printf("  stopped %d times at: %s\n", stop.second, stop.first.c_str());
        if (tally.silent) std::printf("  silent failures at k =%s\n", tally.silentPlans.c_str());
    }
}

TEST_F(AllocationFaults, AStartUpShortOfMemoryIsReportedFirstAndTheHostGoesOn) {
    takeReference();
    // Only the 65536-byte reserve refused: -4, reported. The allocations
    // counted until then (the reserve tried twice) place the variable
    // store's first allocation: with the reserve granted at its first try,
    // it is the same number.
    const ChildRun reserve = run("above 65535");
    const long reserveCalls = numberAfter(reserve.output, "STARTUP ", 1);
    ASSERT_GT(reserveCalls, 2) << reserve.output;
    struct Case {
        std::string plan;
        long startup;            // envStartup's result
        const char *reported;    // how the first message begins
    };
    std::vector<Case> cases = {
        {"above 65535", -4, "Out of memory: the 65536-byte memory reserve could not be set aside"},
        {"from " + std::to_string(reserveCalls), -4,
         "Out of memory: the variable store could not be created"},
    };
    // The first allocation after the store's that sets a variable, refused
    // three times in a row: the start-up goes on without it.
    for (long k = reserveCalls + 1; k < reserveCalls + 12; ++k) {
        const std::string plan = "run " + std::to_string(k);
        bool before = false;
        if (startsWith(firstMessage(run(plan).output, referenceMessages, &before),
                       "Out of memory: variable ")) {
            cases.push_back({plan, 0, "Out of memory: variable "});
            break;
        }
    }
    ASSERT_EQ(3u, cases.size()) << "no set that runs out of memory after the store's creation";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plan);
        const ChildRun r = c.plan == "above 65535" ? reserve : run(c.plan);
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_EQ(c.startup, numberAfter(r.output, "STARTUP ")) << r.output;
        EXPECT_EQ(1, numberAfter(r.output, "INIT ")) << r.output;
        bool beforeConversions = false;
        const std::string first = firstMessage(r.output, referenceMessages, &beforeConversions);
        EXPECT_TRUE(startsWith(first, c.reported)) << r.output;
        EXPECT_TRUE(beforeConversions) << r.output;
        EXPECT_EQ(reference.size(), resultLines(r.output).size()) << r.output;
    }
}

}  // namespace
}  // namespace vexmks
