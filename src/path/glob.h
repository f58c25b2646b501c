// glob.h - resolving a file name with wildcards or a leading '~' to exactly
// one path.
//
// The wildcards are '*' and '?', in the last component only; '[', ']', '{'
// and '}' match themselves. Matching ignores letter case. A leading "~" is
// the home directory; "~name" becomes "name" (there is no user database).
#ifndef VEXMKS_PATH_GLOB_H
#define VEXMKS_PATH_GLOB_H

namespace vexmks {

// What pathGlobOne stores in *status.
constexpr int PATH_GLOB_ONE = 0;     // one path: the text returned
constexpr int PATH_GLOB_NONE = -1;   // nothing matched, or the pattern cannot be used
constexpr int PATH_GLOB_MANY = -2;   // more than one path matched

// The longest path an expansion builds and the longest pattern of one
// component, in characters.
constexpr int PATH_GLOB_PATH_MAX = 1022;
constexpr int PATH_GLOB_COMPONENT_MAX = 255;

// The one path pattern stands for (status may be null). A pattern without
// wildcards comes back as it is, or with a leading '~' expanded, neither
// tested for existence. Otherwise the folder is listed:
// PATH_GLOB_MANY, or PATH_GLOB_NONE also for a wildcard before the last
// component or a limit passed. The text lives until the next call. Running
// out of memory on the way ends the program ("GLOB: Out of memory", 1).
const char *pathGlobOne(const char *pattern, int *status);

// The wildcard test of one entry name against a component pattern, ignoring
// letter case: '*' matches any run of characters, '?' any one character, and
// a '\' before '*' or '?' makes that character literal. Returns 1 or 0; 0
// also for a pattern beyond PATH_GLOB_COMPONENT_MAX.
int pathGlobMatch(const char *name, const char *pattern);

// Puts the module back as at load (the result buffer emptied).
void pathGlobResetForTests();

}  // namespace vexmks

#endif
