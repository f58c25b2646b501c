// differential - checks the unit core's conversions against strtod on many
// random quantities, and counts how often a plain chain of double
// multiplications would have missed the correctly rounded value.
//
// Built by the release preset as bench_differential (bench/CMakeLists.txt):
//   cmake --preset release -B build/release && cmake --build build/release --target bench_differential
// The i686 Windows build links the same way against an i686 build folder's
// libvexmks_core.a (listed twice) and kelCommon, and runs under Wine.
// Run: build/release/bin/bench_differential [cases] [seed]   (default 1000000 cases)
// Exits 1 when any case mismatches.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "units/aliases.h"
#include "units/convert.h"
#include "units/differential_cases.h"

namespace {

int quiet(const char *) { return 0; }

// The value as the factors' doubles give it, without the exact path.
bool chainOfDoubles(const vexmks::UnitNumber &number, const char *from, const char *to,
                    double *out) {
    vexmks::UnitNode *f = nullptr;
    vexmks::UnitNode *t = nullptr;
    bool ok = vexmks::unitParseExpr(from, &f) && vexmks::unitParseExpr(to, &t);
    if (ok) {
        double x = number.value;
        bool offsetIn = f && !f->next && f->side == 'N' && f->factor != 1.0 &&
                        std::string(f->name) == "DEGC";
        if (offsetIn) x -= 32.0;
        *out = x * vexmks::unitFactor(f) / vexmks::unitFactor(t);
    }
    vexmks::unitFreeList(f);
    vexmks::unitFreeList(t);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    long cases = argc > 1 ? std::atol(argv[1]) : 1000000;
    unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261222;
    vexmks::unitSetOutputHook(quiet);
    // A third of the cases go through chains of aliases.
    std::FILE *units = std::tmpfile();
    if (!units) {
        std::perror("tmpfile");
        return 2;
    }
    std::fputs(vexmks::differential::aliasFile(), units);
    std::rewind(units);
    vexmks::unitReadAliases(units);
    std::fclose(units);
    vexmks::differential::Generator generator(seed, true);
    long mismatches = 0, failures = 0, chainMisses = 0;
    for (long i = 0; i < cases; ++i) {
        vexmks::differential::Case c = generator.next();
        vexmks::UnitNumber number;
        char unit[41];
        double out = 0;
        if (!vexmks::unitSplitQuantityNumber(c.quantity.c_str(), &number, unit) ||
            !vexmks::unitConvertNumber(number, unit, &out, c.to.c_str())) {
            if (++failures <= 5) std::printf("failed: %s -> %s\n", c.quantity.c_str(), c.to.c_str());
            continue;
        }
        double reference = std::strtod(c.reference.c_str(), nullptr);
        if (out != reference && ++mismatches <= 10) {
            std::printf("mismatch: %s -> %s: %.17g, exact %s = %.17g\n", c.quantity.c_str(),
                        c.to.c_str(), out, c.reference.c_str(), reference);
        }
        double chain = 0;
        if (chainOfDoubles(number, unit, c.to.c_str(), &chain) && chain != reference) ++chainMisses;
    }
    std::printf("cases %ld, mismatches %ld, failures %ld (a chain of doubles misses %ld)\n", cases,
                mismatches, failures, chainMisses);
    return mismatches || failures ? 1 : 0;
}
