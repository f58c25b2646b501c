// Fuzzes the line tokenizer: the input (up to a NUL) is one line, split
// command by command with a few one-text and list variables defined.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/syarg.h"
#include "env/store.h"
#include "env/tokenizer.h"
#include "fuzzsupport.h"

using namespace vexmks;

namespace {

void defineVariables() {
    envSetVar("one", "solo text");
    envSetVar("empty", "");
    envSetVar("pct", "100% $one `x");
    const char *v[] = {"a", "b", "c"};
    envSetList("v", v, 3);
    const char *two[] = {"first word", "second"};
    envSetList("two", two, 2);
    std::vector<std::string> big;
    for (int i = 1; i <= 40; ++i) big.push_back("w" + std::to_string(i));
    std::vector<const char *> bigWords;
    for (const std::string &word : big) bigWords.push_back(word.c_str());
    envSetList("big", bigWords.data(), static_cast<int>(bigWords.size()));
    envSetVar("long", std::string(4000, 'L').c_str());
}

// What one call of the tokenizer gave: its result, the words, the flags and
// where the read position stands in the line.
struct Scan {
    int rc;
    std::vector<std::string> words;
    std::uint32_t flags;
    long readOffset;
    bool operator==(const Scan &other) const {
        return rc == other.rc && words == other.words && flags == other.flags &&
               readOffset == other.readOffset;
    }
};

Scan scanOf(const WordCursor &cursor, int rc) {
    Scan scan{rc, {}, cursor.flags, static_cast<long>(cursor.readPos - cursor.line)};
    if (rc == 1)
        for (int i = 0; i < cursor.count; ++i) scan.words.push_back(cursor.words[i]);
    return scan;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    defineVariables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string line = fuzz::asText(data, size);
    // The cursor's buffers are heap blocks of exactly their size, so that a
    // write past one is caught at once.
    std::vector<char> lineBuffer(ARG_BUFFER_SIZE), storage(ARG_BUFFER_SIZE);
    std::vector<char *> words(ARG_WORD_LIMIT + 1);
    WordCursor cursor{};
    cursor.bufferSize = ARG_BUFFER_SIZE;
    cursor.wordLimit = ARG_WORD_LIMIT;
    cursor.line = lineBuffer.data();
    cursor.storage = storage.data();
    cursor.words = words.data();
    envTokenizerResetForTests();
    if (argCursorLoad(&cursor, line.c_str()) != 0) return 0;   // longer than a line holds

    const char *lineEnd = cursor.line + ARG_BUFFER_SIZE;
    const char *storageEnd = cursor.storage + ARG_BUFFER_SIZE;
    std::vector<Scan> full;
    // Each command moves the read position on, so a line of 8191
    // characters has at most that many commands.
    for (int commands = 0; commands <= ARG_BUFFER_SIZE; ++commands) {
        const char *before = cursor.readPos;
        const int rc = envTokenize(&cursor);
        full.push_back(scanOf(cursor, rc));
        if (rc < -1 || rc > 1) fuzz::fail("result is 1, 0 or -1", line);
        if (rc == 1) {
            if (cursor.count < 1 || cursor.count > ARG_WORD_LIMIT)
                fuzz::fail("a command has 1 to 512 words", line);
            if (cursor.words[cursor.count] != nullptr) fuzz::fail("words end with a null", line);
            for (int i = 0; i < cursor.count; ++i) {
                const char *w = cursor.words[i];
                if (w < cursor.storage || w >= storageEnd) fuzz::fail("words lie in the storage", line);
                if (std::memchr(w, '\0', static_cast<std::size_t>(storageEnd - w)) == nullptr)
                    fuzz::fail("words end inside the storage", line);
            }
        }
        if (cursor.readPos < cursor.line || cursor.readPos >= lineEnd)
            fuzz::fail("the read position stays in the line", line);
        if (rc != 1 && rc != 0) break;
        if (!(cursor.flags & ARG_MORE_COMMANDS)) break;
        if (cursor.readPos <= before) fuzz::fail("a further command moves the read position on", line);
    }

    // An opened cursor starts with small buffers and grows them as the line
    // needs: command by command it must give what the full-size cursor gave.
    argResetForTests();
    envTokenizerResetForTests();
    WordCursor *small = argCursorOpen(line.c_str());
    if (!small) fuzz::fail("a line that fits opens a cursor", line);
    for (std::size_t i = 0; i < full.size(); ++i) {
        const int rc = envTokenize(small);
        if (!(scanOf(*small, rc) == full[i])) fuzz::fail("a small cursor scans as a full-size one", line);
        if (rc != 1 && rc != 0) break;
        if (!(small->flags & ARG_MORE_COMMANDS)) break;
    }
    argCursorRelease();
    return 0;
}
