// The quick start's installation, built from its files in a child process:
// what it converts, what the site's and the user's files set, and what each
// of the mistakes the page warns about does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// Builds the page's installation in a child process's folder, starts the library there and
// compares conversions, variables or messages with the page. Each scenario runs inside
// EXPECT_EXIT, so start-up state from one cannot reach the next, and a start-up that ends the
// process can itself be tested. The order is fixed: buildInstallation lays out the files and
// environment, makeMistake may then damage one file, and only after that does initForMks read
// them. Checks made in the child reach the parent through its exit status.
const char kDir[] = "docs/examples/quick-start/";

// The installation's files below root/, and the two optional ones.
const char *const kInstallationFiles[] = {
    "root/tools/pcb/bin/pcb.exe", "root/tools/pcb/bin/sys_root.exe",
    "root/share/pcb/text/env",    "root/share/pcb/text/fileops.txt",
    "root/share/pcb/text/UNITS",
};
const char kSiteFile[] = "root/share/local/pcb/env";
const char kUserFile[] = "home/pcbenv/env";

// With an empty replacement the search resumes at the same position in the shortened text, which
// is how a whole line is removed from a file.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The same relative path serves for source and destination, so the child's folder mirrors the
// example folder.
void copyFile(test::Child &child, const std::string &relative) {
    child.write(relative, test::readFile(test::sourcePath(kDir + relative)));
}

// Lays the page's files out in the child's folder and gives the child the
// process environment of a user with ROOT/tools/pcb/bin on PATH.
void buildInstallation(test::Child &child, bool site, bool user) {
    // These files are always needed; the site's and the user's files are copied only on request,
    // so a test can show what each of them adds.
    for (const char *file : kInstallationFiles) copyFile(child, file);
    test::makeExecutable(child.file("root/tools/pcb/bin/pcb.exe"));
    test::makeExecutable(child.file("root/tools/pcb/bin/sys_root.exe"));
    child.isolate(child.file("root/tools/pcb/bin"));
    if (site) copyFile(child, kSiteFile);
    if (user) copyFile(child, kUserFile);
}

// Call it after initForMks, since it reads the variables that the start-up has set. An empty table
// is reported as a failure, so a renamed or missing one cannot pass unnoticed.
void expectVariables(test::Child &child, const char *kind) {
    std::vector<test::DocCase> cases = test::docCases(kind);
    child.expectTrue(std::string("cases of ") + kind, !cases.empty());
    for (const test::DocCase &c : cases) {
        if (c.cells.size() < 2) continue;
        child.expectEq(c.doc + ":" + std::to_string(c.line) + " " + c.cells[0], test::var(c.cells[0].c_str()),
                       replaceAll(c.cells[1], "HOME", child.file("home")));
    }
}

