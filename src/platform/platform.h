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
// The icon of a message box, chosen from the whole level word: exactly 1 is an
// error, 2 or 3 a warning, anything else (flag bits included, so 0x42 and
// 0x82 too) information.
enum class BoxIcon { Error, Warning, Information };
inline BoxIcon messageBoxIcon(int level) {
    if (level == 1) return BoxIcon::Error;
    if (level == 2 || level == 3) return BoxIcon::Warning;
    return BoxIcon::Information;
}
// Shows a task-modal message box with no owner (Windows) or its stand-in
// (POSIX: the caption and text go to syslog). A capture hook replaces the
// real box in tests.
using MessageBoxHook = void (*)(const char *caption, const char *text, int level, BoxIcon icon);
void showMessageBox(const char *caption, const char *text, int level);
void setMessageBoxHook(MessageBoxHook hook);   // null restores the real box
// Whether the standard streams have a descriptor; false in a process
// without a console (or with the stream closed).
bool stderrHasDescriptor();
bool stdoutHasDescriptor();
// Tests pretend a stream is attached (1) or detached (0); -1 asks the system.
void setStreamsAttachedForTests(int stderrAttached, int stdoutAttached);

// ---- process environment ------------------------------------------------------
// Sets (value non-null) or removes (value null) a process environment variable.
bool setProcessEnv(const char *name, const char *value);
// The list separator of PATH: ':' on POSIX, ';' on Windows.
char pathListSeparator();

// ---- files and directories (paths, tests, listing) ----------------------------------------------------
// True where paths follow Windows rules: network paths (\\host\share) are
// queried by their attributes, names compare ignoring case, and full paths
// come from the system.
#if defined(_WIN32)
constexpr bool kWindowsPaths = true;
#else
constexpr bool kWindowsPaths = false;
#endif
// Access test with the classic modes: 0 exists, 2 write, 4 read. True when
// the access is allowed.
bool fileAccess(const char *path, int mode);
// File status. The mode comes in the classic bit layout on both systems: type
// bits (mode & 0xF000) 0x8000 regular file, 0x4000 directory; 0x40 the
// owner-execute bit. False when the path cannot be queried.
bool fileMode(const char *path, unsigned *mode);
// The attribute bits of a path (Windows GetFileAttributesExA: 0x10 directory,
// 0x1 read-only). False when the query fails; always false on POSIX, which
// has no such attributes.
bool fileAttributes(const char *path, unsigned long *attributes);
// The process's current directory into out (size bytes, system separators).
// False when it cannot be read or does not fit.
bool currentDirectory(char *out, std::size_t size);
bool changeDirectory(const char *path);
// The system's full path of path into out (Windows GetFullPathNameA). False
// when it fails or does not fit; always false on POSIX, where the caller
// works the full path out as text.
bool fullPath(const char *path, char *out, std::size_t size);
// Creates one directory level. False when it cannot be created.
bool makeDirectory(const char *path);
// Lists a directory and calls onEntry with each entry name, in the system's
// order. On Windows directory + pattern is enumerated (FindFirstFileA), so
// the system's wildcard filter applies; on POSIX every entry of directory is
// listed ("." and ".." included) and pattern is not used. directory is empty
// or ends in a separator. False when the listing cannot start.
using DirEntryFn = void (*)(const char *name, void *context);
bool listDirectory(const char *directory, const char *pattern, DirEntryFn onEntry, void *context);


// ---- file I/O: open, write, flush, sync, replace -----------------------------

// ---- mapped files -------------------------------------------------------------

// ---- temporary files ----------------------------------------------------------
// The system's temporary directory into out (size bytes): Windows
// GetTempPathA; POSIX TMPDIR, else "/tmp/". False when it is empty or does
// not fit.
bool systemTempPath(char *out, std::size_t size);
// The letter of the current drive, or '\0' where there are no drives.
char currentDrive();


// ---- stack trace and exit -----------------------------------------------------
// Captures the call stack of the calling thread and hands one formatted text
// per frame, innermost first, to line (the seam's own frames left out). A
// frame without symbols is shown by its address. Returns the frame count.
using StackLineFn = void (*)(const char *text, void *context);
int stackTrace(StackLineFn line, void *context);

}  // namespace plat
}  // namespace vexmks

#endif
