// Fixture installations and the child-process harness of the start-up tests.
#include "fixture.h"
#include "support/startup_variables.h"

#include <cstdio>
#include <cstdlib>

#include "env/store.h"
#include "path/path.h"

namespace vexmks {
namespace test {

namespace {

// The child's folder: removed by an at-exit handler, which runs also when
// the library ends the process through its exit sequence.
TempDir *childDir = nullptr;

void removeChildDir() {
    delete childDir;
    childDir = nullptr;
}

}  // namespace

// The text ends with a newline, so a test can append lines of its own, such as "set KEEPME
// fromenv\n".
std::string standardEnv() {
    return "# installation environment of a test installation\n"
           "set ZRSPATH $morvane_install_dir/text\n"
           "set UNITSPATH $morvane_install_dir/text\n"
           "source -q $morvane_site/env\n";
}

std::string standardFileops() {
    return "ENVPROG:NOEXP:\n"
           "UNITS:NAME=UNITS:PATH=UNITSPATH:NOEXP:\n"
           "TEMP:NOEXP:\n";
}

// The folder hangs on a file-level pointer, so a second Child in the same process shares it and
// the exit handler is registered only once.
Child::Child() {
    if (!childDir) {
        childDir = new TempDir;
        std::atexit(removeChildDir);
    }
}

const std::string &Child::dir() const {
    return childDir->path();
}

std::string Child::file(const std::string &relative) const {
    return childDir->file(relative);
}

std::string Child::write(const std::string &relative, const std::string &content) const {
    return childDir->write(relative, content);
}

std::string Child::full(const std::string &relative) const {
    char out[kPathMax];
    return pathFull(out, file(relative).c_str());
}

std::string Child::install(const InstallFiles &files) {
    for (const char *name : {"tools/pcb/bin/pcb.exe", "tools/pcb/bin/sys_root.exe"}) {
        std::string path = write(std::string("inst/") + name, "#!/bin/sh\nexit 0\n");
        makeExecutable(path);
    }
    // An empty text writes nothing, so a test can leave a file out but cannot ask for an empty
    // one.
    if (!files.env.empty()) write("inst/share/pcb/text/env", files.env);
    if (!files.fileops.empty()) write("inst/share/pcb/text/fileops.txt", files.fileops);
    if (!files.units.empty()) write("inst/share/pcb/text/UNITS", files.units);
    isolate(file("inst/tools/pcb/bin"));
    return full("inst");
}

void Child::isolate(const std::string &binFolder) {
    makeDirs(file("home"));
    // A test that wants one of these variables sets it after install() or isolate(), since an
    // earlier value is removed here.
    for (const char *name : test::kStartupVariables) setEnv(name, nullptr);
    setEnv("PATH", binFolder.c_str());
    setEnv("HOME", file("home").c_str());
}

// A mismatch is only recorded and the test runs on, so one run can report several; they are lost
// unless finish() is called.
void Child::expectEq(const std::string &what, const std::string &actual, const std::string &expected) {
    if (actual != expected) failures_ += what + ": got '" + actual + "', expected '" + expected + "'\n";
}

void Child::expectTrue(const std::string &what, bool condition) {
    if (!condition) failures_ += what + ": not true\n";
}

// Leaves through std::exit so that the at-exit handler removes the folder; locals of the caller,
// the Child included, are not destroyed.
void Child::finish() {
    std::fflush(stdout);
    if (!failures_.empty()) {
        std::fputs(failures_.c_str(), stderr);
        std::fflush(stderr);
        std::exit(1);
    }
    std::exit(0);
}

// The marker keeps an unset variable apart from one set to an empty text, and avoids building a
// std::string from null.
std::string var(const char *name) {
    const char *value = envGetVar(name);
    return value ? value : "<undefined>";
}

}  // namespace test
}  // namespace vexmks
