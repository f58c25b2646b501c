// The installation guide's claims, checked on the bundled example
// installation: the discovery print, the variables after the start-up, the
// user's own environment file and the import of the process environment.
#include <gtest/gtest.h>

#include <string>

#include "doctext.h"
#include "env/store.h"
#include "path/path.h"
#include "startup/fixture.h"
#include "startup/startup.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The documentation writes ROOT, HOME, CWD and PLATFORM for the values of
// the machine the example runs on.
struct Places {
    std::string root, home, cwd, platform;
    std::string fill(std::string text) const {
        text = replaceAll(text, "ROOT", root);
        text = replaceAll(text, "HOME", home);
        text = replaceAll(text, "CWD", cwd);
        return replaceAll(text, "PLATFORM", platform);
    }
};

// Makes the child's environment that of the guide's example: only the
// example installation's bin folder on PATH, a fresh HOME.
Places exampleInstallation(test::Child &child) {
    const std::string install = test::sourceDir() + "/examples/install";
    child.isolate(install + "/tools/pcb/bin");
    Places places;
    char full[kPathMax];
    pathFull(full, install.c_str());
    pathToSlashes(full);
    places.root = full;
    places.home = child.file("home");
    char cwd[kPathMax];
    pathCurrentDir(cwd);
    places.cwd = cwd;
    places.platform = test::onWindows() ? "win32" : "linux";
    return places;
}

void expectCases(test::Child &child, const Places &places, const char *kind) {
    std::vector<test::DocCase> cases = test::docCases(kind);
    child.expectTrue(std::string("cases of ") + kind, !cases.empty());
    for (const test::DocCase &c : cases) {
        const std::string where = c.doc + ":" + std::to_string(c.line);
        // A row without a name and a value is a fault of the table.
        child.expectTrue(where + " has a variable and its value", c.cells.size() >= 2);
        if (c.cells.size() < 2) continue;
        child.expectEq(where + " " + c.cells[0], test::var(c.cells[0].c_str()),
                       places.fill(c.cells[1]));
    }
}

TEST(DocInstallation, ExampleInstallationAfterTheStartUp) {
    EXPECT_EXIT(
        {
            test::Child child;
            Places places = exampleInstallation(child);
            // Windows keeps no variable with an empty value.
            test::setEnv("DBG_KELROOT", test::onWindows() ? "1" : "");
            std::string printed;
            {
                test::CaptureStreams capture;
                initForMks();
                printed = capture.out();
            }
            child.expectEq("discovery print", printed,
                           places.fill(test::readFile(
                               test::sourcePath("docs/examples/install/kelroot.out"))));
            expectCases(child, places, "startup-var");
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DocInstallation, UsersOwnEnvironmentFile) {
    EXPECT_EXIT(
        {
            test::Child child;
            Places places = exampleInstallation(child);
            child.write("home/pcbenv/env",
                        test::readFile(test::sourcePath("docs/examples/install/local-env")));
            initForMks();
            expectCases(child, places, "startup-local");
            child.finish();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DocInstallation, ProcessEnvironmentImport) {
    std::vector<test::DocCase> cases = test::docCases("import");
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line));
        ASSERT_GE(c.cells.size(), 3u) << "a row has the entry, its value and its word count";
        envStoreResetForTests();
        std::string entry = c.cells[0];
        std::string name = entry.substr(0, entry.find('='));
        char *block[] = {&entry[0], nullptr};
        envImportEnvironment(block);
        if (c.cells[1] == "not imported") {
            EXPECT_EQ(envGetVar(name.c_str()), nullptr);
            continue;
        }
        EXPECT_EQ(test::var(name.c_str()), c.cells[1] == "(empty)" ? "" : c.cells[1]);
        int words = 0;
        for (const char *const *w = envGetWords(name.c_str()); w && *w; ++w) ++words;
        EXPECT_EQ(std::to_string(words), c.cells[2]);
    }
    envStoreResetForTests();
}

}  // namespace
}  // namespace vexmks
