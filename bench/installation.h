// installation.h - a realistic generated installation for the benchmarks.
#ifndef VEXMKS_BENCH_INSTALLATION_H
#define VEXMKS_BENCH_INSTALLATION_H

#include <string>
#include <vector>

namespace vexmks {
namespace bench {

// Writes below root: tools/pcb/bin (pcb.exe, sys_root.exe), an environment
// chain of 5 files and about 300 lines under share/pcb/text, a fileops.txt
// of about 400 entries, and a UNITS file of about 200 aliases nested up to 4
// levels. Returns the catalogue's type names.
std::vector<std::string> writeInstallation(const std::string &root);

// The bin folder to put on PATH for root.
std::string binFolder(const std::string &root);

// Makes a fresh temporary folder and returns its path.
std::string makeTempFolder(const char *tag);

void writeText(const std::string &path, const std::string &text);

}  // namespace bench
}  // namespace vexmks

#endif
