// convert.h - unit expressions and conversion (interface being built).
#ifndef VEXMKS_UNITS_CONVERT_H
#define VEXMKS_UNITS_CONVERT_H

namespace vexmks {

int unitSplitQuantity(const char *text, double *valueOut, char *unitOut);
int unitConvert(double value, const char *fromUnit, double *valueOut, const char *toUnit);

}  // namespace vexmks

#endif
