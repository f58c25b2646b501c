// bench_instr - the jobs of the benchmarks in a form that callgrind counts:
// bench/instructions.py runs it with --toggle-collect=benchMeasured, so only
// the passes inside benchMeasured are counted.
//
//   bench_instr install ROOT ENV CATALOGUE UNITS   writes an installation
//       scaled by the three factors and prints its sizes as JSON
//   bench_instr count MIX PASSES                   converts the mix (hits,
//       e96, alias48, miss, limit, scan, limit-e96, scan-e96) PASSES times
//       after one pass that is not counted, on a fresh everyday installation;
//       hits-after-mixes is the hit mix after the hit, E96 and alias mixes
//   bench_instr first ROOT                         the first conversion on
//       the installation at ROOT (it reads the UNITS file)
//   bench_instr lines KIND COUNT                   runs an environment file of
//       COUNT lines of one kind (comment, set, again, list, quoted, ref,
//       ifvar, ifvar-set) after the start-up on a fresh everyday installation
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/normalize.h"
#include "env/runner.h"
#include "installation.h"
#include "startup/startup.h"
#include "workloads.h"

namespace vb = vexmks::bench;

namespace {

enum class Job { Library, Limit, Scan };

std::vector<std::string> mixNamed(const std::string &name, const vb::Installation &inst) {
    if (name == "hits" || name == "limit" || name == "scan" || name == "hits-after-mixes") return {vb::kHitMix, vb::kHitMix + 12};
    if (name == "e96" || name == "limit-e96" || name == "scan-e96") return vb::e96Mix();
    if (name == "alias48") return vb::aliasMix(inst.aliases);
    std::vector<std::string> mix;
    if (name == "miss") {
        for (const vb::MissCase &c : vb::missMix(inst.aliases)) mix.push_back(c.quantity);
    }
    return mix;
}

double runOne(Job job, const char *q) {
    double value = 0;
    char unit[64];
    switch (job) {
        case Job::Limit: return vb::limitKernel(q);
        case Job::Scan: return vb::scanKernel(q);
        default: vexmks::normalizeUnit(q, &value, unit); return value;
    }
}

volatile double sink;

// A line of the given kind, the i-th of its file; false for an unknown kind.
bool lineOf(const std::string &kind, int i, std::string *line) {
    std::string n = std::to_string(i);
    if (kind == "comment") *line = "# a comment line " + n;
    else if (kind == "set") *line = "set LINE_VAR_" + n + " value_" + n;
    else if (kind == "again") *line = "set LINE_VAR_AGAIN value_" + n;
    else if (kind == "list") *line = "set LINE_LIST_" + n + " a" + n + " b" + n + " c" + n;
    else if (kind == "quoted") *line = "set LINE_TEXT_" + n + " \"some text " + n + "\"";
    else if (kind == "ref") *line = "set LINE_PATH_" + n + " $morvane_install_dir/lib" + n;
    else if (kind == "ifvar") *line = "ifvar LINE_VAR_" + n + " \"set LINE_SEEN_" + n + " 1\"";
    else return false;
    *line += "\n";
    return true;
}

}  // namespace

extern "C" __attribute__((noinline)) void benchMeasuredFile(const char *path) {
    sink = vexmks::envRunFile(path);
}

extern "C" __attribute__((noinline)) void benchMeasured(int job, const std::vector<const char *> *mix,
                                                         int passes) {
    double sum = 0;
    for (int p = 0; p < passes; ++p) {
        for (const char *q : *mix) sum += runOne(static_cast<Job>(job), q);
    }
    sink = sum;
}

int main(int argc, char **argv) {
    if (argc == 6 && std::strcmp(argv[1], "install") == 0) {
        vb::InstallationSize size{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5])};
        vb::Installation inst = vb::writeInstallation(argv[2], size);
        std::printf("{\"envLines\": %d, \"catalogueEntries\": %d, \"aliases\": %zu}\n", inst.envLines,
                    inst.catalogueEntries, inst.aliases.size());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "first") == 0) {
        vb::useInstallation(argv[2]);
        vexmks::initForMks();
        std::vector<const char *> one = {"3 LEVELD"};
        benchMeasured(static_cast<int>(Job::Library), &one, 1);
        return sink == 300000.0 ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "count") == 0) {
        std::string name = argv[2];
        Job job = name.compare(0, 5, "limit") == 0 ? Job::Limit
                  : name.compare(0, 4, "scan") == 0 ? Job::Scan
                                                    : Job::Library;
        std::string root = vb::makeTempFolder("instr");
        vb::Installation inst = vb::writeInstallation(root);
        vb::useInstallation(root);
        vexmks::initForMks();
        std::vector<std::string> mix = mixNamed(name, inst);
        std::vector<const char *> texts;
        for (const std::string &q : mix) texts.push_back(q.c_str());
        if (name == "hits-after-mixes") {
            // The order in which the benchmarks may run: the slots that the
            // hit mix finds depend on what ran before it.
            for (const char *q : texts) sink = runOne(job, q);
            for (const std::string &q : vb::e96Mix()) sink = runOne(job, q.c_str());
            for (const std::string &q : vb::aliasMix(inst.aliases)) sink = runOne(job, q.c_str());
        }
        for (const char *q : texts) sink = runOne(job, q);
        int passes = std::atoi(argv[3]);
        benchMeasured(static_cast<int>(job), &texts, passes);
        vb::removeFolder(root);
        std::printf("{\"items\": %zu, \"passes\": %d}\n", texts.size(), passes);
        return texts.empty() ? 1 : 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "lines") == 0) {
        std::string root = vb::makeTempFolder("instr");
        vb::writeInstallation(root);
        vb::useInstallation(root);
        vexmks::initForMks();
        std::string text, line;
        int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            // Half set lines, then half ifvar lines: "ifvar" tests names the
            // set lines did not set (its command is skipped), "ifvar-set"
            // the names they set (its command runs, as in an installation).
            const bool ifvar = std::strcmp(argv[2], "ifvar") == 0;
            const bool ifvarSet = std::strcmp(argv[2], "ifvar-set") == 0;
            if ((ifvar || ifvarSet) && i < count / 2) lineOf("set", i, &line);
            else if (ifvarSet) lineOf("ifvar", i - count / 2, &line);
            else if (!lineOf(argv[2], i, &line)) return 2;
            text += line;
        }
        std::string path = root + "/lines.env";
        vb::writeText(path, text);
        benchMeasuredFile(path.c_str());
        vb::removeFolder(root);
        std::printf("{\"lines\": %d}\n", count);
        return sink == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: bench_instr install ROOT ENV CATALOGUE UNITS | count MIX PASSES | first ROOT |"
                         " lines KIND COUNT\n");
    return 2;
}
