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

// The resolver envSourceFile asks first (null, as at load: paths are used
// as given). The start-up installs the catalogue's.
void envSetSourceResolver(EnvSourceResolver resolver);

// Runs the file at path (through the resolver, when one is installed) with
// ENV_MODE_CONTINUE and ENV_MODE_SOURCING added to the script-mode word for
// the run. With ENV_SOURCE_QUIET an unreadable file is passed over in
// silence. Always 0: the run reports its own errors.
int envSourceFile(const char *path, int flags);

// Puts the module back as at load: no resolver.
void envSourceResetForTests();

}  // namespace vexmks

#endif
