// envrun.h - runs environment-file texts for the tests of the environment
// language and captures what reaches standard output and standard error.
#ifndef VEXMKS_TESTS_SUPPORT_ENVRUN_H
#define VEXMKS_TESTS_SUPPORT_ENVRUN_H

#include <string>

#include "support/testsupport.h"

namespace vexmks {
namespace test {

// Puts the library back as at load (resetLibrary), then links the cursor to
// the runner's frames and lets a failed assertion read the variable store,
// as the start-up does.
void resetEnvLanguage();

// What one run gave.
struct EnvRun {
    int result;
    std::string out;
    std::string err;
};

// Replaces every "@DIR@" in text by the folder's path.
std::string withDir(const std::string &text, const TempDir &dir);

// Runs the file with envRunFile while capturing both streams.
EnvRun runEnvFile(const std::string &path);

// Writes text (with "@DIR@" replaced) to the file name in dir and runs it.
EnvRun runEnvText(const TempDir &dir, const std::string &text,
                  const std::string &name = "main.env");

// Fixture: a fresh environment language and a temporary folder per test.
class EnvLanguageTest : public ::testing::Test {
protected:
    void SetUp() override { resetEnvLanguage(); }
    void TearDown() override { resetEnvLanguage(); }
    EnvRun run(const std::string &text, const std::string &name = "main.env") {
        return runEnvText(dir, text, name);
    }
    std::string write(const std::string &name, const std::string &text) {
        return dir.write(name, withDir(text, dir));
    }
    std::string at(const std::string &text) { return withDir(text, dir); }
    TempDir dir;
};

}  // namespace test
}  // namespace vexmks

#endif
