// glob.h - resolving a file name with wildcards or a leading '~' to exactly
// one path.
//
// The wildcards are '*' and '?', in the last component only; '[', ']', '{'
// and '}' match themselves. Matching ignores letter case. A leading "~" is
// the home directory; "~name" becomes "name" (there is no user database).
#ifndef VEXMKS_PATH_GLOB_H
#define VEXMKS_PATH_GLOB_H

namespace vexmks {

// Resolves pattern and sets *status (status may be null):
//   no wildcard and no leading '~'  -> a copy of pattern (null for null), 0;
//                                      its existence is not tested
//   exactly one path matches        -> that path, 0 (a pattern that only
//                                      begins with '~' is its expansion,
//                                      again without an existence test)
//   more than one path matches      -> null, -2
//   nothing matches, the directory cannot be listed, a wildcard stands
//   before the last component, or a path or component pattern does not fit
//   its buffer (1022 characters of path, 255 of component pattern)
//                                   -> null, -1
// The result lives in one buffer that the next call overwrites. Running out
// of memory while recording a match stops the program with "GLOB: Out of
// memory" (status 1).
const char *pathGlobOne(const char *pattern, int *status);

// The wildcard test of one entry name against a component pattern, ignoring
// letter case: '*' matches any run of characters, '?' any one character, and
// a '\' before '*' or '?' makes that character literal. Returns 1 or 0; 0
// also when the pattern is longer than 255 characters.
int pathGlobMatch(const char *name, const char *pattern);

// Puts the module back as at load (the result buffer emptied).
void pathGlobResetForTests();

}  // namespace vexmks

#endif
