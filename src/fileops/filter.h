// filter.h - the text a file dialog takes as its list of choices for a
// type: "description|patterns|" pairs, each part ended by a bar.
#ifndef VEXMKS_FILEOPS_FILTER_H
#define VEXMKS_FILEOPS_FILTER_H

#include <cstddef>

namespace vexmks {

struct FopsEntry;

// Size of a filter buffer, terminating NUL included.
constexpr std::size_t kFopsFilterSize = 1024;
// Most alternates of EXTALT that are shown.
constexpr int kFopsFilterMaxAlternates = 127;
// The catch-all pair that the name prompt appends after the type's pair.
constexpr const char *kFopsCatchAllPair = "All Files (*.*)|*.*|";

// Writes the type's pair into buffer (kFopsFilterSize bytes):
//   "MSG|*.*|"                                   without EXT,
//   "MSG (*.EXT)|*.EXT|"                         without (or with empty) EXTALT,
//   "MSG (*.EXT;*.A1;*.A2)|*.EXT;*.A1;*.A2|"     with the alternates of EXTALT
// (split at ';', empty pieces included). The pair always leaves room for
// kFopsCatchAllPair. A pair that would not fit is cut at a pattern boundary:
// alternates are dropped from the end, then the description is shortened;
// the result is always a whole pair. Returns buffer, or null (buffer
// emptied) when the entry has no MSG, or when not even the shortest pair
// fits (an extension of about 500 characters).
char *fopsFilterString(const FopsEntry *entry, char *buffer);

// Appends a whole pair to the filter in buffer (kFopsFilterSize bytes) when
// it fits; otherwise leaves the buffer as it is. Returns buffer.
char *fopsFilterAppend(char *buffer, const char *pair);

}  // namespace vexmks

#endif
