// store.h - the variable store of the environment language: case-insensitive
// variables holding one text or a list of words, read-only marks, change
// hooks, and the pending environment error code with its texts.
#ifndef VEXMKS_ENV_STORE_H
#define VEXMKS_ENV_STORE_H

#include <cstddef>
#include <cstdint>

namespace vexmks {

// Change hook: called with the lowered name and 1 when a value is being set
// (or, at registration, when the variable has a value), 0 when it is being
// unset (or has no value). A nonzero result vetoes a set or an unset; the
// result of the call made at registration is ignored.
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

// One variable, the value of the store's table entry under the lowered name.
// The value is owned by the record (heap copies).
struct EnvVar {
    std::uint16_t flags;
    std::int16_t wordCount;   // words of a list value
    union {
        char *text;           // one-text value
        char **words;         // list value, null-terminated
    } value;
    EnvHook hook;             // may be null
};

// Limits: a lowered name and its terminating zero fit the 256-byte key
// buffer; a listing line holds 8192 bytes.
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

// Creates the store table if it does not exist yet. Returns 0, or -1 when
// the table cannot be created. Every writing operation calls it first; reads
// never create the store (with no store every variable is undefined).
int envStoreInit();

// Sets a one-text value (a null text stores the empty text). Returns 0, also
// when a hook vetoes the change; -1 when the variable is read-only (reported
// at level 3), the name does not fit the key buffer (reported at level 3),
// memory runs out ("Out of memory: variable NAME not set" at level 3, the
// old value kept), or the variable's own hook is running (silent:
// a hook that sets or unsets the variable it watches is refused, since the
// records it decides on must stay in place until it returns).
int envSetVar(const char *name, const char *text);

// Sets a list value from exactly count words (count >= 1), each copied.
// Results as envSetVar; a count below 1 or a null word list gives -1.
int envSetList(const char *name, const char *const *words, int count);

// The value as one text, or null (envError = -7) when undefined. A one-text
// value is returned as stored (valid until the variable is next set or
// unset); a list is joined with single spaces into a text that the store
// keeps until the next envGetVar of a list.
const char *envGetVar(const char *name);

// Whether envGetVar (name) gives a text, with the same error code when not,
// but without joining a list's words.
bool envHasText(const char *name);

// The value as a null-terminated word list, or null (envError = -7). A list
// gives the stored array; a one-text value gives a shared two-slot array
// (the text and a null) that the next such call overwrites.
const char *const *envGetWords(const char *name);

// One word: a one-text value gives its text for any index; a list gives the
// empty text for a negative index, the word for 0 ... wordCount-1, and null
// with envError = -8 past the end. Undefined: null, envError = -7.
const char *envGetWord(const char *name, int index);

// 1 with the value in *out, or 0 with *out = 0 when the variable is
// undefined, empty or not an integer by envParseInt.
int envGetInt(const char *name, int *out);

// 1 with the value clamped to min ... max in *out, or 0 with *out = def.
int envGetIntRange(const char *name, int *out, int min, int max, int def);

// Removes a variable; nothing happens for an undefined name. A read-only
// variable is reported at level 3 and kept; a hook may veto. A variable
// with a hook keeps its record (and hook) without a value. Nothing happens
// while the variable's own hook is running.
void envUnsetVar(const char *name);

// With a name: marks it read-only (an undefined name stays undefined but can
// no longer be set). With a null name: lists the read-only variables.
// Returns 0 (also when a name is refused as too long, after reporting it).
int envSetReadOnly(const char *name);

// Lists the defined variables under the title "Defined Variables".
void envListVars();

// Installs a change hook and returns the previous one (null if none), or
// envHookRefused() when the current hook is locked (or the watch cannot be
// recorded). flags bit 1: call the hook at once with the current state;
// bit 2: lock the hook.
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

// Parses a whole text as a decimal integer: an optional "+", then an
// optional "-", then digits (32-bit, wrapping). Returns 1 with the value in
// *out, or 0 with *out = 0. The empty text fails; a lone sign gives 0.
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
namespace store {
inline void resetForTests() { envStoreResetForTests(); }
}  // namespace store

}  // namespace vexmks

#endif
