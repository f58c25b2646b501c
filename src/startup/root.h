// root.h - finding the installation this library belongs to: the program on
// the search path with the marker program beside or above it, the root,
// type, tools and share directories derived from it, and the hand-over to
// the platform library.
//
// The installation layout searched for:
//   ROOT/tools/<type>/bin/sys_root.exe   the marker program (type "pcb")
//   ROOT/share/<type>                    the shared files
// The search only reads the process environment (PATH, morvane_install_dir,
// moxenv, DBG_KELROOT): the variable store does not exist yet.
#ifndef VEXMKS_STARTUP_ROOT_H
#define VEXMKS_STARTUP_ROOT_H

#include <cstddef>

namespace vexmks {

// Bytes of the result buffer of kelSearchPath (candidates of at most 1023
// characters; longer PATH entries are skipped).
constexpr std::size_t kKelPathSize = 1024;
// The upward marker check works in this many bytes and appends at most 21
// (the NUL included), so program paths of up to kKelAboveMaxPath characters
// are checked; a longer one is refused (the check says "no marker").
constexpr std::size_t kKelAboveSize = 512;
constexpr std::size_t kKelAboveMaxPath = 490;

// Runs the discovery once: searches PATH for pcb (then for sys_root.exe),
// falls back to the installation variables and finally to the current
// directory, and fills the seven values from what it settled on. Does
// nothing once kelProg is set. programName is not used: the program searched
// for is always pcb. Returns 0.
int kelFindRoot(const char *programName);

// Searches PATH (split at the platform's list separator) for name, with
// ".exe" added when it has no extension. The first candidate that is
// executable and has the marker above it (kelRootAbove) goes into result
// (kKelPathSize bytes): returns 1. Without one, builds
// <root>/tools/pcb/bin/sys_root.exe from morvane_install_dir, or from an
// existing moxenv file (<root>/share/pcb/text/env), untested: returns 1. With
// neither, result holds the current directory: returns 0.
// PATH missing or empty ends the process with status 2 and
// "Unable to get the PATH environment variable.".
int kelSearchPath(char *result, const char *name);

// True when "sys_root.exe" or "pcb/bin/sys_root.exe" is executable in the
// program's directory or in one of its ancestors. A null path, or one longer
// than kKelAboveMaxPath characters, gives false.
bool kelRootAbove(const char *programPath);

// Fills the seven values from a program path: kelProg, kelPlat (a copy of
// the platform library's name), kelType, kelRoot, kelTools, kelShare,
// kelRShare. A path longer than kKelPathSize - 1 characters is cut there.
void kelSetRoot(const char *programPath);

// Once per process: kelFindRoot with the first word of the vector (or null),
// then the platform library's kelInit with {kelProg, null}, then the debug
// print when DBG_KELROOT is in the process environment (any value).
void kelStartPlatform(int *argc, char **argv);

// Writes the seven values to standard output, one "label = value" line each.
void kelPrintRoot();

// The seven values ("" until discovery).
const char *kelProg();
const char *kelPlatName();   // the platform library's kelPlat text
const char *kelType();
const char *kelRoot();
const char *kelTools();
const char *kelShare();
const char *kelRShare();

// A path below kelShare, kelTools or kelRoot: a null relative path counts as
// empty (giving the base itself, no trailing '/'); a relative path that
// begins with '/' is returned unchanged; otherwise base joined with it. Each
// function owns one result buffer, grown as needed and overwritten by its
// next call. Null when the buffer cannot be grown.
const char *kelSharePath(const char *relative);
const char *kelToolsPath(const char *relative);
const char *kelRootPath(const char *relative);

namespace root {
// Replaces the platform library's two functions (null: the real ones), so
// tests can see how they are called.
using KelPlatFn = const char *(*)();
using KelInitFn = int (*)(int *, char **);
void setPlatformLibraryForTests(KelPlatFn plat, KelInitFn init);
// Forgets the discovery: the seven values, the once-only guards, the result
// buffers and any replaced platform functions.
void resetForTests();
}  // namespace root

}  // namespace vexmks

#endif
