// Shared helpers for the tests.
#include "support/testsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace vexmks {
namespace test {

namespace {
std::string slashes(std::string p) {
    for (char &c : p) if (c == '\\') c = '/';
    return p;
}

// Errors go into ec instead of being thrown, since this runs from a destructor and from an exit
// handler. A failed walk only ends the permission pass; the removal is still tried.
void removeFolder(const std::string &path) {
    std::error_code ec;
    // Restore write permission so that read-only fixtures can be removed.
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// The folders of the TempDirs alive in this process. A death test's child
// ends inside its statement, before the fixture's destructor runs; when it
// ends through exit, this removes its folders all the same.
std::vector<std::string> &liveFolders() {
    // The list is allocated once and never deleted, so it is still valid when the exit handler
    // reads it. The handler is registered on first use, before any folder is recorded.
    static std::vector<std::string> *folders = [] {
        std::atexit([] {
            for (const std::string &path : liveFolders()) removeFolder(path);
            liveFolders().clear();
        });
        return new std::vector<std::string>;
    }();
    return *folders;
}
}  // namespace

TempDir::TempDir() {
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    for (int tries = 0; tries < 100; ++tries) {
        char name[64];
        std::snprintf(name, sizeof name, "vexmks-test-%08x", static_cast<unsigned>(rd()));
        fs::path candidate = base / name;
        std::error_code ec;
        // create_directory gives false for a name that already exists, so a folder is only taken
        // when this call made it; otherwise another random name is tried, up to 100 times.
        if (fs::create_directory(candidate, ec)) {
            path_ = slashes(candidate.string());
            liveFolders().push_back(path_);
            return;
        }
    }
    ADD_FAILURE() << "cannot create a temporary folder below " << base.string();
}

TempDir::~TempDir() {
    // An empty path means the constructor found no folder, so there is nothing to remove.
    if (path_.empty()) return;
    removeFolder(path_);
    std::vector<std::string> &folders = liveFolders();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (*it == path_) {
            // Taking the entry out keeps the exit handler from removing this path a second time.
            folders.erase(it);
            break;
        }
    }
}

std::FILE *scratchStream() {
    static TempDir *folder = new TempDir;   // a live folder: removed at exit
    static unsigned next = 0;
    // The counter gives each stream its own file, scratch-0, then scratch-1, so streams open
    // together never share one.
    return std::fopen(folder->file("scratch-" + std::to_string(next++)).c_str(), "w+b");
}

std::FILE *scratchStreamHolding(const std::string &text) {
    std::FILE *f = scratchStream();
    if (!f) {
        ADD_FAILURE() << "no scratch stream";
        return nullptr;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    // Repositioning is required between writing and reading on an update stream, and it also puts
    // the reader at the first byte.
    std::rewind(f);
    return f;
}

std::string TempDir::file(const std::string &relative) const {
    return path_ + "/" + relative;
}

std::string TempDir::write(const std::string &relative, const std::string &content) const {
    std::string full = file(relative);
    writeFile(full, content);
    return full;
}

void writeFile(const std::string &path, const std::string &content) {
    fs::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    // Binary mode keeps line feeds as given on Windows. An error from creating the parent folders
    // is not checked above, because the open then fails and is reported below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void makeDirs(const std::string &path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

void makeExecutable(const std::string &path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}

CaptureStreams::CaptureStreams() {
    // Text still buffered from before would otherwise be flushed into the capture and look like
    // output of the code under test.
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

CaptureStreams::~CaptureStreams() {
    finish();
}

// Both streams stop together on the first call from out(), err() or the destructor. done_ guards
// the rest, because googletest's captured text can be fetched only once per capture. Anything
// printed after that first call goes to the real streams.
void CaptureStreams::finish() {
    if (done_) return;
    done_ = true;
    std::fflush(stdout);
    std::fflush(stderr);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
}

std::string CaptureStreams::out() {
    finish();
    return out_;
}

std::string CaptureStreams::err() {
    finish();
    return err_;
}

void setEnv(const char *name, const char *value) {
#if defined(_WIN32)
    // An empty value removes the variable here, so on Windows setting "" and passing null have the
    // same effect, while the POSIX branch keeps an empty variable.
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

EnvGuard::~EnvGuard() {
    // Undoing in reverse order matters when one name is set twice. With A at 1, set to 2 and then
    // 3, the saved values are 1 and 2; going backwards restores 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        setEnv(it->name.c_str(), it->had ? it->value.c_str() : nullptr);
}

void EnvGuard::set(const char *name, const char *value) {
    const char *old = std::getenv(name);
    // The old value is copied before setEnv runs, since changing the environment may invalidate
    // the pointer from getenv. The flag tells a variable that was unset from one that was empty.
    saved_.push_back({name, old ? old : "", old != nullptr});
    setEnv(name, value);
}

std::string sourceDir() {
    return VEXMKS_TEST_SOURCE_DIR;
}

std::string binDir() {
    return VEXMKS_TEST_BIN_DIR;
}

std::string sharedLibraryPath() {
    return binDir() + "/" + VEXMKS_SHARED_LIB;
}

}  // namespace test
}  // namespace vexmks