TEST(DocQuickStart, TheSmallestInstallationConverts) {
    EXPECT_EXIT(
        {
            test::Child child;
            buildInstallation(child, false, false);
            std::string startErr;
            {
                test::CaptureStreams capture;
                initForMks();
                startErr = capture.err();
            }
            child.expectEq("start-up messages", startErr, "");
            std::vector<test::DocCase> cases = test::docCases("quick-start-ohm");
            child.expectTrue("cases of quick-start-ohm", !cases.empty());
            for (const test::DocCase &c : cases) {
                if (c.cells.size() < 3) continue;
                const std::string where = c.doc + ":" + std::to_string(c.line) + " " + c.cells[0];
                double value = 0;
                char unit[VEXMKS_UNIT_BUFFER_SIZE] = "";
                test::CaptureStreams capture;
                int ok = normalizeUnit(c.cells[0].c_str(), &value, unit);
                std::string err = capture.err();
                child.expectTrue(where + " converts (" + err + ")", ok == 1);
                child.expectEq(where + " unit text", unit, c.cells[1]);
                double want = std::strtod(c.cells[2].c_str(), nullptr);
                // The allowed error is relative to the documented value, so an expected 0 must be
                // met exactly.
                child.expectTrue(where + " = " + std::to_string(value),
                                 std::fabs(value - want) <= std::fabs(want) * 1e-12);
            }
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DocQuickStart, SiteFileAndUsersOverride) {
    struct Case {
        bool user;
        const char *kind;
    };
    // The second case has the site's file as well as the user's, so its table shows the values
    // that result when both are present.
    for (const Case &c : {Case{false, "quick-start-site"}, Case{true, "quick-start-user"}}) {
        SCOPED_TRACE(c.kind);
        EXPECT_EXIT(
            {
                test::Child child;
                buildInstallation(child, true, c.user);
                initForMks();
                expectVariables(child, c.kind);
                child.finish();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Each mistake the page warns about, made on the working installation.
struct Mistake {
    const char *what;
    const char *file;      // below the child's folder
    // Ignored when renamed is set, because makeMistake looks at that first.
    const char *from;      // the text replaced; null: the file is removed
    // Used only together with from; an empty text deletes the passage.
    const char *to;
    const char *renamed;   // when not null, the file is renamed to this
    int exitStatus;        // -1: the start-up succeeds and "12" fails
    // With an exit status of 0 or more this is a regular expression that may match any part of
    // standard error, so a fragment is enough. With -1 it is plain text that must be followed
    // directly by a line end.
    const char *message;   // a line of what is printed
};

// Two rows share the OHM message: a misspelt NAME keyword and a missing UNITS file both leave the
// library without that alias. The ZRSPATH row includes the newline in the replaced text, so no
// blank line stays behind.
const Mistake kMistakes[] = {
    {"no marker", "root/tools/pcb/bin/sys_root.exe", nullptr, nullptr, nullptr, 1,
     "Can't find Morvane env file, incorrectly installed software or obsolete MOXENV set incorrectly."},
    {"marker without .exe", "root/tools/pcb/bin/sys_root.exe", nullptr, nullptr,
     "root/tools/pcb/bin/sys_root", 1, "Can't find Morvane env file"},
    {"no ZRSPATH", "root/share/pcb/text/env", "set ZRSPATH $morvane_install_dir/text\n", "", nullptr, -1,
     "Fileops entry 'UNITS' not found."},
    {"misspelt NAME", "root/share/pcb/text/fileops.txt", "NAME=UNITS", "NAM=UNITS", nullptr, -1,
     "unit specifier 'OHM' not found in UNITS environment"},
    {"no UNITS file", "root/share/pcb/text/UNITS", nullptr, nullptr, nullptr, -1,
     "unit specifier 'OHM' not found in UNITS environment"},
};

void makeMistake(test::Child &child, const Mistake &m) {
    const std::string path = child.file(m.file);
    if (m.renamed) {
        std::rename(path.c_str(), child.file(m.renamed).c_str());
    } else if (!m.from) {
        std::remove(path.c_str());
    } else {
        std::string text = test::readFile(path);
        // If the page's file no longer held this text, the replacement would change nothing and
        // the test would run on an undamaged installation; this check reports that case.
        child.expectTrue(std::string("the page's file holds ") + m.from, text.find(m.from) != std::string::npos);
        test::writeFile(path, replaceAll(text, m.from, m.to));
    }
}

TEST(DocQuickStart, MistakesThePageWarnsAbout) {
    for (const Mistake &m : kMistakes) {
        SCOPED_TRACE(m.what);
        // Here initForMks is expected to end the process itself. The exit(0) after it is reached
        // only if the start-up returns, and that status then differs from the expected 1.
        if (m.exitStatus >= 0) {
            EXPECT_EXIT(
                {
                    test::Child child;
                    buildInstallation(child, false, false);
                    makeMistake(child, m);
                    initForMks();
                    std::exit(0);
                },
                ::testing::ExitedWithCode(m.exitStatus), m.message);
            continue;
        }
        // The start-up succeeds here, and the mistake shows only when "12" is converted, as even a
        // plain number needs the OHM alias. The value starts at -1 so that finding 0 proves the
        // failing call wrote it.
        EXPECT_EXIT(
            {
                test::Child child;
                buildInstallation(child, false, false);
                makeMistake(child, m);
                initForMks();
                double value = -1;
                std::string err;
                int ok;
                {
                    test::CaptureStreams capture;
                    ok = normalizeUnit("12", &value, nullptr);
                    err = capture.err();
                }
                child.expectTrue("12 fails", ok == 0 && value == 0.0);
                child.expectTrue(std::string("message '") + m.message + "' in:\n" + err,
                                 err.find(std::string(m.message) + "\n") != std::string::npos);
                child.finish();
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace vexmks
