// Unit expressions and conversion (placeholder).
#include "units/convert.h"

namespace vexmks {
int unitSplitQuantity(const char *, double *, char *) { return 0; }
int unitConvert(double, const char *, double *, const char *) { return 0; }
}  // namespace vexmks
