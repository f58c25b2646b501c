// POSIX implementation of the platform seam.
#include "platform/platform.h"

#if !defined(_WIN32)

#include <dlfcn.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
MessageBoxHook boxHook = nullptr;
}

void setMessageBoxHook(MessageBoxHook hook) {
    boxHook = hook;
}

void showMessageBox(const char *caption, const char *text, int level) {
    if (boxHook) {
        boxHook(caption, text, level);
        return;
    }
    // No message boxes here: the text goes to the system log instead.
    int priority = LOG_INFO;
    switch (level & 0x0f) {
        case 1: case 3: case 4: priority = LOG_ERR; break;
        case 2: priority = LOG_WARNING; break;
        case 5: priority = LOG_DEBUG; break;
        default: break;
    }
    syslog(LOG_USER | priority, "%s: %s", caption ? caption : "", text ? text : "");
}

bool stderrHasDescriptor() {
    return fcntl(STDERR_FILENO, F_GETFD) != -1;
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

// ---- file I/O: open, write, flush, sync, replace -----------------------------

// ---- mapped files -------------------------------------------------------------

// ---- temporary files ----------------------------------------------------------

// ---- stack trace and exit -----------------------------------------------------

}  // namespace plat
}  // namespace vexmks

#endif  // !_WIN32
