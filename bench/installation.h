// installation.h - a realistic generated installation for the benchmarks.
#ifndef VEXMKS_BENCH_INSTALLATION_H
#define VEXMKS_BENCH_INSTALLATION_H

#include <string>
#include <vector>

namespace vexmks {
namespace bench {

// How many times larger than the everyday installation each part is.
struct InstallationSize {
    int env = 1;        // lines of the environment chain
    int catalogue = 1;  // entries of fileops.txt
    int units = 1;      // aliases of the UNITS file
};

struct Installation {
    std::vector<std::string> types;    // the catalogue's type names
    std::vector<std::string> aliases;  // the names the UNITS file defines
    int envLines = 0;                  // every line of the five files
    int catalogueEntries = 0;          // named records of fileops.txt
};

// Writes below root: tools/pcb/bin (pcb.exe, sys_root.exe), an environment
// chain of 5 files and about 300 lines under share/pcb/text, a fileops.txt
// of 400 entries, and a UNITS file of about 200 aliases nested up to 4
// levels; each part scaled by size.
Installation writeInstallation(const std::string &root, const InstallationSize &size = {});

// The bin folder to put on PATH for root.
std::string binFolder(const std::string &root);

// Points this process (and the programs it starts) at the installation:
// PATH to its bin folder, HOME to an empty folder of its own.
void useInstallation(const std::string &root);

// Makes a fresh temporary folder and returns its path.
std::string makeTempFolder(const char *tag);

void removeFolder(const std::string &path);

void writeText(const std::string &path, const std::string &text);

}  // namespace bench
}  // namespace vexmks

#endif
