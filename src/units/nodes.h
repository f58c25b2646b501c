// nodes.h - the node lists resolved unit expressions are made of.
#ifndef VEXMKS_UNITS_NODES_H
#define VEXMKS_UNITS_NODES_H

#include <cstddef>

namespace vexmks {

struct UnitExact;

// One factor of a resolved unit expression.
struct UnitNode {
    UnitNode *next;       // following node, null at the end
    char side;            // 'N' multiplies, 'D' divides
    const char *name;     // a name of unitBaseUnits, never a copy
    double factor;        // base units per one of this unit
    UnitExact *exact;     // the same factor exactly (exact.h); null if unknown
};

// Nodes that may be alive at once. Aliases raised to powers of powers of a
// UNITS file (each exponent up to 1000) could otherwise ask for billions of
// nodes; past this bound a resolution fails as one that ran out of memory
// does. Real expressions stay far below it (SECOND1000 takes a thousand).
constexpr std::size_t UNIT_MAX_LIVE_NODES = std::size_t{1} << 20;

// A zeroed node, or null after "Unable to allocate memory".
UnitNode *unitNewNode();

// Releases every node of the list (and its exact factor); null is ignored.
void unitFreeList(UnitNode *list);

// The list's total factor: the product of the 'N' factors divided by the
// 'D' factors; 1.0 for an empty list.
double unitFactor(const UnitNode *list);

// Reports that memory ran out ("Unable to allocate memory").
void unitReportNoMemory();

// Forgets the count of live nodes, as at load.
void unitNodesResetForTests();

}  // namespace vexmks

#endif
