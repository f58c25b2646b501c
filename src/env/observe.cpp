// The command language's watch points; see observe.h.
#include "env/observe.h"

namespace vexmks {

namespace {
// One set of observers serves the whole process; installing one replaces its predecessor, and null
// switches that watch point off.
struct EnvObserveState {
    EnvFileObserver file = nullptr;
    EnvSetObserver set = nullptr;
    EnvUnknownCommandObserver unknownCommand = nullptr;
} state;
}  // namespace

void envSetFileObserver(EnvFileObserver observer) {
    state.file = observer;
}

// envRunFile calls the result once the frame is filled in, before the first line is read.
EnvFileObserver envFileObserver() {
    return state.file;
}

void envSetSetObserver(EnvSetObserver observer) {
    state.set = observer;
}

EnvSetObserver envSetObserver() {
    return state.set;
}

void envSetUnknownCommandObserver(EnvUnknownCommandObserver observer) {
    state.unknownCommand = observer;
}

EnvUnknownCommandObserver envUnknownCommandObserver() {
    return state.unknownCommand;
}

}  // namespace vexmks
