// The debugging guide's claims: the traces of dbg_mmap and dbg_zrsstack,
// and how a failed assertion ends the process with and without
// REGRESSION_TESTING. (DBG_KELROOT and dbg_assert_continue are checked with
// the installation and environment-language examples.)
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include "core/exit.h"
#include "doctext.h"
#include "support/envrun.h"
#include "env/runner.h"
#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "fileops/resolve.h"
#include "path/path.h"
#include "path/tempname.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

std::string example(const std::string &name) {
    return test::readFile(test::sourcePath("docs/examples/debug/" + name));
}

// Handles and addresses differ from run to run: the guide writes HEX.
std::string hexless(const std::string &text) {
    return std::regex_replace(text, std::regex("(hndl=|addr=|STACK [0-9]+ )[0-9a-fA-F]+"), "$1HEX");
}

class DocDebugging : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        test::resetEnvLanguage();   // the whole library, then the language set up
    }
};

TEST_F(DocDebugging, MappingTraceOfTheCatalogue) {
    envSetVar("ZRSPATH", test::sourcePath("docs/examples/fileops").c_str());
    envSetVar("dbg_mmap", "");
    std::string err;
    {
        test::CaptureStreams capture;
        fopsLoadCatalogue();
        err = capture.err();
    }
    ASSERT_NE(fopsCatalogue(), nullptr);
    EXPECT_EQ(hexless(err), example("mmap.out"));
}

TEST_F(DocDebugging, OpenFileTrace) {
    test::TempDir dir;
    dir.write("units/UNITS", "OHM DIMENSIONLESS\n");
    char full[kPathMax];
    pathFull(full, dir.path().c_str());
    pathToSlashes(full);
    envSetVar("ZRSPATH", test::sourcePath("docs/examples/fileops").c_str());
    envSetVar("UNITSPATH", dir.file("units").c_str());
    envSetVar("dbg_zrsstack", "1");
    std::string out;
    {
        test::CaptureStreams capture;
        std::FILE *file = fopsOpen("UNITS", nullptr, "r", nullptr);
        ASSERT_NE(file, nullptr) << fopsErrorText();
        fopsClose(file);
        out = capture.out();
    }
    std::string expected = example("zrsstack.out");
    for (std::size_t at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR"))
        expected.replace(at, 3, full);
    EXPECT_EQ(hexless(out), expected);
}

// Each line of the shown standard error appears in what the ending process
// wrote.
::testing::Matcher<const std::string &> showsLines(const std::string &text) {
    std::vector<::testing::Matcher<const std::string &>> parts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) parts.push_back(::testing::HasSubstr(line));
    return ::testing::AllOfArray(parts);
}

TEST_F(DocDebugging, FailedAssertionEndsTheProcess) {
    const std::string file = test::sourcePath("docs/examples/debug/assert.env");
    EXPECT_EXIT(envRunFile(file.c_str()), ::testing::ExitedWithCode(3),
                showsLines(example("assert.err")));
    EXPECT_EXIT(
        {
            dbgSetRegressionTesting(1);
            envRunFile(file.c_str());
        },
        ::testing::ExitedWithCode(3),
        ::testing::AllOf(showsLines(example("assert-regression.err")),
                         ::testing::Not(::testing::HasSubstr("EXIT?"))));
}

}  // namespace
}  // namespace vexmks
