// The message watch point; see observe.h.
#include "core/observe.h"

namespace vexmks {

namespace {
struct MessageObserveState {
    MessageObserver observer = nullptr;
} state;
}  // namespace

void msgSetObserver(MessageObserver observer) {
    state.observer = observer;
}

MessageObserver msgObserver() {
    return state.observer;
}

}  // namespace vexmks
