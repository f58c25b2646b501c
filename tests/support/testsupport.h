// testsupport.h - shared helpers for the tests: temporary folders, files,
// captured streams, process environment, and the paths of the build.
#ifndef VEXMKS_TESTS_SUPPORT_H
#define VEXMKS_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vexmks {
namespace test {

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes away. path() uses '/' separators.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + relative
    std::string file(const std::string &relative) const;
    // Writes a file below the folder (creating folders on the way) and
    // returns its full path.
    std::string write(const std::string &relative, const std::string &content) const;

private:
    std::string path_;
};

void writeFile(const std::string &path, const std::string &content);
std::string readFile(const std::string &path);          // "" when missing
bool fileExists(const std::string &path);
void makeDirs(const std::string &path);
void makeExecutable(const std::string &path);

// A new empty stream for reading and writing, in a folder of the test
// process's own that goes when the process ends; null when it cannot be
// made. In place of std::tmpfile(), which on Windows makes its file in the
// root of the drive (often not writable) under names that other processes
// running at the same time may take too.
std::FILE *scratchStream();

// scratchStream holding text, read from its start; null (after a failure
// is added) when it cannot be made.
std::FILE *scratchStreamHolding(const std::string &text);

// Captures what reaches standard output and standard error (through their
// descriptors, so C streams and direct writes alike) while the object lives.
class CaptureStreams {
public:
    CaptureStreams();
    ~CaptureStreams();
    // Stops capturing (once) and returns what was seen.
    std::string out();
    std::string err();

private:
    void finish();
    bool done_ = false;
    std::string out_, err_;
};

// Sets or (value null) removes a process environment variable.
void setEnv(const char *name, const char *value);

// Sets process environment variables for one test and puts the old values
// back when it goes away.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    ~EnvGuard();
    void set(const char *name, const char *value);

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

// The path of the source tree and of the build's programs, as the test
// program sees them (under Wine, in the form Z:/...).
std::string sourceDir();
std::string binDir();
std::string sharedLibraryPath();   // the built libVexMks.so / VexMks.dll

// True when the tests run as a Windows program (under Wine on this machine).
constexpr bool onWindows() {
#if defined(_WIN32)
    return true;
#else
    return false;
#endif
}

}  // namespace test
}  // namespace vexmks

#endif
