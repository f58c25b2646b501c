// The administrator's guide: the reports it shows are what vexmks check,
// explain and show print on the guide's small site and on the bundled
// example installation, and every JSON member its table lists is there.
// Each command runs in a child process, since the start-up runs once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin.h"
#include "doctext.h"
#include "env/store.h"
#include "support/startup_variables.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

const char kSite[] = "docs/examples/admin/site";

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The process environment of an installation found through its bin folder
// alone, with a home folder of the child's.
test::TempDir *home = nullptr;
void isolate(const std::string &root) {
    home = new test::TempDir;
    for (const char *name : test::kStartupVariables) test::setEnv(name, nullptr);
    test::setEnv("PATH", (root + "/tools/pcb/bin").c_str());
    test::setEnv("HOME", home->path().c_str());
}

// Runs one command into a file and returns what it wrote, with the
// installation's root written ROOTNAME and the home folder HOME.
std::string run(std::vector<std::string> args, const std::string &root, const char *rootName) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    std::string path = home->file("report");
    std::FILE *out = std::fopen(path.c_str(), "wb");
    admin::run(static_cast<int>(argv.size()), argv.data(), out);
    std::fclose(out);
    std::string text = replaceAll(test::readFile(path), root, rootName);
    const char *homeVar = envGetVar("home");
    return homeVar ? replaceAll(text, homeVar, "HOME") : text;
}

[[noreturn]] void expectFile(const std::string &actual, const char *expectedFile) {
    std::string expected = test::readFile(test::sourcePath(expectedFile));
    delete home;
    if (actual != expected) {
        std::fprintf(stderr, "%s differs; the command printed:\n%s", expectedFile, actual.c_str());
        std::exit(1);
    }
    std::exit(0);
}

void checkChild() {
    std::string root = test::sourcePath(kSite);
    isolate(root);
    expectFile(run({"check"}, root, "SITE"), "docs/examples/admin/check.out");
}

void showChild() {
    std::string root = test::sourcePath(kSite);
    isolate(root);
    expectFile(run({"show", "BOARDPATH", "ZRSPATH", "_program", "MATERIALSPATH"}, root, "SITE"),
               "docs/examples/admin/show.out");
}

void explainChild() {
    std::string root = test::sourcePath("examples/install");
    isolate(root);
    expectFile(run({"explain", "4.7k", "10pF", "2.2 MIL"}, root, "EXAMPLE"), "docs/examples/admin/explain.out");
}

TEST(DocAdminTools, CheckReportOfTheSmallSite) {
    EXPECT_EXIT(checkChild(), ::testing::ExitedWithCode(0), "");
}

TEST(DocAdminTools, ShowOfTheSmallSite) {
    EXPECT_EXIT(showChild(), ::testing::ExitedWithCode(0), "");
}

TEST(DocAdminTools, ExplainOnTheExampleInstallation) {
    EXPECT_EXIT(explainChild(), ::testing::ExitedWithCode(0), "");
}

// The schema table: each row names a command and a member its JSON holds.
void jsonChild() {
    std::string root = test::sourcePath(kSite);
    isolate(root);
    std::string json = run({"check", "--json"}, root, "SITE") + run({"explain", "--json", "10pF"}, root, "SITE") +
                       run({"show", "--json", "ZRSPATH"}, root, "SITE");
    std::string missing;
    for (const test::DocCase &c : test::docCases("admin-json")) {
        if (c.cells.size() < 2) continue;
        if (json.find("\"" + c.cells[1] + "\":") == std::string::npos)
            missing += c.doc + ":" + std::to_string(c.line) + " " + c.cells[1] + "\n";
    }
    if (test::docCases("admin-json").empty()) missing += "the schema table is missing\n";
    delete home;
    std::fputs(missing.c_str(), stderr);
    std::exit(missing.empty() ? 0 : 1);
}

TEST(DocAdminTools, SchemaMembersAreInTheDocuments) {
    EXPECT_EXIT(jsonChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexmks
