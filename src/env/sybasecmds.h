// sybasecmds.h - the built-in commands of the environment language and the
// command table that holds them.
#ifndef VEXMKS_ENV_SYBASECMDS_H
#define VEXMKS_ENV_SYBASECMDS_H

namespace vexmks {

struct CommandTable;

// The table of the twenty built-in commands, in their fixed order: alias,
// unalias, funckey, button, unbutton, alias_protect, echo, repeat_again,
// return, scriptmode, set, settoggle, unset, readonly, source, ifvar, ifnvar,
// file_register, file_unregister, zcore. The dispatcher uses it unless told
// otherwise.
CommandTable *envBuiltinCommands();

// The handlers. Each takes its words from the current word cursor and
// returns 0, or -1 after a usage error (reported). file_register and
// file_unregister live with the extension registry (extensions.h).
int envCmdIgnoreWords();   // alias, unalias, funckey, button, unbutton: accepted, nothing kept
int envCmdAliasProtect();
int envCmdEcho();
int envCmdRepeatAgain();
int envCmdReturn();
int envCmdScriptmode();   // start-up also hands it the words of the scriptmode variable
int envCmdSet();
int envCmdSettoggle();
int envCmdUnset();
int envCmdReadonly();
int envCmdSource();
int envCmdIfvar();        // returns what running the chosen text returns
int envCmdIfnvar();
int envCmdZcore();

// Room for the text that echo prints and for the else-text of ifvar/ifnvar
// (terminating zero included).
constexpr int ENV_ECHO_SIZE = 8192;
constexpr int ENV_ELSE_TEXT_SIZE = 1024;

}  // namespace vexmks

#endif
