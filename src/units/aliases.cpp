// The site's unit aliases. The UNITS file reader is not wired in yet, so no
// word is an alias: words that need one fail with the not-found message.
#include "units/aliases.h"

namespace vexmks {

const char *unitFindAlias(const char *) {
    return nullptr;
}

}  // namespace vexmks
