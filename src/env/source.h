// source.h - running one environment file on behalf of the start-up and of
// the source command, with the path resolution step that the file-type
// catalogue plugs into.
#ifndef VEXMKS_ENV_SOURCE_H
#define VEXMKS_ENV_SOURCE_H

#include <cstddef>

namespace vexmks {

// envSourceFile flag: a file that cannot be read is skipped without a message.
constexpr int ENV_SOURCE_QUIET = 0x1;

// Size of the buffer a resolver writes the resolved path into.
constexpr std::size_t ENV_SOURCE_PATH_SIZE = 1024;

// Resolves path as a file of type "ENVPROG" for reading. Writes the resolved
// path (NUL-terminated, at most size - 1 characters) into resolved and
// returns 0, which it does only for a file it found readable; any other
// result leaves path as it is.
using EnvSourceResolver = int (*)(const char *path, char *resolved, std::size_t size);

// Installs the resolution step of envSourceFile (null: none, so paths are
// used unchanged). The file operations install one that resolves through the
// catalogue.
void envSetSourceResolver(EnvSourceResolver resolver);

// Runs one environment file: resolves the path (above), skips an unreadable
// file silently with ENV_SOURCE_QUIET, and otherwise runs it with the
// script-mode bits 0x10 and 0x40000 set for the duration of the run, putting
// the script-mode word back afterwards. Returns 0, whatever the run gave.
int envSourceFile(const char *path, int flags);

// Removes the resolver.
void envSourceResetForTests();

}  // namespace vexmks

#endif
