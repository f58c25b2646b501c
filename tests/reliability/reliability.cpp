// The child processes of the reliability tests.
#include "reliability.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace vexmks {
namespace test {

namespace {

// Variables of the test runner's own environment that would change what
// the start-up does.
const char *const kClearedVariables[] = {
    "moxenv", "morvane_install_dir", "morvane_install_tools", "morvane_pcbenv",
    "KEL_SITE", "morvane_site", "global", "globalpath", "ZUNDRA", "VEL", "QOR",
    "MORVANE_HXA", "REGRESSION_TESTING", "scriptmode", "DBG_KELROOT", "ZRSPATH",
    "UNITSPATH", "HOMEDRIVE", "HOMEPATH", "KEL_NO_CR_TEXT",
};

}  // namespace

ChildCommand::ChildCommand(const std::string &filter)
    : words_{plat::executablePath(), "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests",
             "--gtest_brief=1"} {
    for (const std::string &word : words_) argv_.push_back(word.c_str());
    argv_.push_back(nullptr);
}

ChildRun runChild(const std::string &filter, const EnvList &env, const std::string &outputFile) {
    std::remove(outputFile.c_str());
    for (const auto &entry : env) setEnv(entry.first.c_str(), entry.second.c_str());
    setEnv(kChildOutputVariable, outputFile.c_str());
    ChildCommand command(filter);
    ChildRun run;
    run.status = plat::runProgram(command.argv());
    for (const auto &entry : env) setEnv(entry.first.c_str(), nullptr);
    setEnv(kChildOutputVariable, nullptr);
    run.output = readFile(outputFile);
    return run;
}

void childRedirectOutput() {
    const char *path = std::getenv(kChildOutputVariable);
    if (!path) return;
    if (std::freopen(path, "a", stderr)) std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (std::freopen(path, "a", stdout)) std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void childUseExampleInstallation(const std::string &homeDir) {
    for (const char *name : kClearedVariables) setEnv(name, nullptr);
    setEnv("PATH", (sourceDir() + "/examples/install/tools/pcb/bin").c_str());
    makeDirs(homeDir);
    setEnv("HOME", homeDir.c_str());
}

bool fullLoops() {
    return std::getenv("VEXMKS_RELIABILITY_FULL") != nullptr;
}

int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::string::size_type at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace test
}  // namespace vexmks
