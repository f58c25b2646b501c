// Start-up sequence (placeholder until the environment start-up lands).
#include "startup/startup.h"

namespace vexmks {

namespace {
struct StartupState {
    bool started = false;
} startup;
}  // namespace

unsigned char initForMks() {
    startup.started = true;
    return 1;
}

}  // namespace vexmks
