// startup.h - bringing up the installation's environment once per process.
#ifndef VEXMKS_STARTUP_STARTUP_H
#define VEXMKS_STARTUP_STARTUP_H

namespace vexmks {

// Runs the start-up once per process; always returns 1.
unsigned char initForMks();

}  // namespace vexmks

#endif
