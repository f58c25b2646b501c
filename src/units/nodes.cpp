// Node lists: allocation, release and their total factor.
#include "units/nodes.h"

#include "core/memory.h"
#include "units/exact.h"
#include "units/report.h"

namespace vexmks {

namespace {

struct UnitNodesState {
    std::size_t live = 0;   // nodes made and not yet released
};
UnitNodesState state;

}  // namespace

void unitReportNoMemory() {
    unitReport("Unable to allocate memory");
}

UnitNode *unitNewNode() {
    // Through the library's allocator, so that a low-memory reserve is
    // spent before a conversion fails.
    auto *node = state.live < UNIT_MAX_LIVE_NODES
                     ? static_cast<UnitNode *>(memCalloc(1, sizeof(UnitNode)))
                     : nullptr;
    if (!node) {
        unitReportNoMemory();
        return nullptr;
    }
    ++state.live;
    return node;
}

void unitFreeList(UnitNode *list) {
    while (list) {
        UnitNode *next = list->next;
        unitExactFree(list->exact);
        memFree(list);
        if (state.live) --state.live;
        list = next;
    }
}

double unitFactor(const UnitNode *list) {
    double factor = 1.0;
    for (const UnitNode *n = list; n; n = n->next) {
        if (n->side == 'N') {
            factor *= n->factor;
        } else {
            factor /= n->factor;
        }
    }
    return factor;
}

void unitNodesResetForTests() {
    state = UnitNodesState();
}

}  // namespace vexmks
