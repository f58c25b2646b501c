// The child processes of the reliability tests.
#include "reliability.h"
#include "support/startup_variables.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace vexmks {
namespace test {

// The pointers in argv_ lead into the strings of words_, so they are taken only once words_ is
// complete, and it must not change afterwards.
ChildCommand::ChildCommand(const std::string &filter)
    : words_{plat::executablePath(), "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests",
             "--gtest_brief=1"} {
    for (const std::string &word : words_) argv_.push_back(word.c_str());
    argv_.push_back(nullptr);
}

ChildRun runChild(const std::string &filter, const EnvList &env, const std::string &outputFile) {
    // The child opens this file for appending, so output left from an earlier run would be read
    // back as its own.
    std::remove(outputFile.c_str());
    for (const auto &entry : env) setEnv(entry.first.c_str(), entry.second.c_str());
    setEnv(kChildOutputVariable, outputFile.c_str());
    ChildCommand command(filter);
    ChildRun run;
    run.status = plat::runProgram(command.argv());
    // The variables were set in this process for the child to inherit. They are removed here, not
    // put back to earlier values.
    for (const auto &entry : env) setEnv(entry.first.c_str(), nullptr);
    setEnv(kChildOutputVariable, nullptr);
    run.output = readFile(outputFile);
    return run;
}

// Does nothing when the variable is not set. Both streams append to one file, so neither writes
// over the other.
void childRedirectOutput() {
    const char *path = std::getenv(kChildOutputVariable);
    if (!path) return;
    if (std::freopen(path, "a", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (std::freopen(path, "a", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void childUseExampleInstallation(const std::string &homeDir) {
    // Cleared first, so that the values set below stay.
    for (const char *name : test::kStartupVariables) setEnv(name, nullptr);
    setEnv("PATH", (sourceDir() + "/examples/install/tools/pcb/bin").c_str());
    makeDirs(homeDir);
    setEnv("HOME", homeDir.c_str());
}

bool fullLoops() {
    return std::getenv("VEXMKS_RELIABILITY_FULL") != nullptr;
}

// Matches do not overlap: "aa" is counted once in "aaa". The text looked for must not be empty, or
// the search would never move on.
int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::string::size_type at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace test
}  // namespace vexmks
