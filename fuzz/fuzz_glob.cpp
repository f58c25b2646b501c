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

    // A pattern without wildcards or escapes, short enough, matches itself
    // (names are folded like patterns, high bytes included); a lone star
    // matches every name. The high bit is dropped before wildcards are seen,
    // so 0xAA is a star, 0xDC a backslash and 0x80 the end: the folded form
    // decides.
    bool plain = pattern.size() < 200;
    for (unsigned char c : pattern) {
        char folded = static_cast<char>(c & 0x7f);
        plain = plain && folded != '\0' && folded != '*' && folded != '?' && folded != '\\';
    }
    if (plain &&
        pathGlobMatch(pattern.c_str(), pattern.c_str()) != 1)
        fuzz::fail("a plain pattern matches itself", input);
    if (pathGlobMatch(name.c_str(), "*") != 1) fuzz::fail("'*' matches every name", input);
    return 0;
}
