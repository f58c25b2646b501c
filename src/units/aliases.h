// aliases.h - the site's unit aliases, read from the UNITS file.
#ifndef VEXMKS_UNITS_ALIASES_H
#define VEXMKS_UNITS_ALIASES_H

namespace vexmks {

// The definition text of the alias named word (upper case), or null when
// there is none or the UNITS file cannot be read.
const char *unitFindAlias(const char *word);

}  // namespace vexmks

#endif
