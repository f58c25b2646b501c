// The environment-file examples of the documentation, run through the
// library as the start-up runs a file, with the output the text claims.
#include <gtest/gtest.h>

#include <string>

#include "doctext.h"
#include "support/envrun.h"
#include "env/source.h"
#include "path/path.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

using test::EnvRun;

const char kExampleDir[] = "docs/examples/env";

// Runs a file of the example folder the way the start-up and "source" run
// one, from that folder (paths in the examples are relative to it).
EnvRun runExample(const std::string &name) {
    char saved[4096];
    pathCurrentDir(saved);
    pathChangeDir(test::sourcePath(kExampleDir).c_str());
    EnvRun run;
    {
        test::CaptureStreams capture;
        run.result = envSourceFile(name.c_str(), 0);
        run.out = capture.out();
        run.err = capture.err();
    }
    pathChangeDir(saved);
    return run;
}

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class DocEnvLanguage : public ::testing::Test {
protected:
    void SetUp() override { test::resetEnvLanguage(); }
    void TearDown() override { test::resetEnvLanguage(); }
};

// Each shown NAME.env runs with NAME.out on standard error and NAME.stdout
// (nothing when there is no such file) on standard output.
TEST_F(DocEnvLanguage, ShownFilesGiveTheShownOutput) {
    const std::string prefix = std::string(kExampleDir) + "/";
    int ran = 0;
    for (const test::DocBlock &block : test::docBlocks()) {
        if (block.path.rfind(prefix, 0) != 0 || !endsWith(block.path, ".env")) continue;
        std::string name = block.path.substr(prefix.size());
        std::string stem = block.path.substr(0, block.path.size() - 4);
        if (!test::fileExists(test::sourcePath(stem + ".out"))) continue;
        SCOPED_TRACE(block.doc + ":" + std::to_string(block.line) + " " + name);
        test::resetEnvLanguage();
        EnvRun run = runExample(name);
        EXPECT_EQ(run.err, test::readFile(test::sourcePath(stem + ".out")));
        EXPECT_EQ(run.out, test::readFile(test::sourcePath(stem + ".stdout")));
        ++ran;
    }
    EXPECT_GT(ran, 0);
}

// Tables of one-line files: the line, and what it writes to standard error
// (an empty cell: nothing).
TEST_F(DocEnvLanguage, OneLineMessages) {
    test::TempDir dir;
    std::vector<test::DocCase> cases = test::docCases("env-line");
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line) + " " + c.cells[0]);
        ASSERT_GE(c.cells.size(), 2u);
        test::resetEnvLanguage();
        EnvRun run = test::runEnvText(dir, c.cells[0] + "\n");
        EXPECT_EQ(run.err, c.cells[1].empty() ? "" : c.cells[1] + "\n");
        EXPECT_EQ(run.out, "");
    }
}

// Lines the tokenizer refuses: its message, then the parse-error line, and
// the rest of the file does not run.
TEST_F(DocEnvLanguage, ParseErrors) {
    test::TempDir dir;
    std::vector<test::DocCase> cases = test::docCases("env-parse-error");
    ASSERT_FALSE(cases.empty());
    for (const test::DocCase &c : cases) {
        SCOPED_TRACE(c.doc + ":" + std::to_string(c.line) + " " + c.cells[0]);
        ASSERT_GE(c.cells.size(), 2u);
        test::resetEnvLanguage();
        std::string path = dir.write("bad.env", "set x a b\n" + c.cells[0] + "\necho not reached\n");
        EnvRun run = test::runEnvFile(path);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.err, c.cells[1] + "\nParse error in file " + path + ", line 2\n");
    }
}

}  // namespace
}  // namespace vexmks
