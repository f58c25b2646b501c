// open.h - the public ways to get a file of a catalogue type: as a stream,
// as a mapped view, or only its resolved path.
//
// A failure leaves its code and text in errors.h for the caller to show;
// this module itself only ever talks to the user through prompt.h. The
// steps of a resolution are in resolve.h.
#ifndef VEXMKS_FILEOPS_OPEN_H
#define VEXMKS_FILEOPS_OPEN_H

#include <cstddef>
#include <cstdio>

namespace vexmks {

// Flags of a mode string: each letter present anywhere sets its flag; other
// characters (such as '+') are ignored.
enum : int {
    FOPS_MODE_READ = 0x1,         // r: the name is searched for; must be readable
    FOPS_MODE_WRITE = 0x2,        // w
    FOPS_MODE_EXISTING = 0x4,     // e: accept an existing readable file
    FOPS_MODE_UNBUFFERED = 0x8,   // f
    FOPS_MODE_PROTECTED = 0x10,   // p: with w, write a temporary file committed on close
    FOPS_MODE_FIRST_DIR = 0x20,   // d: a new file goes to the first search directory
    FOPS_MODE_APPEND = 0x80,      // a
    FOPS_MODE_BINARY = 0x100,     // b
    FOPS_MODE_S = 0x200           // s: accepted, no effect
};

// Size of the path buffers of this module (resolved paths, pathOut).
constexpr std::size_t kFopsPathMax = 1024;

// Opens a file of type (null: guessed from the name's extension) named name
// (null or empty: the type's default) in mode, with options in catalogue
// syntax overriding the catalogue entry. Returns the stream, entered into
// the open-file table (close it with fopsClose), or null with the failure
// recorded (nothing is recorded when there was no name at all, or when the
// type has no catalogue entry).
std::FILE *fopsOpen(const char *type, const char *name, const char *mode, const char *options);

// The same resolution, then a memory-mapped view of length bytes (writable
// unless mode has 'r'). Release it with fopsMapClose. Null on failure.
void *fopsMapOpen(const char *type, const char *name, const char *mode, const char *options,
                  std::size_t length);

// The resolution alone: the user may be prompted, no backup is made.
// 0 on success, -code on a failure, -1 when no name could be found at all.
// pathOut (kFopsPathMax bytes, optional) gets whatever path was reached,
// success or not (possibly ""). dialogFlags is optional.
int fopsResolvePath(const char *type, const char *name, const char *defaultName, char *pathOut,
                    const char *mode, const char *options, int *dialogFlags);

// 1 when name resolves for reading (mode "r", no prompt, no backups), else 0.
int fopsCanRead(const char *type, const char *name, const char *options);

// The FOPS_MODE_* flags of a mode string (null: 0).
int fopsModeFlags(const char *mode);

// Opens path with a standard stream mode. With the variable KEL_NO_CR_TEXT
// set, a writing mode (containing 'w' or 'a', or exactly "r+") is opened in
// binary, so that written files get bare line feeds. The handle is not
// inherited by child processes. Null on failure (nothing recorded).
std::FILE *fopsOpenStream(const char *path, const char *streamMode);

// The resolution of an environment file (the hook of envSourceFile): path
// as a file of type "ENVPROG" for reading, searched along "." by default.
// Returns 0 with the resolved path in resolved (size bytes), else nonzero
// and resolved untouched.
int fopsResolveEnvFile(const char *path, char *resolved, std::size_t size);

// Shows the last error's message on the console (msgNotify) when one is
// recorded and its message is not empty.
void fopsNotifyError();

// Refuses a write to path when it would not land in a plain file of the
// user's choosing: a folder (FOPS_ERR_IS_DIRECTORY), or a link of which
// neither the user nor the owner of its folder is the owner
// (FOPS_ERR_FOREIGN_LINK). Returns 0, or the code (recorded). A link of
// one's own is judged by the file it ends in.
int fopsCheckWriteTarget(const char *path);

// The name of the last backup made, or null.
const char *fopsLastBackupName();

}  // namespace vexmks

#endif
