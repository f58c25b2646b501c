// workloads.h - the quantity mixes that the benchmarks time, and the two
// kernels that stand for the least work a conversion can take.
#ifndef VEXMKS_BENCH_WORKLOADS_H
#define VEXMKS_BENCH_WORKLOADS_H

#include <string>
#include <vector>

namespace vexmks {
namespace bench {

// Twelve everyday quantities in a fixed order; after the first pass every
// unit text is one the library has seen.
extern const char *const kHitMix[12];

// 4,096 resistor values of the E96 series over six decades, written with
// the prefixes and spellings that netlists and part lists use ("4.87k",
// "48.7 K", "1.02 MEG", "953 kOhm", ...), shuffled with a fixed seed.
std::vector<std::string> e96Mix();

// 48 alias units (every fourth name of the UNITS file, from the top), each
// with an E96 number, shuffled: 1,536 quantities.
std::vector<std::string> aliasMix(const std::vector<std::string> &aliases);

// One quantity per alias and prefix (none, K, MEG, U, N, P), so more
// distinct unit texts than the library keeps resolved: every alias but the
// temperature scale. The peer's text names the same unit in its own syntax
// (the alias under a name of its own, "vx" and the alias in lower case,
// with its prefix letters).
struct MissCase {
    std::string quantity;
    std::string alias;       // the alias the text is built on
    std::string peerUnit;    // the unit text for the peer
    double number = 0;       // the quantity's number
    double prefix = 1;       // the factor of the prefix
};
std::vector<MissCase> missMix(const std::vector<std::string> &aliases);

// The practical floor of converting a quantity of kHitMix or e96Mix: read
// the number, trim, look up the unit text in a table of the mix's units.
// limitKernel reads the number with strtod, scanKernel with a hand-written
// decimal scan and one correctly rounded multiplication or division.
// Both return NaN for a unit text outside their table.
double limitKernel(const char *text);
double scanKernel(const char *text);

// True when a and b are the same double or neighbours.
bool withinOneStep(double a, double b);

}  // namespace bench
}  // namespace vexmks

#endif
