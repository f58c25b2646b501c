// The catalogue's watch point; see observe.h.
#include "fileops/observe.h"

namespace vexmks {

namespace {
struct FopsObserveState {
    FopsDefaultObserver defaults = nullptr;
} state;
}  // namespace

void fopsSetDefaultObserver(FopsDefaultObserver observer) {
    state.defaults = observer;
}

FopsDefaultObserver fopsDefaultObserver() {
    return state.defaults;
}

}  // namespace vexmks
