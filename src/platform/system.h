// system.h - the per-system halves of seam operations whose shared logic
// lives in faults.cpp (test hooks and overrides) and streams.cpp (stdio). posix.cpp and win32.cpp
// implement these; nothing outside src/platform includes this header.
#ifndef VEXMKS_PLATFORM_SYSTEM_H
#define VEXMKS_PLATFORM_SYSTEM_H

#include "platform/platform.h"

namespace vexmks {
namespace plat {
namespace sys {

// Shows a real message box (Windows) or its stand-in (POSIX: the system log).
void showMessageBox(const char *caption, const char *text, BoxIcon icon);
// Whether standard error (errorStream true) or standard output has a
// descriptor the system can write to.
bool streamAttached(bool errorStream);
// Leaves the system's "I/O error" for systemLastError (and errno) after a
// call that a fault point failed.
void setInjectedFailure();
// Forces the data of a flushed stream's file to disk (fsync /
// FlushFileBuffers): 0, or -1.
int forceStreamToDisk(std::FILE *stream);

}  // namespace sys

// Shared by both halves (faults.cpp): the code a map call failed by its
// fault point reports, the one mapFaultSetError chose or else systemIoError.
int mapFaultCode(int systemIoError);
}  // namespace plat
}  // namespace vexmks

#endif
