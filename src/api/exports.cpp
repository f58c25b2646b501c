// The two exported entry points: the only symbols the shared library exports.
#include "VexMks.h"

#include "startup/startup.h"
#include "api/concurrent.h"

#if defined(_WIN32)
#define VEXMKS_EXPORT
#else
#define VEXMKS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VEXMKS_EXPORT unsigned char initForMks(void) {
    return vexmks::apiInitOnce(vexmks::initForMks);
}

extern "C" VEXMKS_EXPORT int normalizeUnit(const char *text, double *value, char *unitOut) {
    return vexmks::apiNormalizeSerial(text, value, unitOut);
}
