// source.cpp - runs one environment file for the start-up and the source
// command.
#include "env/source.h"

#include <cstdint>

#include "env/runner.h"
#include "path/path.h"

namespace vexmks {

namespace {

struct SourceState {
    EnvSourceResolver resolver;   // the catalogue's resolution step, once installed
};

// No resolver until the start-up installs one: paths are used as given.
SourceState state = {nullptr};

}  // namespace

void envSetSourceResolver(EnvSourceResolver resolver) {
    state.resolver = resolver;
}

int envSourceFile(const char *path, int flags) {
    if (!path) return 0;

    // The resolved path lives on this frame for the whole run, since the
    // runner copies it only into its frame record.
    char resolved[ENV_SOURCE_PATH_SIZE];
    bool foundReadable = false;
    if (state.resolver) {
        resolved[0] = '\0';
        if (state.resolver(path, resolved, sizeof resolved) == 0) {
            resolved[sizeof resolved - 1] = '\0';
            path = resolved;
            // A resolution succeeds only for a file it found readable.
            foundReadable = true;
        }
    }

    if ((flags & ENV_SOURCE_QUIET) && !foundReadable && !pathIsReadable(path)) return 0;

    std::uint32_t savedMode = envScriptMode();
    envSetScriptMode(savedMode | ENV_MODE_CONTINUE | ENV_MODE_SOURCING);
    envRunFile(path);
    envSetScriptMode(savedMode);
    return 0;
}

void envSourceResetForTests() {
    state.resolver = nullptr;
}

}  // namespace vexmks
