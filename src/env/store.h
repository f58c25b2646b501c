// store.h - the variable store of the environment language: case-insensitive
// variables holding one text or a list of words, read-only marks, change
// hooks, and the pending environment error code with its texts.
#ifndef VEXMKS_ENV_STORE_H
#define VEXMKS_ENV_STORE_H

#include <cstddef>
#include <cstdint>

namespace vexmks {

// Watches one variable: state is 1 for a set about to stand, 0 for an unset
// (or, called from envWatchVar, whether there is a value now). Returning
// nonzero undoes the set or unset; the answer to envWatchVar's call counts
// for nothing.
typedef int (*EnvHook)(const char *name, int state);

// EnvVar flag bits.
enum : std::uint16_t {
    ENV_READ_ONLY = 0x1,     // set and unset are refused
    ENV_HOOK_LOCKED = 0x4,   // envWatchVar refuses to replace the hook
    ENV_LIST = 0x100,        // value.words holds wordCount words and a null
    ENV_NO_VALUE = 0x200,    // the record exists (mark or hook) but is undefined
    ENV_IN_HOOK = 0x400      // its hook is deciding on a change: no other change now
};

// Bits of a set that survive into the record that replaces the old one.
constexpr std::uint16_t ENV_KEPT_FLAGS = 0xFF;

// The record of a variable, kept in the store under its lowered name; it
// owns its value.
struct EnvVar {
    std::uint16_t flags;
    std::int16_t wordCount;   // words of a list value
    union {
        char *text;           // one-text value
        char **words;         // list value, null-terminated
    } value;
    EnvHook hook;             // may be null
};

// A lowered name with its terminating zero fits ENV_KEY_SIZE bytes; a
// listing line is cut at ENV_LISTING_LINE_SIZE.
constexpr std::size_t ENV_KEY_SIZE = 256;
constexpr std::size_t ENV_LISTING_LINE_SIZE = 8192;
constexpr unsigned ENV_STORE_BUCKETS = 1021;

// Environment error codes (envError).
enum {
    ENV_ERR_NONE = 0,
    ENV_ERR_PARSE = -1,
    ENV_ERR_UNKNOWN = -2,
    ENV_ERR_NO_ENV_FILE = -3,
    ENV_ERR_NO_MEMORY = -4,
    ENV_ERR_NO_MOXENV = -5,
    ENV_ERR_TOO_MANY = -6,
    ENV_ERR_UNDEFINED = -7,
    ENV_ERR_SUBSCRIPT = -8,
    ENV_ERR_OLD_SCRIPT = -9
};

// Makes sure the store exists: 0, or -1 without memory. Writers call it;
// readers do not, and find nothing defined before it.
int envStoreInit();

// Gives name the text (null: ""). 0, also when the watching hook undoes it.
// -1 with an MSG_ERROR message for a read-only variable, a name beyond
// ENV_KEY_SIZE, or no memory ("Out of memory: variable NAME not set", the
// old value kept); -1 silently from inside the variable's own hook (the
// records it is deciding on must stay put).
int envSetVar(const char *name, const char *text);

// envSetVar for a name whose length (nameLength, without the terminator)
// the caller has measured.
int envSetVarOfLength(const char *name, std::size_t nameLength, const char *text);

// Sets a list value from exactly count words (count >= 1), each copied.
// Results as envSetVar; a count below 1 or a null word list gives -1.
int envSetList(const char *name, const char *const *words, int count);

// envSetList for a name of nameLength characters, measured by the caller.
int envSetListOfLength(const char *name, std::size_t nameLength, const char *const *words, int count);

// The value as one text; null and ENV_ERR_UNDEFINED when there is none. A
// text stays valid until the variable changes; a list comes joined with
// single spaces in a buffer that the next envGetVar of a list reuses.
const char *envGetVar(const char *name);

// Whether envGetVar (name) gives a text, with the same error code when not,
// but without joining a list's words.
bool envHasText(const char *name);

// The value as a null-terminated word list; null and ENV_ERR_UNDEFINED when
// there is none. A text comes as a one-word list in a buffer that the next
// such call reuses.
const char *const *envGetWords(const char *name);
// The same for a name of length characters (its terminator there), which
// the caller has measured already; 0 has it measured here.
const char *const *envGetWordsOfLength(const char *name, std::size_t length);

// envGetWordsOfLength for a name (length characters, no terminator needed)
// that an expansion before has left in the store's memos, without a search:
// null, with no error code set, for any other name (the caller then looks
// it up in full).
const char *const *envRecalledWords(const char *name, std::size_t length);

// Word index of a list (0-based; "" below 0, null and ENV_ERR_SUBSCRIPT
// past the end); a text is its own word at every index. Null and
// ENV_ERR_UNDEFINED when there is no value.
const char *envGetWord(const char *name, int index);

// The value read by envParseInt: 1 and *out, or 0 and *out = 0.
int envGetInt(const char *name, int *out);

// 1 with the value clamped to min ... max in *out, or 0 with *out = def.
int envGetIntRange(const char *name, int *out, int min, int max, int def);

// Drops name's value, unless it is read-only (an MSG_ERROR message), its
// hook objects, or its hook is running. A watched variable keeps its hook.
void envUnsetVar(const char *name);

// With a name: marks it read-only (an undefined name stays undefined but can
// no longer be set). With a null name: lists the read-only variables.
// Returns 0 (also when a name is refused as too long, after reporting it).
int envSetReadOnly(const char *name);

// Lists the defined variables under the title "Defined Variables".
void envListVars();

// Puts hook on name and returns the one it replaces (or null), or
// envHookRefused() when that one is locked or memory runs out. flags:
// ENV_WATCH_CALL_NOW, ENV_WATCH_LOCK.
constexpr int ENV_WATCH_CALL_NOW = 0x1;   // tell the new hook the current state
constexpr int ENV_WATCH_LOCK = 0x2;       // no later envWatchVar replaces it
EnvHook envWatchVar(const char *name, EnvHook hook, int flags);

// The result of envWatchVar that says "refused" (the -1 of the interface).
inline EnvHook envHookRefused() {
    return reinterpret_cast<EnvHook>(static_cast<std::intptr_t>(-1));
}

// The pending environment error code, 0 when none is pending.
int envError();
void envSetError(int code);

// The template for the pending code (null for 0), and clears the code.
const char *envErrorText();

// Reads text as [+][-]digits, all of it, wrapping at 32 bits: 1 and *out,
// or 0 and *out = 0. "" fails; a sign with no digits reads as 0.
int envParseInt(const char *text, int *out);

// Joins words with single spaces. With a null buffer, allocates (memAlloc)
// exactly the room needed and returns it, or null for an empty list or when
// memory runs out; the caller frees it with memFree. With a buffer of size
// bytes (size >= 1), writes the joined text there, cut to size - 1
// characters if it does not fit, and returns the buffer.
char *envJoinWords(char *buffer, std::size_t size, const char *const *words);

// Lowers name's ASCII letters into key (ENV_KEY_SIZE bytes). Returns 0, or
// -1 when the name is null or does not fit (the key is then left empty).
int envLowerName(const char *name, char *key);

// Destroys the store and clears the error code and the read caches.
void envStoreResetForTests();

// With plain, every record and text block of the store comes from the heap
// on its own instead of from the store's chunks, and every read looks its
// name up afresh (the two ways must behave alike; tests compare them). Set
// it on an empty store; a reset clears it.
void envStoreSetPlainForTests(bool plain);

}  // namespace vexmks

#endif
