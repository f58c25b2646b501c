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

// Searches PATH (entries as kelNextPathEntry splits them at the platform's
// list separator) for name, with ".exe" added when it has no extension. A
// relative entry is made absolute against the current directory. The first
// candidate that is executable and has the marker above it (kelRootAbove)
// goes into result (kKelPathSize bytes): returns 1. Without one, builds
// <root>/tools/pcb/bin/sys_root.exe from morvane_install_dir, or from an
// existing moxenv file (<root>/share/pcb/text/env), untested: returns 1. With
// neither, result holds the current directory: returns 0.
// PATH missing or empty ends the process with status 2 and
// "Unable to get the PATH environment variable.".
int kelSearchPath(char *result, const char *name);

// Whether an installation lies above programPath: its folder and every
// ancestor are tried for the marker, beside and as pcb/bin below. False for
// null and for paths longer than kKelAboveMaxPath.
bool kelRootAbove(const char *programPath);

// Copies the list entry that starts at list into out (size bytes) and
// returns where the next one starts, or null after the last. With quoted
// (Windows PATH rules) every '"' is dropped and a separator between two of
// them belongs to the entry. *fits is false when the entry was cut to fit.
const char *kelNextPathEntry(const char *list, char separator, bool quoted, char *out,
                             std::size_t size, bool *fits);

// Fills the seven values from a program path: kelProg, kelPlat (a copy of
// the platform library's name), kelType, kelRoot, kelTools, kelShare,
// kelRShare. A path longer than kKelPathSize - 1 characters is cut there.
void kelSetRoot(const char *programPath);

// Runs once: discovery, then kelInit of the platform library with kelProg as
// the only argument, then kelPrintRoot if DBG_KELROOT exists (even empty).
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

// relative placed under kelShare, kelTools or kelRoot ("" or null: the base
// itself; a text starting with '/' comes back as it is). The result lives in
// the function's own buffer until its next call; null when memory for that
// buffer runs out.
const char *kelSharePath(const char *relative);
const char *kelToolsPath(const char *relative);
const char *kelRootPath(const char *relative);

// Replaces the platform library's two functions (null: the real ones), so
// tests can see how they are called.
using KelPlatFn = const char *(*)();
using KelInitFn = int (*)(int *, char **);
void kelSetPlatformLibraryForTests(KelPlatFn plat, KelInitFn init);
// Forgets the discovery: the seven values, the once-only guards, the result
// buffers and any replaced platform functions.
void kelRootResetForTests();

}  // namespace vexmks

#endif
