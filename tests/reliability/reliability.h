// reliability.h - the child processes of the reliability tests: running this
// test program again on one disabled test with a plan in its environment,
// and reading back what the child wrote.
#ifndef VEXMKS_TESTS_RELIABILITY_RELIABILITY_H
#define VEXMKS_TESTS_RELIABILITY_RELIABILITY_H

#include <string>
#include <utility>
#include <vector>

#include "support/testsupport.h"

namespace vexmks {
namespace test {

// The variable that names the file a child writes its output to.
constexpr const char *kChildOutputVariable = "VEXMKS_RELIABILITY_OUTPUT";

using EnvList = std::vector<std::pair<std::string, std::string>>;

// What a child gave: its exit status (-1 when it did not exit normally: a
// crash or a kill) and everything it wrote to standard error and output.
struct ChildRun {
    int status;
    std::string output;
};

// The arguments that run only the disabled test named filter of this
// program (the last element is null).
class ChildCommand {
public:
    explicit ChildCommand(const std::string &filter);
    const char *const *argv() const { return argv_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<const char *> argv_;
};

// Runs the disabled test filter of this program in a child process with
// the variables of env set (and removed again afterwards); its output goes
// to outputFile, which is read back.
ChildRun runChild(const std::string &filter, const EnvList &env, const std::string &outputFile);

// In the child: sends standard error and standard output to the file named
// by kChildOutputVariable (unbuffered, so that nothing is lost when the
// process ends abruptly).
void childRedirectOutput();

// In the child: the process environment of the bundled example
// installation, found through PATH, with home at homeDir and none of the
// variables that would change what the start-up does.
void childUseExampleInstallation(const std::string &homeDir);

// True when the long forms of the loops were asked for (the variable
// VEXMKS_RELIABILITY_FULL is set); the test run takes samples otherwise.
bool fullLoops();

// Counts the occurrences of what in text.
int countOf(const std::string &text, const std::string &what);

}  // namespace test
}  // namespace vexmks

#endif
