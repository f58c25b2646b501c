// glob.cpp - resolving a file name with wildcards or a leading '~' to exactly
// one path.
#include "path/glob.h"

#include "core/exit.h"
#include "core/growarray.h"
#include "core/memory.h"
#include "core/text.h"
#include "path/path.h"
#include "platform/platform.h"

#include <cctype>
#include <cstring>

namespace vexmks {

namespace {

constexpr std::size_t kMaxExpansion = PATH_GLOB_PATH_MAX;   // characters of a path being built
constexpr std::size_t kCompiledMax = PATH_GLOB_COMPONENT_MAX + 1;   // bytes of a compiled component pattern
constexpr std::size_t kScratchMax = 4096;     // bytes of a lowercased copy
constexpr int kMatchCapacity = 1000;

// One character of a compiled pattern. A marked '*' or '?' came escaped with
// '\' and matches only itself.
struct PatternChar {
    char c;
    bool literal;
};

struct CompiledPattern {
    PatternChar chars[kCompiledMax];
    std::size_t length;
};

// The working state of one expansion (one at a time, process-wide) and the
// result buffer that every successful call returns.
struct GlobState {
    char result[kPathMax] = "";
    char buffer[kPathMax] = "";      // the path built so far
    std::size_t length = 0;
    bool failed = false;             // a path grew too long, or listing failed
    GrowArray *matches = nullptr;    // char * per matching path
    std::size_t directoryLength = 0; // the directory part of buffer
    CompiledPattern compiled{};   // initialised in full: no start-up code writes it
} state;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Appends one character to the path being built; past kMaxExpansion
// characters the character is dropped and the expansion marked as failed.
void appendChar(char c) {
    if (state.length >= kMaxExpansion) {
        state.failed = true;
        return;
    }
    state.buffer[state.length++] = c;
    state.buffer[state.length] = '\0';
}

void appendText(const char *text) {
    for (; *text; ++text) appendChar(*text);
}

bool needsExpansion(const char *pattern) {
    return pattern[0] == '~' || std::strpbrk(pattern, "*?") != nullptr;
}

// Lowercases pattern and rewrites it: high bits dropped, runs of '*' become
// one, "\*" and "\?" become a literal '*' or '?'. False when it does not fit.
bool compilePattern(const char *pattern, CompiledPattern *out) {
    std::size_t n = std::strlen(pattern);
    if (n >= kScratchMax) return false;
    char lowered[kScratchMax];
    for (std::size_t i = 0; i <= n; ++i)
        lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
    out->length = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(lowered[i] & 0x7f);
        PatternChar pc = {c, false};
        if (c == '*') {
            if (out->length > 0 && out->chars[out->length - 1].c == '*' &&
                !out->chars[out->length - 1].literal)
                continue;
        } else if (c == '\\') {
            char next = static_cast<char>(lowered[i + 1] & 0x7f);
            if (next == '*' || next == '?') {
                pc = {next, true};
                ++i;
            }
        }
        if (out->length + 1 >= kCompiledMax) return false;
        out->chars[out->length++] = pc;
    }
    return true;
}

bool isStar(const PatternChar &pc) {
    return pc.c == '*' && !pc.literal;
}

// Whole-name match. A star takes any run of characters; when the rest after
// it fails, the star takes one character more. Retrying from the last star
// only gives the same answers as trying the rest at every position after
// each star, without the exponential cost of nested stars.
bool matchCompiled(const CompiledPattern &pattern, const char *name) {
    std::size_t p = 0, n = 0;
    std::size_t starP = static_cast<std::size_t>(-1), starN = 0;
    std::size_t nameLength = std::strlen(name);
    while (n < nameLength) {
        if (p < pattern.length && isStar(pattern.chars[p])) {
            starP = p++;
            starN = n;
            continue;
        }
        if (p < pattern.length) {
            const PatternChar &pc = pattern.chars[p];
            bool one = (pc.c == '?' && !pc.literal) || pc.c == name[n];
            if (one) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP == static_cast<std::size_t>(-1)) return false;
        p = starP + 1;
        n = ++starN;
    }
    while (p < pattern.length && isStar(pattern.chars[p])) ++p;
    return p == pattern.length;
}

bool matchName(const char *name, const CompiledPattern &pattern) {
    std::size_t n = std::strlen(name);
    if (n >= kScratchMax) return false;
    // The name goes through the same folding as the pattern (lower case, then
    // the high bit dropped); folding the pattern alone would keep a byte of
    // 0x80 or above from ever matching itself.
    char lowered[kScratchMax];
    for (std::size_t i = 0; i <= n; ++i)
        lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])) & 0x7f);
    return matchCompiled(pattern, lowered);
}

