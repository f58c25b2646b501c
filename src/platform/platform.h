// platform.h - every operating-system service the library uses.
//
// The rest of the library never includes an OS header: it asks this seam for
// whole tasks (map a file, list a directory, show a message box, replace a
// file). posix.cpp and win32.cpp implement it; CMake builds one of them.
// faults.cpp holds the fault points that tests arm to make calls fail; they
// are inert unless a test arms them.
#ifndef VEXMKS_PLATFORM_H
#define VEXMKS_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace vexmks {
namespace plat {

// ---- fault injection (shared by both implementations) -----------------------
// Each fault point counts its calls. A test arms a point to fail the n-th call
// from now (n = 1 is the next call), once or from then on, and disarms all
// points with faultReset. Nothing in the library arms them.
enum class Fault {
    Alloc,     // every heap allocation of the library
    Open,      // opening or creating a file
    Write,     // writing to a file
    Flush,     // flushing a stream's buffer
    Fsync,     // forcing a file's data to disk
    Close,     // closing a file
    Rename,    // replacing or renaming a file
    Remove,    // removing a file
    Map,       // mapping a file into memory
    Count
};
void faultArm(Fault point, long nth, bool fromThenOn = false);
void faultReset();
long faultCalls(Fault point);        // calls seen since the last faultReset
bool faultHit(Fault point);          // called by the seam: true = fail this call
// Allocation only: every request above this many bytes fails (0 = off).
void faultFailAllocAbove(std::size_t bytes);
bool faultAllocTooBig(std::size_t bytes);

// ---- heap (fault-injectable) --------------------------------------------------
void *heapAlloc(std::size_t bytes);
void *heapCalloc(std::size_t count, std::size_t bytes);
void *heapRealloc(void *block, std::size_t bytes);
void heapFree(void *block);
char *heapStrdup(const char *text);   // null text or failure: null

// ---- processes, dynamic libraries -----------------------------------------------
// Opens a shared library by file name; null when it cannot be loaded.
void *libraryOpen(const char *fileName);
void *librarySymbol(void *library, const char *name);
const char *libraryError();          // text of the last libraryOpen/Symbol failure
long processId();
// The full path of the running program, or "" when it cannot be found.
const char *executablePath();

// ---- messages and the console -------------------------------------------------
// Shows a message box (Windows) or its stand-in (POSIX: syslog). level is the
// whole level word; the icon is chosen from it. A capture hook replaces the
// real box in tests.
using MessageBoxHook = void (*)(const char *caption, const char *text, int level);
void showMessageBox(const char *caption, const char *text, int level);
void setMessageBoxHook(MessageBoxHook hook);   // null restores the real box
bool stderrHasDescriptor();                   // false in a process without a console

// ---- process environment ------------------------------------------------------
// Sets (value non-null) or removes (value null) a process environment variable.
bool setProcessEnv(const char *name, const char *value);
// The list separator of PATH: ':' on POSIX, ';' on Windows.
char pathListSeparator();

// ---- files and directories (paths, tests, listing) ----------------------------------------------------

// ---- file I/O: open, write, flush, sync, replace -----------------------------

// ---- mapped files -------------------------------------------------------------

// ---- temporary files ----------------------------------------------------------

// ---- stack trace and exit -----------------------------------------------------

}  // namespace plat
}  // namespace vexmks

#endif
