// concurrent.h - what makes the two exported calls safe to enter from
// several threads: the start-up runs once while later callers wait for it;
// a conversion the unit core has seen before takes no lock, and the others
// take turns on the unit core.
#ifndef VEXMKS_API_CONCURRENT_H
#define VEXMKS_API_CONCURRENT_H

namespace vexmks {

// Runs startup the first time it is called. A caller that arrives while
// another one is running it waits until it has finished; every call returns
// 1. Calls after the first has finished return without taking a lock.
unsigned char apiInitOnce(unsigned char (*startup)());

// normalizeUnit (api/normalize.h) with the unit core held by one caller at
// a time. The messages a conversion reports reach the unit core's output
// hook on the calling thread before the call returns, after the lock has
// been handed on, in the order the conversions held it: a hook that blocks
// (a full pipe, say) stops only callers that have messages of their own.
int apiNormalizeSerial(const char *text, double *value, char *unitOut);

// What the exported normalizeUnit runs: a text whose unit the unit core
// has remembered is converted without a lock and without writing anything
// another thread reads (api/normalize.h, normalizeCached); every other
// call (a text to resolve, a message, the UNITS file to read) goes through
// apiNormalizeSerial. A call that takes no lock reports nothing, so the
// messages and the rule that an identical repeat is not printed see only
// the calls that took the lock, in the order they took it.
int apiNormalize(const char *text, double *value, char *unitOut);

// Forgets that the start-up ran, so that the next apiInitOnce runs it again.
void apiConcurrentResetForTests();

}  // namespace vexmks

#endif
