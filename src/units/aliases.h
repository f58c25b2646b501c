// aliases.h - the site's unit aliases, read from the UNITS file.
//
// The UNITS file is the file of type "UNITS" of the file-type catalogue; it
// is read the first time a word needs an alias, into a table that then
// lives for the process and is never reloaded. While the file cannot be
// opened, every lookup tries again.
#ifndef VEXMKS_UNITS_ALIASES_H
#define VEXMKS_UNITS_ALIASES_H

#include <cstdio>

#include "core/keytable.h"

namespace vexmks {

// Buckets of the alias table.
constexpr int UNIT_ALIAS_BUCKETS = 203;
// Longest alias name and definition; longer ones are skipped when read.
constexpr int UNIT_ALIAS_WORD_MAX = 39;

// The definition text of the alias named word (exact, case-sensitive; names
// are stored in upper case), or null when there is none or the UNITS file
// cannot be opened. Loads the table on first use.
const char *unitFindAlias(const char *word);

// Opens the UNITS file by its type and reads it. Returns 1 when it was
// opened and read, else 0 after reporting the file operations' last error
// text through the unit core's reporter.
int unitLoadAliases();

// Reads alias lines from stream into the table (created on the first call).
// Returns 1 when the stream was read to its end, 0 when the table cannot be
// created ("Unable to allocate memory" reported) or stream is null. When
// memory runs out while reading, the table is dropped (the next lookup reads the file again), "Unable to allocate
// memory" is reported, and the result is 0.
int unitReadAliases(std::FILE *stream);

// The alias table, or null while it has not been created.
KeyTable *unitAliases();

// 0 while the table is absent; otherwise a number that changes whenever the
// table changes (lines read into it, the table released), and only then:
// resolutions of unit texts stay valid while it stays the same.
unsigned long unitAliasesGeneration();

// Releases the table, as at load.
void unitAliasesResetForTests();

}  // namespace vexmks

#endif
