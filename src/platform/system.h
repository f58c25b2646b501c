// system.h - the per-system halves of seam operations whose shared logic
// (test hooks and overrides) lives in faults.cpp. posix.cpp and win32.cpp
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

}  // namespace sys
}  // namespace plat
}  // namespace vexmks

#endif
