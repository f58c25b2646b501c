// normalize.h - the conversion entry behind the exported normalizeUnit.
#ifndef VEXMKS_API_NORMALIZE_H
#define VEXMKS_API_NORMALIZE_H

namespace vexmks {

// Converts a quantity text into Ohm. Returns 1 on success, 0 on failure
// (a result that is not a finite number is one); *value is 0.0 on failure;
// unitOut (41 bytes or null) gets the unit text.
int normalizeUnit(const char *text, double *value, char *unitOut);

}  // namespace vexmks

#endif
