// path.h - working with path texts: their pieces, tests on the files they
// name, the current and home folders, and the program's own name.
//
// A path is an 8-bit text. Either slash separates on the way in; what is
// built here uses '/'. "C:" in front is read as a drive on every system.
// Output buffers are kPathMax bytes (kStatPathMax for pathForStat) unless
// a function takes a size; a longer result is cut, never overrun.
#ifndef VEXMKS_PATH_PATH_H
#define VEXMKS_PATH_PATH_H

#include <cstddef>

namespace vexmks {

constexpr std::size_t kPathMax = 1024;       // bytes of a path buffer
constexpr std::size_t kStatPathMax = 516;    // bytes of a pathForStat buffer

// ---- separators --------------------------------------------------------------
// '\' if the text holds a backslash anywhere, else '/' if it holds a slash,
// else '\0'. A null text gives '\0'.
char pathSeparatorStyle(const char *text);
// Replaces every '/' and '\' of the text, in place, by separator.
void pathSetSeparators(char *text, char separator);
// pathSetSeparators(text, '/').
void pathToSlashes(char *text);
// The last separator of text ('/', '\', and ':' too with withColon), or
// null.
char *pathLastSeparator(char *text, int withColon);
const char *pathLastSeparator(const char *text, int withColon);
// Drops trailing separators in place, but never a root: "a//" is "a", while
// "/" and "C:/" stay.
void pathStripTrailingSlashes(char *text);

// ---- splitting and building ------------------------------------------------------
// Splits a path into its directory (no trailing separator), base (file name
// without extension), name (file name with extension) and extension (without
// the dot). Every output is optional (null = not wanted) and, when given, must
// hold kPathMax bytes; all given outputs are set to "" first. A drive-relative
// path ("C:file") gets the directory "C:." plus the home directory's
// separator style.
void pathSplit(const char *path, char *directoryOut, char *baseOut, char *nameOut,
               char *extensionOut);
// Builds directory + "/" (unless it ends in '/', '\' or ':') + name + "." +
// extension (when not empty) into out with '/' separators. Null or empty
// parts are left out. Returns out.
char *pathMake(char *out, const char *directory, const char *name, const char *extension,
               std::size_t outSize = kPathMax);
// Joins a directory (never empty) and a name; a drive prefix of the name
// ("D:name") is dropped. '/' separators, no trailing separator. Returns out.
char *pathJoin(char *out, const char *directory, const char *name,
               std::size_t outSize = kPathMax);
// Cuts the last component off path in place and returns path; null when
// there is nothing to cut at. Examples: "/a/b/" -> "/a", "C:/a" -> "C:",
// "/a" -> "", "/" and "C:/" unchanged, "a/" -> "a" (null).
char *pathCutLast(char *path);

// ---- file tests (none changes anything) --------------------------------------
int pathExists(const char *path);        // 1 when the path exists, else 0
int pathIsReadable(const char *path);    // 1 when it can be read, else 0
// Whether a write may go ahead (one of the PATH_WRITE_ answers).
constexpr int PATH_WRITE_REFUSED = 0;   // something is there and may not be written
constexpr int PATH_WRITE_NEW = 1;       // nothing is there yet: it may be created, as far as this test can tell
constexpr int PATH_WRITE_ALLOWED = 2;   // it is there and may be written
int pathWriteState(const char *path);
int pathIsRegularFile(const char *path); // 1 for a regular file, else 0
// 0 when the path cannot be queried, else the owner-execute bit (nonzero
// when set).
int pathIsExecutable(const char *path);
int pathIsDirectory(const char *path);   // 1 for a directory, else 0
// What a directory query finds (one of the PATH_DIR_ answers).
constexpr int PATH_DIR_UNKNOWN = -1;    // the path cannot be queried (missing, or too long)
constexpr int PATH_DIR_NOT_DIR = 0;     // something that is not a directory
constexpr int PATH_DIR_READ_ONLY = 1;   // a directory that may not be written
constexpr int PATH_DIR_WRITABLE = 2;    // a directory that may be written
constexpr int PATH_DIR_PRESENT = 1;     // pathDirPresence: a directory, writable or not
int pathDirState(const char *path);
// pathDirState without the write query, for callers to whom a read-only
// and a writable directory are the same: PATH_DIR_PRESENT for any directory.
int pathDirPresence(const char *path);
// Prepares a path for a status query: "C:" becomes "C:/", a trailing
// separator is dropped (not after ':' and not from "/"), a network path
// "//host/share" is written with backslashes. Returns the path itself or
// buffer (kStatPathMax bytes); null when the prepared form does not fit.
const char *pathForStat(const char *path, char *buffer);

// ---- process directories and names ---------------------------------------------
// The current directory with '/' separators; refreshed on every call. With an
// output (kPathMax bytes) the text is copied there and out is returned,
// otherwise the module's buffer, valid until the next call. When the
// directory cannot be read, "getwd error" goes to standard error and PATH (or
// "." without PATH) stands in.
char *pathCurrentDir(char *out);
// Changes the process's current directory: 0 on success, -1 on failure.
int pathChangeDir(const char *path);
// The user's home directory (HOME, else HOMEDRIVE + HOMEPATH, else "/"),
// found once and kept with its own separators. With an output (kPathMax
// bytes) the text is copied there and out is returned.
const char *pathHomeDir(char *out);
// The absolute form of the path with '/' separators, . and .. folded; "C:"
// means the root of drive C. A null output means a static buffer that the
// next call overwrites. When the path cannot be made absolute, the path
// itself is copied to the output.
char *pathFull(char *out, const char *path);
// 1 when both paths have full forms and those are equal (letter case counts
// on POSIX only), else 0.
int pathSame(const char *first, const char *second);
// 1 for a path that starts at a root once any drive is passed: "C:/x",
// "/x", "\\host\share"; 0 for "C:x" or "x".
int pathIsAbsolute(const char *path);
// The program name becomes the base name of the path (no directory, no
// extension); a null path does nothing.
void pathSetProgramName(const char *path);
// The program name: "morvane" until pathSetProgramName sets it.
const char *pathProgramName();

// Puts the module back as at load (tests only): program name, home directory
// and the current-directory buffer are forgotten.
void pathResetForTests();

}  // namespace vexmks

#endif
