// test_alloc_faults.cpp - the allocation-failure loop: the start-up on the
// example installation and twenty conversions, with the k-th allocation of
// the library failing (once, or from then on), for every k up to the number
// of allocations of one run. Each run is a child process, since the
// start-up is once per process and may end it.
//
// Every run must end normally with the results of a run without faults, or
// in an outcome the system defines: status 1 after "Memory Allocation
// failure of size ...", or conversions that return 0 after "Unable to
// allocate memory". The test run takes a sample of k; run_loops.sh runs
// every k (VEXMKS_RELIABILITY_FULL).
//
// A run whose failure is reported as something else (a unit, a file type or
// a variable that seems missing, because a silent failure to store it came
// first) is counted apart, listed, and fails the test, as do a crash, a
// sanitizer report, any other status, and a conversion that succeeds with
// another value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The child: arms the plan ("none", "once K" or "from K"), starts up,
// converts, and reports each result and the number of allocations.
TEST(ReliabilityChild, DISABLED_StartupAndConversions) {
    test::childRedirectOutput();
    const char *home = std::getenv(kHomeVariable);
    test::childUseExampleInstallation(home ? home : ".");
    char mode[16] = "none";
    long k = 0;
    if (const char *plan = std::getenv(kPlanVariable)) std::sscanf(plan, "%15s %ld", mode, &k);
    plat::faultReset();
    if (std::strcmp(mode, "once") == 0) plat::faultArm(plat::Fault::Alloc, k, false);
    if (std::strcmp(mode, "from") == 0) plat::faultArm(plat::Fault::Alloc, k, true);
    initForMks();
    for (const char *q : kQuantities) {
        double value = -1.0;
        char unit[41];
        const int ok = normalizeUnit(q, &value, unit);
        std::fprintf(stderr, "Q %d %.17g [%s]\n", ok, value, q);
    }
    const long calls = plat::faultCalls(plat::Fault::Alloc);
    plat::faultReset();
    std::fprintf(stderr, "DONE %ld\n", calls);
    std::exit(0);
}

// The result lines of a child's output.
std::vector<std::string> resultLines(const std::string &output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 2, "Q ") == 0) lines.push_back(line);
    return lines;
}

struct Tally {
    int runs = 0;
    int same = 0;       // ended normally with the results of the run without faults
    int refused = 0;    // ended normally; some conversions refused for want of memory
    int stopped = 0;    // status 1 after "Memory Allocation failure of size"
    int misreported = 0;   // conversions refused, or status 1, under another message
    std::string misreportedPlans;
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
        if (r.status == 0 && done && !sanitizer) {
            std::vector<std::string> got = resultLines(r.output);
            // Each result is the reference's, or a refusal (0 and 0.0).
            bool onlyRefusals = got.size() == reference.size();
            for (std::size_t i = 0; onlyRefusals && i < got.size(); ++i)
                onlyRefusals = got[i] == reference[i] || got[i].compare(0, 6, "Q 0 0 ") == 0;
            if (got == reference) {
                ++tally.same;
                return;
            }
            if (onlyRefusals) {
                if (r.output.find("Unable to allocate memory") != std::string::npos) {
                    ++tally.refused;
                } else {
                    ++tally.misreported;
                    tally.misreportedPlans += " " + plan.substr(plan.find(' ') + 1);
                    ADD_FAILURE() << "allocation plan '" << plan
                                  << "': conversions refused without \"Unable to allocate "
                                     "memory\"\n"
                                  << differences(r.output);
                }
                return;
            }
        } else if (r.status == 1 && !done && !sanitizer) {
            if (r.output.find("Memory Allocation failure of size ") != std::string::npos) {
                ++tally.stopped;
            } else {
                ++tally.misreported;
                tally.misreportedPlans += " " + plan.substr(plan.find(' ') + 1) + "(status 1)";
                ADD_FAILURE() << "allocation plan '" << plan
                              << "': status 1 without \"Memory Allocation failure\"\n"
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
        std::istringstream in(output);
        std::string line;
        for (std::size_t i = 0; std::getline(in, line);) {
            if (line.compare(0, 2, "Q ") == 0 && i < reference.size() && reference[i++] == line)
                continue;
            shown += line + "\n";
        }
        return shown;
    }

    test::TempDir dir;
    std::vector<std::string> reference;
};

TEST_F(AllocationFaults, EveryFailedAllocationEndsInADefinedOutcome) {
    const ChildRun clean = run("none");
    ASSERT_EQ(0, clean.status) << clean.output;
    reference = resultLines(clean.output);
    ASSERT_EQ(sizeof kQuantities / sizeof kQuantities[0], reference.size()) << clean.output;
    EXPECT_NE(std::string::npos, clean.output.find("Q 1 10000 [10k]")) << clean.output;
    long total = 0;
    ASSERT_EQ(1, std::sscanf(clean.output.c_str() + clean.output.find("DONE "), "DONE %ld", &total));
    ASSERT_GT(total, 0);

    // Every k in the long form; otherwise the first allocations (the
    // start-up's own), and a spread over the rest.
    std::vector<long> ks;
    const long samples = test::onWindows() ? 6 : 40;
    for (long k = 1; k <= total; ++k)
        if (test::fullLoops() || k <= samples / 4 || k % (total / samples + 1) == 0) ks.push_back(k);
    for (const char *mode : {"once", "from"}) {
        Tally tally;
        for (long k : ks) {
            const std::string plan = std::string(mode) + " " + std::to_string(k);
            classify(plan, run(plan), tally);
        }
        std::printf("allocation faults (%s): %ld allocations in a run; %d runs: %d as without "
                    "faults, %d with conversions refused, %d stopped with status 1, %d reported "
                    "as another failure, %d other\n",
                    mode, total, tally.runs, tally.same, tally.refused, tally.stopped,
                    tally.misreported, tally.bad);
        if (tally.misreported) std::printf("  reported as another failure at k =%s\n",
                                           tally.misreportedPlans.c_str());
    }
}

}  // namespace
}  // namespace vexmks
