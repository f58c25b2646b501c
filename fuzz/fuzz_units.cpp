// Fuzzes the UNITS file: the input is the file's content, read into the
// alias table, which a few conversions then use, the names the input
// defines among them.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "units/aliases.h"
#include "units/convert.h"

using namespace vexmks;

namespace {

int quiet(const char *) {
    return 0;
}

// The first word of the first few lines, as the file names them.
std::vector<std::string> namesOf(const std::string &input) {
    std::vector<std::string> names;
    std::istringstream lines(input);
    std::string line;
    while (names.size() < 6 && std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        if (words >> word && word.size() <= 40) names.push_back(word);
    }
    return names;
}

void convert(double value, const char *from, const char *to, const std::string &input) {
    double out = -1.0;
    const int ok = unitConvert(value, from, &out, to);
    if (ok != 0 && ok != 1) fuzz::fail("a conversion gives 1 or 0", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    unitAliasesResetForTests();
    unitResetForTests();
    unitSetOutputHook(quiet);
    const std::string path = fuzz::writeWorkFile("UNITS", data, size);
    std::FILE *stream = std::fopen(path.c_str(), "r");
    if (!stream) return 0;
    const int read = unitReadAliases(stream);
    std::fclose(stream);
    if (read != 1) fuzz::fail("a readable stream is read to its end", input);

    convert(1.0, "OHM", "KGRAM-METER2/SECOND-COULOMB2", input);
    convert(4.7, "KOHM", "OHM", input);
    convert(2.2, "U", "OHM", input);
    convert(25.0, "DEGC", "F", input);
    convert(1.0, "MEGOHM/METER2", "OHM-KOHM", input);
    for (const std::string &name : namesOf(input)) {
        convert(1.0, name.c_str(), "OHM", input);
        convert(3.0, ("K" + name + "2").c_str(), name.c_str(), input);
    }
    return 0;
}
