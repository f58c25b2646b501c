// Start-up sequence (placeholder until the environment start-up lands).
#include "startup/startup.h"

namespace vexmks {

namespace {
struct StartupState {
    bool started = false;
} startupState;
}  // namespace

unsigned char initForMks() {
    startupState.started = true;
    return 1;
}

}  // namespace vexmks
