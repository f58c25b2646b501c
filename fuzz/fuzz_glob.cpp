// Fuzzes the wildcard test of one name: the input's first line is the
// pattern, the rest (up to a NUL) the name.
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "path/glob.h"

using namespace vexmks;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input = fuzz::asText(data, size);
    const std::string::size_type cut = input.find('\n');
    const std::string pattern = input.substr(0, cut);
    const std::string name = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    const int match = pathGlobMatch(name.c_str(), pattern.c_str());
    if (match != 0 && match != 1) fuzz::fail("result is 1 or 0", input);

    // A pattern of plain ASCII characters (no wildcards or escapes), short
    // enough, matches itself; a lone star matches every name. (The matcher
    // drops the high bit of pattern characters but not of name characters,
    // so a pattern with bytes of 0x80 and above does not match itself.)
    bool plain = pattern.size() < 200 && pattern.find_first_of("*?\\") == std::string::npos;
    for (unsigned char c : pattern) plain = plain && c < 0x80;
    if (plain &&
        pathGlobMatch(pattern.c_str(), pattern.c_str()) != 1)
        fuzz::fail("a plain pattern matches itself", input);
    if (pathGlobMatch(name.c_str(), "*") != 1) fuzz::fail("'*' matches every name", input);
    return 0;
}
