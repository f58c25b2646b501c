// normalize.h - the conversion entry behind the exported normalizeUnit.
#ifndef VEXMKS_API_NORMALIZE_H
#define VEXMKS_API_NORMALIZE_H

namespace vexmks {

// Converts a quantity text into Ohm. Returns 1 on success, 0 on failure
// (a result that is not a finite number is one); *value is 0.0 on failure;
// unitOut (41 bytes or null) gets the unit text.
int normalizeUnit(const char *text, double *value, char *unitOut);

// normalizeUnit when its unit text and the target are already remembered by
// the unit core (units/convert.h, unitConvertNumberCached): returns 1 with
// the same outputs, or -1 when normalizeUnit has to give the answer (the
// outputs then hold nothing that call relies on). Reports nothing and writes
// nothing but its outputs, so it is safe from any thread while one other
// thread runs normalizeUnit.
int normalizeUnitCached(const char *text, double *value, char *unitOut);

}  // namespace vexmks

#endif
