// Fuzzes the conversion entry on arbitrary quantity texts, after one
// start-up on a fixture installation whose UNITS file has nested aliases
// (and a cycle), so that every input goes the whole way a host's call goes:
// the number, the unit words, the alias table loaded through the catalogue.
#include <cstring>
#include <memory>
#include <string>

#include "api/normalize.h"
#include "support/startup_variables.h"
#include "fuzzsupport.h"
#include "startup/startup.h"

using namespace vexmks;

namespace {

const char kNestedAliases[] =
    "\n# nested aliases\n"
    "RA OHM\n"
    "RB RA\n"
    "RC KRB\n"
    "RD RC/RA-RB\n"
    "RE RD-RD/RC\n"
    "RF RE-METER2/METER2\n"
    "LOOPA LOOPB\n"
    "LOOPB LOOPA\n"
    "SELF SELF\n";

void install() {
    const std::string dir = fuzz::workDir();
    for (const char *name : {"inst/tools/pcb/bin/pcb.exe", "inst/tools/pcb/bin/sys_root.exe"})
        fuzz::makeExecutable(fuzz::writeWorkFile(name, "#!/bin/sh\nexit 0\n"));
    fuzz::writeWorkFile("inst/share/pcb/text/env",
                        "set ZRSPATH $morvane_install_dir/text\n"
                        "set UNITSPATH $morvane_install_dir/text\n"
                        "source -q $morvane_site/env\n");
    fuzz::writeWorkFile("inst/share/pcb/text/fileops.txt",
                        "ENVPROG:NOEXP:\nUNITS:NAME=UNITS:PATH=UNITSPATH:NOEXP:\nTEMP:NOEXP:\n");
    std::string units = fuzz::readSourceFile("examples/install/share/local/pcb/UNITS");
    if (units.empty()) units = "OHM KGRAM-METER2/SECOND-COULOMB2\n";
    fuzz::writeWorkFile("inst/share/pcb/text/UNITS", units + kNestedAliases);
    fuzz::writeWorkFile("home/.keep", "");
    for (const char *name : test::kStartupVariables) fuzz::setEnv(name, nullptr);
    fuzz::setEnv("PATH", (dir + "/inst/tools/pcb/bin").c_str());
    fuzz::setEnv("HOME", (dir + "/home").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    install();
    fuzz::enterWorkDir();
    initForMks();
    // The installation works: a known quantity converts.
    double value = 0.0;
    char unit[41];
    if (normalizeUnit("10k", &value, unit) != 1 || value != 10000.0 ||
        normalizeUnit("1RC", &value, unit) != 1 || value != 1000.0)
        fuzz::fail("the fixture installation converts 10k and 1RC", unit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text = fuzz::asText(data, size);
    // A unit buffer of exactly the documented 41 bytes.
    std::unique_ptr<char[]> unit(new char[41]);
    std::memset(unit.get(), 'x', 41);
    double value = -1.0;
    const int ok = normalizeUnit(text.c_str(), &value, unit.get());
    if (ok != 0 && ok != 1) fuzz::fail("the result is 1 or 0", text);
    if (!std::memchr(unit.get(), '\0', 41)) fuzz::fail("the unit text ends in its buffer", text);
    if (!ok && value != 0.0) fuzz::fail("a failed conversion leaves 0.0", text);
    double again = -1.0;
    if (normalizeUnit(text.c_str(), &again, nullptr) != ok) fuzz::fail("no unit buffer, same result", text);
    if (ok && !(again == value || (again != again && value != value)))
        fuzz::fail("the same text converts to the same value", text);
    return 0;
}
