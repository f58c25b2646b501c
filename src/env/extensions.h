// extensions.h - the file-extension registry: extensions registered with a
// text by environment files, kept for the life of the process.
#ifndef VEXMKS_ENV_EXTENSIONS_H
#define VEXMKS_ENV_EXTENSIONS_H

namespace vexmks {

// Room for a registered text and for one listing line (terminating zero
// included); longer ones are cut at the end.
constexpr int ENV_EXTENSION_TEXT_SIZE = 1024;
constexpr int ENV_EXTENSION_LINE_SIZE = 512;
constexpr unsigned ENV_EXTENSION_BUCKETS = 64;

// file_register: without words lists the registry under "Registered file
// extensions"; with one word shows that entry (nothing when absent); with
// more, registers the words after the first, joined with single spaces,
// under the first. Returns 0.
int envCmdFileRegister();

// file_unregister ext ...: removes each extension ("*" empties the registry).
// Returns 0, or -1 with "Missing Extension name" when no word is given.
int envCmdFileUnregister();

// The registered text of ext, or null (no registry, or not registered).
const char *envExtensionText(const char *ext);

// Destroys the registry.
void envExtensionsResetForTests();

}  // namespace vexmks

#endif
