// startup.h - bringing up the installation's environment once per process:
// the installation root, the memory reserve, the variable store with the
// process environment and the installation variables, the one environment
// file that starts the chain, the derived search lists, the edition, and the
// file-type catalogue.
#ifndef VEXMKS_STARTUP_STARTUP_H
#define VEXMKS_STARTUP_STARTUP_H

namespace vexmks {

// Limits of envImportEnvironment: names of at most kImportNameMax
// characters (longer entries are skipped: a cut name would be another
// variable), the first kImportValueMax characters of a value, and at most
// kImportMaxWords words of a ';' list (text after the last one is dropped).
constexpr int kImportNameMax = 255;
constexpr int kImportValueMax = 1023;
constexpr int kImportMaxWords = 32;

// The start-up of the library: envStartup with the one-word vector
// {"sys_root", null}, then the file-type catalogue. Runs once per process;
// always returns 1, also when envStartup gave up for want of memory. Ends
// the process when no environment file can be read (status 1) or there is
// no PATH (status 2).
unsigned char initForMks();

// The environment start-up, in order: the "C" numeric locale, the
// installation root and platform library, the program name from argv[0],
// the 65536-byte memory reserve, the variable store, the process
// environment, the installation variables, the environment file (the local
// "env" if readable, else moxenv), the search lists, the edition, the
// regression flag and the script mode. Returns 0 when it ran (or had run
// already); -4 when the reserve, the variable store or the installation
// file's path cannot be had for want of memory (reported at level 3). A
// variable that cannot be stored is reported by name and the start-up goes
// on. Does not return when no environment file can be read (status 1 after
// the level-4 message).
int envStartup(int *argc, char **argv);

// Copies a null-terminated array of NAME=value texts into the variable
// store (limits above): TERMCAP and entries without a name are skipped; a
// value without ';' is one text ("0" becomes the empty text); a value with
// ';' is a list of its pieces, empty pieces included. A null block does
// nothing.
void envImportEnvironment(char **block);

// The product edition chosen by the start-up, 0 to 4 (0 before it ran).
int envEdition();

// Puts the started flag, the run counter and the edition back as at load.
// The modules the start-up drives are reset by their own test resets.
void envStartupResetForTests();

}  // namespace vexmks

#endif
