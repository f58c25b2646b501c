// sybasecmds.cpp - the built-in commands of the environment language.
#include "env/sybasecmds.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/exit.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "core/text.h"
#include "env/extensions.h"
#include "env/runner.h"
#include "env/source.h"
#include "env/store.h"

namespace vexmks {

namespace {

// ---- the command table ------------------------------------------------------

const char kMissingVariable[] = "Missing variable name";

const CommandEntry builtinEntries[] = {
    {"alias", envCmdIgnoreWords, 0},
    {"unalias", envCmdIgnoreWords, 0, 1, 0, "Missing alias name"},
    {"funckey", envCmdIgnoreWords, 0},
    {"button", envCmdIgnoreWords, 0},
    {"unbutton", envCmdIgnoreWords, 0, 1, 0, "Missing mouse button name"},
    {"alias_protect", envCmdAliasProtect, 0},
    {"echo", envCmdEcho, 0},
    {"repeat_again", envCmdRepeatAgain, 0},
    {"return", envCmdReturn, 0},
    {"scriptmode", envCmdScriptmode, 0},
    {"set", envCmdSet, 0},
    {"settoggle", envCmdSettoggle, 0, 1, 0, kMissingVariable},
    {"unset", envCmdUnset, 0, 1, 0, kMissingVariable},
    {"readonly", envCmdReadonly, 0},
    {"source", envCmdSource, 0},
    {"ifvar", envCmdIfvar, 0},
    {"ifnvar", envCmdIfnvar, 0},
    {"file_register", envCmdFileRegister, 0},
    {"file_unregister", envCmdFileUnregister, 0, 1, 0, "Missing Extension name"},
    {"zcore", envCmdZcore, 0},
    {nullptr, nullptr, 0},
};

CommandTable builtinTable = {builtinEntries, sizeof(CommandEntry), nullptr, CMD_INDEX_NOT_BUILT, 0,
                             0, 0};

// ---- scriptmode options --------------------------------------------------------

struct ModeOption {
    const char *text;
    std::uint32_t bit;
};

const ModeOption modeOptions[] = {
    {"-flush", ENV_MODE_FLUSH},           {"+flush", ENV_MODE_FLUSH},
    {"-continue", ENV_MODE_CONTINUE},     {"+continue", ENV_MODE_CONTINUE},
    {"-step", ENV_MODE_STEP},             {"+step", ENV_MODE_STEP},
    {"-echo", ENV_MODE_ECHO},             {"+echo", ENV_MODE_ECHO},
    {"-invisible", ENV_MODE_INVISIBLE},   {"+invisible", ENV_MODE_INVISIBLE},
    {"-noinfo", ENV_MODE_NOINFO},         {"+noinfo", ENV_MODE_NOINFO},
    {"-warnerrors", ENV_MODE_WARNERRORS}, {"+warnerrors", ENV_MODE_WARNERRORS},
    {"-beep", ENV_MODE_BEEP},             {"+beep", ENV_MODE_BEEP},
};

// ---- helpers --------------------------------------------------------------------

bool sameIgnoringCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// Joins words with single spaces into buffer (size bytes), keeping whole
// words only: a word that does not fit in full is dropped together with every
// word after it.
void joinWholeWords(char *buffer, std::size_t size, char *const *words) {
    std::size_t length = 0;
    buffer[0] = '\0';
    for (; words && *words; ++words) {
        std::size_t wordLength = std::strlen(*words);
        std::size_t need = (length ? 1 : 0) + wordLength;
        if (length + need >= size) break;
        if (length) buffer[length++] = ' ';
        std::memcpy(buffer + length, *words, wordLength);
        length += wordLength;
        buffer[length] = '\0';
    }
}

int runIfvar(bool negated) {
    int count = 0;
    char **words = argTakeAll(&count);
    if (!words || count < 2) {
        msgReport(MSG_PLAIN, "%s",
                  negated ? "Usage: ifnvar <VARIABLE> \"then_cmd\" \"else_cmd\""
                          : "Usage: ifvar <VARIABLE> \"then_cmd\" \"else_cmd\"");
        return -1;
    }
    // The else words are joined into a command text of at most 1023
    // characters. A longer one is cut at a word boundary, never inside a
    // word, so the command that runs is made of the words as written and no
    // cut-off fragment can turn into another name or path.
    // They are joined only when that branch runs.
    bool defined = envHasText(words[0]);
    if (defined != negated) return argRunText(0, words[1]);
    char elseText[ENV_ELSE_TEXT_SIZE];
    joinWholeWords(elseText, sizeof elseText, words + 2);
    return argRunText(0, elseText);
}

}  // namespace

CommandTable *envBuiltinCommands() {
    return &builtinTable;
}

// ---- the alias family: accepted, nothing is kept ---------------------------------

int envCmdIgnoreWords() {
    argSkip(0);
    return 0;
}

int envCmdAliasProtect() {
    int count = 0;
    char **words = argTakeAll(&count);
    if (!words || count == 0) {
        msgReport(MSG_WARNING, "Usage: %s [-n|-y] <alias>", "alias_protect");
        return -1;
    }
    const char *name = words[0];
    if (std::strcmp(name, "-n") == 0 || std::strcmp(name, "-y") == 0)
        name = count > 1 ? words[1] : nullptr;
    if (!name) {
        msgReport(MSG_WARNING, "%s: No such alias", "alias_protect");
        return -1;
    }
    return 0;
}

// ---- output -------------------------------------------------------------------------

int envCmdEcho() {
    int count = 0;
    char **words = argTakeAll(&count);
    // The joined text has room for 8191 characters, as much as one message
    // holds; a longer one is cut there (envJoinWords never writes past the
    // buffer).
    char text[ENV_ECHO_SIZE];
    text[0] = '\0';
    if (words) envJoinWords(text, sizeof text, words);
    msgReport(MSG_PLAIN, "%s", text);
    return 0;
}

// ---- file position --------------------------------------------------------------------

int envCmdRepeatAgain() {
    envRewindCurrentFile();
    return 0;
}

int envCmdReturn() {
    envSkipRestOfCurrentFile();
    return 0;
}

// ---- scriptmode -------------------------------------------------------------------------

int envCmdScriptmode() {
    if (argCount() == 0) {
        char text[256];
        std::size_t length = 0;
        std::memcpy(text, "set: ", 6);
        length = 5;
        std::uint32_t mode = envScriptMode();
        for (const ModeOption &option : modeOptions) {
            if (option.text[0] != '+' || !(mode & option.bit)) continue;
            std::size_t optionLength = std::strlen(option.text);
            std::memcpy(text + length, option.text, optionLength);
            length += optionLength;
            text[length++] = ' ';
            text[length] = '\0';
        }
        msgReport(MSG_PLAIN, "%s", text);
        return 0;
    }

    for (;;) {
        const char *word = argNext();
        if (!word) break;
        std::size_t wordLength = std::strlen(word);
        const ModeOption *candidate = nullptr;
        int candidates = 0;
        for (const ModeOption &option : modeOptions) {
            if (std::strncmp(option.text, word, wordLength) == 0) {
                candidate = &option;
                ++candidates;
            }
        }
        if (candidates == 0) {
            argSkip(-1);
            break;
        }
        if (candidates > 1) {
            const char *command = argCommand();
            msgReport(MSG_ERROR, "%s option '%s' is an ambiguous, supply more of option name",
                      (command && *command) ? command : "scriptmode", word);
            break;
        }
        if (candidate->text[0] == '+')
            envSetScriptMode(envScriptMode() | candidate->bit);
        else
            envSetScriptMode(envScriptMode() & ~candidate->bit);
    }
    return 0;
}

// ---- variables ----------------------------------------------------------------------------

int envCmdSet() {
    int count = 0;
    char **words = argTakeAll(&count);
    if (!words || count == 0) {
        envListVars();
        return 0;
    }

    // The values are taken where the words lie: the first value may start
    // inside a word ("a=b", "=b"), and its slot in the cursor's word array
    // (the handler's to use until the next command) is pointed there, so
    // no list of values is built beside the words.
    const char *name = words[0];
    char **values = words + 1;
    int valueCount = count - 1;
    // The search for '=' measures the name on the way: the store is given
    // its length.
    char *equals = const_cast<char *>(textFindOrEnd(words[0], '='));
    const std::size_t nameLength = static_cast<std::size_t>(equals - words[0]);
    if (*equals) {
        // "a=b c" is "a b c"; "a=" leaves only the name.
        *equals = '\0';
        if (equals[1]) {
            words[0] = equals + 1;
            values = words;
            valueCount = count;
        }
    } else if (count > 1 && words[1][0] == '=') {
        // "a = b" and "a =b" are "a b".
        if (words[1][1]) {
            ++words[1];
        } else {
            ++values;
            --valueCount;
        }
    }

    if (valueCount > 1)
        envSetListOfLength(name, nameLength, values, valueCount);
    else
        envSetVarOfLength(name, nameLength, valueCount ? values[0] : "");
    return 0;
}

int envCmdSettoggle() {
    int count = 0;
    char **words = argTakeAll(&count);
    if (!words) return 0;   // the dispatcher has seen to the name
    const char *name = words[0];
    char *const *values = words + 1;
    int valueCount = count - 1;

    const char *current = envGetVar(name);
    if (current && valueCount <= 1) {
        envUnsetVar(name);
        return 0;
    }
    const char *value = valueCount > 0 ? values[0] : "";
    if (current) {
        for (int i = 0; i < valueCount; ++i) {
            if (sameIgnoringCase(current, values[i])) {
                value = values[(i + 1) % valueCount];
                break;
            }
        }
    }
    envSetVar(name, value);
    return 0;
}

int envCmdUnset() {
    int count = 0;
    char **words = argTakeAll(&count);
    for (int i = 0; i < count && words[i]; ++i) envUnsetVar(words[i]);
    return 0;
}

int envCmdReadonly() {
    const char *name = argNext();
    envSetReadOnly(name);   // null lists the read-only variables
    return 0;
}

// ---- running other files and texts ------------------------------------------------------

int envCmdSource() {
    int count = 0;
    char **words = argTakeAll(&count);
    bool quiet = false;
    if (words) {
        static const char *const options[] = {"q", nullptr};
        int index = 0;
        while (argGetOption(&count, words, options, nullptr, &index) != -1) quiet = true;
    }
    if (words && count > 0 && words[0]) {
        envSourceFile(words[0], quiet ? ENV_SOURCE_QUIET : 0);
        return 0;
    }
    if (quiet) return 0;
    msgReport(MSG_WARNING, "Usage error: source [-q] file # -q is quiet");
    return -1;
}

int envCmdIfvar() {
    return runIfvar(false);
}

int envCmdIfnvar() {
    return runIfvar(true);
}

// ---- fault tests ----------------------------------------------------------------------------

int envCmdZcore() {
    return zcore(argNext());
}

}  // namespace vexmks
