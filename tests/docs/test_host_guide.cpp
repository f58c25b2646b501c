// The host guide's table of calls, made in order in a fresh process on the
// example installation: what normalizeUnit does before initForMks, with a
// null text or value, and with bytes outside ASCII.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "VexMks.h"
#include "api/normalize.h"
#include "doctext.h"
#include "startup/fixture.h"
#include "startup/startup.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

// "a <br> b" is the two lines "a\nb\n"; an empty cell is no output.
std::string linesOf(const std::string &cell) {
    std::string result;
    std::size_t at = 0;
    // The last piece sets "at" beyond the end, which stops the loop. A cell ending in "<br>"
    // leaves "at" equal to the size and so adds an empty line: "a<br>" gives "a\n\n". Without the
    // test for an empty cell, no output would be read as one blank line.
    while (at <= cell.size() && !cell.empty()) {
        std::size_t end = cell.find("<br>", at);
        if (end == std::string::npos) end = cell.size();
        std::string line = cell.substr(at, end - at);
        std::size_t a = line.find_first_not_of(' ');
        std::size_t b = line.find_last_not_of(' ');
        // A piece made only of spaces has no first character to cut from, so it counts as an empty
        // line.
        result += (a == std::string::npos ? std::string() : line.substr(a, b - a + 1)) + "\n";
        at = end + 4;
    }
    return result;
}

TEST(DocHostGuide, CallsInOrder) {
    EXPECT_EXIT(
        {
            test::Child child;
            child.isolate(test::sourceDir() + "/examples/install/tools/pcb/bin");
            std::vector<test::DocCase> cases = test::docCases("host-calls");
            child.expectTrue("cases of host-calls", !cases.empty());
            bool started = false;
            for (const test::DocCase &c : cases) {
                if (c.cells.size() < 7) continue;
                const std::string where = c.doc + ":" + std::to_string(c.line) + " " + c.cells[1];
                // The start-up runs once, at the first row marked for it. Rows above it see the
                // library uninitialised and rows below it initialised, so the table's order
                // matters.
                if (!started && c.cells[0] == "after initForMks") {
                    initForMks();
                    started = true;
                }
                const char *text = c.cells[1] == "NULL" ? nullptr : c.cells[1].c_str();
                // The preset -1 and "untouched" let a row show that a call left an output alone.
                double value = -1.0;
                char unit[VEXMKS_UNIT_BUFFER_SIZE] = "untouched";
                std::string err;
                int result;
                {
                    // The inner scope ends the capture before the checks below report anything;
                    // the text must be fetched while it is still open.
                    test::CaptureStreams capture;
                    result = normalizeUnit(text, c.cells[2] == "NULL" ? nullptr : &value, unit);
                    err = capture.err();
                }
                child.expectEq(where + " returns", std::to_string(result), c.cells[3]);
                // The tolerance is relative to the result, so a value of 0 must match exactly.
                if (c.cells[2] != "NULL")
                    child.expectTrue(where + " *value " + std::to_string(value),
                                     std::fabs(value - std::strtod(c.cells[4].c_str(), nullptr)) <= 1e-9 * std::fabs(value));
                child.expectEq(where + " unitOut", unit, c.cells[5] == "(empty)" ? "" : c.cells[5]);
                child.expectEq(where + " standard error", err, linesOf(c.cells[6]));
            }
            child.expectTrue("a row after initForMks", started);
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexmks
