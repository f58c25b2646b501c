// Big integers: what is not written inline in the header.
#include "units/bigint.h"

namespace vexmks {

int bigCompare(const Big &a, const Big &b) {
    if (a.limb.size() != b.limb.size()) return a.limb.size() < b.limb.size() ? -1 : 1;
    for (std::size_t i = a.limb.size(); i-- > 0;) {
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace vexmks