// Records directory part + name as a match. The text is copied before the
// list grows, so that a failing copy is the first allocation to fail.
void addMatch(const char *directory, std::size_t directoryLength, const char *name) {
    std::size_t nameLength = std::strlen(name);
    if (directoryLength + nameLength > kMaxExpansion) {
        state.failed = true;
        return;
    }
    char *text = static_cast<char *>(memAlloc(directoryLength + nameLength + 1));
    if (!text) exitFatal(1, "GLOB: Out of memory");
    std::memcpy(text, directory, directoryLength);
    std::memcpy(text + directoryLength, name, nameLength + 1);
    if (!state.matches) state.matches = arrCreate(sizeof(char *), kMatchCapacity);
    if (!state.matches || !arrAppend(state.matches, &text)) exitFatal(1, "GLOB: Out of memory");
}

void onEntry(const char *name, void *) {
    if (matchName(name, state.compiled)) addMatch(state.buffer, state.directoryLength, name);
}

// Turns the match list into a null-terminated vector (or null when there
// is none) and forgets the list.
char **takeMatches() {
    if (!state.matches) return nullptr;
    char *end = nullptr;
    if (!arrAppend(state.matches, &end)) exitFatal(1, "GLOB: Out of memory");
    char **vector = reinterpret_cast<char **>(state.matches->base);
    state.matches->base = nullptr;
    arrDestroy(&state.matches);
    return vector;
}

void freeMatches(char **vector) {
    if (!vector) return;
    for (char **p = vector; *p; ++p) memFree(*p);
    memFree(vector);
}

// Builds the match list of pattern. False when the expansion failed.
bool expand(const char *pattern) {
    state.buffer[0] = '\0';
    state.length = 0;
    state.failed = false;
    state.matches = nullptr;
    const char *p = pattern;

    if (*p == '~') {
        appendChar(*p++);
        const char *userName = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_')
            appendChar(*p++);
        if (*p == '\0' || *p == '/') {
            if (p == userName) {
                state.length = 0;
                state.buffer[0] = '\0';
                appendText(pathHomeDir(nullptr));
            } else {
                // No user database: "~bob" stands for "bob".
                std::memmove(state.buffer, state.buffer + 1, state.length);
                --state.length;
            }
            if (state.length > 0 && state.buffer[state.length - 1] == '/' && *p == '/') ++p;
        }
    }

    while (*p && *p != '*' && *p != '?') appendChar(*p++);
    if (state.failed) return false;
    if (*p == '\0') {
        addMatch(state.buffer, state.length, "");
        return !state.failed;
    }

    // Back to the start of the component that holds the wildcard, in the
    // pattern and in the path built so far.
    const char *component = p;
    while (component > pattern && !isSeparator(component[-1])) --component;
    std::size_t directoryLength = state.length;
    while (directoryLength > 0 && !isSeparator(state.buffer[directoryLength - 1])) --directoryLength;
    state.buffer[directoryLength] = '\0';
    state.length = directoryLength;
    state.directoryLength = directoryLength;

    std::size_t componentLength = std::strlen(component);
    if (componentLength >= kCompiledMax) return false;
    char componentPattern[kCompiledMax];
    std::memcpy(componentPattern, component, componentLength + 1);
    strTrim(componentPattern);
    // A wildcard before the last component: no listing can match it.
    if (std::strpbrk(componentPattern, "/\\")) return true;
    if (!compilePattern(componentPattern, &state.compiled)) return false;

    const char *directory = directoryLength > 0 ? state.buffer : "./";
    // Every entry is listed and the compiled pattern alone chooses, so that
    // names match by the same rules on every system.
    if (!plat::listDirectory(directory, onEntry, nullptr)) return false;
    return !state.failed;
}

}  // namespace

int pathGlobMatch(const char *name, const char *pattern) {
    if (!name || !pattern) return 0;
    CompiledPattern compiled;
    if (!compilePattern(pattern, &compiled)) return 0;
    return matchName(name, compiled) ? 1 : 0;
}

const char *pathGlobOne(const char *pattern, int *status) {
    int ignored = 0;
    if (!status) status = &ignored;
    if (!pattern || !needsExpansion(pattern)) {
        *status = PATH_GLOB_ONE;
        if (!pattern) return nullptr;
        std::size_t n = std::strlen(pattern);
        if (n >= kPathMax) {
            *status = PATH_GLOB_NONE;
            return nullptr;
        }
        std::memcpy(state.result, pattern, n + 1);
        return state.result;
    }

    bool ok = expand(pattern);
    char **vector = takeMatches();
    if (!ok || !vector) {
        freeMatches(vector);
        *status = PATH_GLOB_NONE;
        return nullptr;
    }
    const char *result = nullptr;
    if (vector[0] && vector[1]) {
        *status = PATH_GLOB_MANY;
    } else {
        std::strcpy(state.result, vector[0]);   // at most kMaxExpansion characters
        *status = PATH_GLOB_ONE;
        result = state.result;
    }
    freeMatches(vector);
    return result;
}

void pathGlobResetForTests() {
    if (state.matches) {
        char **texts = reinterpret_cast<char **>(state.matches->base);
        for (int i = 0; i < state.matches->count; ++i) memFree(texts[i]);
        arrDestroy(&state.matches);
    }
    state = GlobState();
}

}  // namespace vexmks
