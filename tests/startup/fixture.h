// fixture.h - fixture installations in temporary folders, and the child
// process that each start-up test runs in.
//
// The start-up runs once per process and may end it, so every test of it
// runs its body inside EXPECT_EXIT: the child builds its own installation,
// sets its own process environment, runs the start-up, compares what it
// sees and ends with status 0 when everything matched. Mismatches go to
// standard error, where the parent's failure message shows them.
#ifndef VEXMKS_TESTS_STARTUP_FIXTURE_H
#define VEXMKS_TESTS_STARTUP_FIXTURE_H

#include <string>

#include "support/testsupport.h"

namespace vexmks {
namespace test {

// The files of one installation; an empty text leaves the file out.
struct InstallFiles {
    std::string env;        // ROOT/share/pcb/text/env (the moxenv file)
    std::string fileops;    // ROOT/share/pcb/text/fileops.txt
    std::string units;      // ROOT/share/pcb/text/UNITS
};

// An environment file that points ZRSPATH and UNITSPATH at the
// installation's text folder, and a catalogue with ENVPROG, UNITS and TEMP.
std::string standardEnv();
std::string standardFileops();

// The work of one child process. The folder lives until the process exits.
class Child {
public:
    Child();
    // The fixture folder, with '/' separators; file() below it.
    const std::string &dir() const;
    std::string file(const std::string &relative) const;
    std::string write(const std::string &relative, const std::string &content) const;
    // The absolute form the library gives dir()/relative.
    std::string full(const std::string &relative) const;

    // Builds an installation at dir()/inst: the programs, the marker, and
    // the files given. Sets PATH to its bin folder and HOME to dir()/home,
    // and removes every variable the start-up would otherwise pick up.
    // Returns the root as the library derives it.
    std::string install(const InstallFiles &files);
    // The process environment of an installation found through binFolder:
    // PATH is binFolder alone, HOME is dir()/home (created), and the
    // variables the start-up would otherwise pick up are removed.
    void isolate(const std::string &binFolder);

    void expectEq(const std::string &what, const std::string &actual, const std::string &expected);
    void expectTrue(const std::string &what, bool condition);
    // Ends the process: status 0 when every expectation held, else 1 after
    // writing the mismatches to standard error.
    [[noreturn]] void finish();

private:
    std::string failures_;
};

// A variable's value as one text, "<undefined>" when it is not set.
std::string var(const char *name);

}  // namespace test
}  // namespace vexmks

#endif
