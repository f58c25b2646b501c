// POSIX implementation of the platform seam.
#include "platform/platform.h"

#if !defined(_WIN32)

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace vexmks {
namespace plat {

// ---- processes, dynamic libraries -----------------------------------------------
void *libraryOpen(const char *fileName) {
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void *librarySymbol(void *library, const char *name) {
    return dlsym(library, name);
}

const char *libraryError() {
    const char *text = dlerror();
    return text ? text : "";
}

long processId() {
    return static_cast<long>(getpid());
}

const char *executablePath() {
    static char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
}

// ---- messages and the console -------------------------------------------------
namespace {
struct ConsoleState {
    MessageBoxHook boxHook = nullptr;
    int stderrOverride = -1;   // -1: ask the system
    int stdoutOverride = -1;
} console;

bool descriptorOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}
}  // namespace

void setMessageBoxHook(MessageBoxHook hook) {
    console.boxHook = hook;
}

void showMessageBox(const char *caption, const char *text, int level) {
    if (!caption) caption = "";
    if (!text) text = "";
    BoxIcon icon = messageBoxIcon(level);
    if (console.boxHook) {
        console.boxHook(caption, text, level, icon);
        return;
    }
    // There are no message boxes here: the system log stands in for them,
    // with the priority that matches the icon a box would show.
    int priority = icon == BoxIcon::Error     ? LOG_ERR
                   : icon == BoxIcon::Warning ? LOG_WARNING
                                              : LOG_INFO;
    syslog(LOG_USER | priority, "%s: %s", caption, text);
}

bool stderrHasDescriptor() {
    if (console.stderrOverride >= 0) return console.stderrOverride != 0;
    return descriptorOpen(STDERR_FILENO);
}

bool stdoutHasDescriptor() {
    if (console.stdoutOverride >= 0) return console.stdoutOverride != 0;
    return descriptorOpen(STDOUT_FILENO);
}

void setStreamsAttachedForTests(int stderrAttached, int stdoutAttached) {
    console.stderrOverride = stderrAttached;
    console.stdoutOverride = stdoutAttached;
}

// ---- process environment ------------------------------------------------------
bool setProcessEnv(const char *name, const char *value) {
    if (!name || !*name) return false;
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

char pathListSeparator() {
    return ':';
}

// ---- files and directories (paths, tests, listing) ----------------------------------------------------
bool fileAccess(const char *path, int mode) {
    if (!path) return false;
    int how = mode == 0 ? F_OK : ((mode & 2) ? W_OK : 0) | ((mode & 4) ? R_OK : 0);
    return access(path, how) == 0;
}

bool fileMode(const char *path, unsigned *mode) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    // Linux keeps the classic layout (S_IFDIR 0040000, S_IFREG 0100000,
    // S_IXUSR 0100), but spell the translation out rather than rely on it.
    unsigned out = static_cast<unsigned>(st.st_mode) & 07777u;
    if (S_ISREG(st.st_mode)) out |= 0x8000u;
    else if (S_ISDIR(st.st_mode)) out |= 0x4000u;
    else if (S_ISCHR(st.st_mode)) out |= 0x2000u;
    else if (S_ISBLK(st.st_mode)) out |= 0x6000u;
    else if (S_ISFIFO(st.st_mode)) out |= 0x1000u;
    else if (S_ISSOCK(st.st_mode)) out |= 0xC000u;
    if (mode) *mode = out;
    return true;
}

bool fileAttributes(const char *, unsigned long *) {
    return false;
}

bool currentDirectory(char *out, std::size_t size) {
    if (!out || size == 0) return false;
    if (getcwd(out, size) == nullptr) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool changeDirectory(const char *path) {
    return path && chdir(path) == 0;
}

bool fullPath(const char *, char *, std::size_t) {
    return false;
}

bool makeDirectory(const char *path) {
    return path && mkdir(path, 0777) == 0;
}

bool listDirectory(const char *directory, const char *, DirEntryFn onEntry, void *context) {
    DIR *dir = opendir(directory && *directory ? directory : ".");
    if (!dir) return false;
    while (struct dirent *entry = readdir(dir)) {
        if (onEntry) onEntry(entry->d_name, context);
    }
    closedir(dir);
    return true;
}


// ---- file I/O: open, write, flush, sync, replace -----------------------------

// ---- mapped files -------------------------------------------------------------

// ---- temporary files ----------------------------------------------------------
bool systemTempPath(char *out, std::size_t size) {
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp/";
    std::size_t n = std::strlen(dir);
    if (!out || n >= size) return false;
    std::memcpy(out, dir, n + 1);
    return true;
}

char currentDrive() {
    return '\0';
}


// ---- stack trace and exit -----------------------------------------------------
namespace {
// backtrace_symbols gives "object(mangled+0x1f) [0x7f..]"; the mangled name
// is replaced by its demangled form when there is one.
void formatFrame(char *out, std::size_t size, int index, void *address, const char *symbolText) {
    unsigned long value = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address));
    int width = static_cast<int>(sizeof(void *) * 2);
    const char *open = symbolText ? std::strchr(symbolText, '(') : nullptr;
    const char *plus = open ? std::strpbrk(open + 1, "+)") : nullptr;
    if (open && plus && plus > open + 1) {
        std::string mangled(open + 1, plus);
        int status = 0;
        char *plain = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        std::string object(symbolText, open);
        const char *close = std::strchr(plus, ')');
        std::string offset = (*plus == '+' && close) ? std::string(plus, close) : std::string();
        std::snprintf(out, size, "#%d 0x%0*lx %s%s in %s", index, width, value,
                      status == 0 && plain ? plain : mangled.c_str(), offset.c_str(),
                      object.c_str());
        std::free(plain);
        return;
    }
    std::snprintf(out, size, "#%d 0x%0*lx %s", index, width, value,
                  symbolText ? symbolText : "");
}
}  // namespace

int stackTrace(StackLineFn line, void *context) {
    enum { maxFrames = 64 };
    void *frames[maxFrames];
    int n = backtrace(frames, maxFrames);
    char **symbols = n > 0 ? backtrace_symbols(frames, n) : nullptr;
    char text[1024];
    int shown = 0;
    for (int i = 1; i < n; ++i) {   // frame 0 is this function
        formatFrame(text, sizeof text, shown, frames[i], symbols ? symbols[i] : nullptr);
        if (line) line(text, context);
        ++shown;
    }
    std::free(symbols);
    return shown;
}

}  // namespace plat
}  // namespace vexmks

#endif  // !_WIN32
