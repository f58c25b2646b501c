// exit.h - ending the process in order: exit handlers, fatal stops, assertions.
//
// Exit handlers run once, in ascending priority (newest first among equals),
// with the recorded exit status, from the run-time library's at-exit list:
// when exitProgram leaves, when the process ends normally, or when the
// library is unloaded.
#ifndef VEXMKS_CORE_EXIT_H
#define VEXMKS_CORE_EXIT_H

namespace vexmks {

using ExitHandlerFn = void (*)(int status);

// One registration; function is cleared once it has been called.
struct ExitHandler {
    int priority;
    ExitHandlerFn function;
};

// Priorities of the library's own handlers.
constexpr int EXIT_PRIORITY_TEMP_CLEANUP = 80;
constexpr int EXIT_PRIORITY_CLOSE_FILES = 96;

// Adds handler to the exit run at priority. Returns its record, or null when
// memory runs out or the run has begun: from then on only
// EXIT_PRIORITY_TEMP_CLEANUP is taken, and only while the main list runs
// (it goes to a late list run after it).
ExitHandler *exitAddHandler(int priority, ExitHandlerFn handler);

// Ends the process with status (a negative one becomes 1) after the exit
// run; a magnitude above EXIT_TRACE_ABOVE, once any handler exists, first
// writes a stack trace. Inside the run only EXIT_STATUS_ASSERT ends the
// process (at once); any other status returns to the caller.
constexpr int EXIT_TRACE_ABOVE = 2;
constexpr int EXIT_STATUS_ASSERT = 3;
void exitProgram(int status);

// Writes message (when not null) and a newline to standard error, then
// exitProgram(status).
void exitFatal(int status, const char *message);

// Reports "Assertion failed: <file>(<line>)." (then " -- " and message).
// Returns after an MSG_ERROR report when dbg_assert_continue is defined (see
// dbgSetVariableQuery); otherwise stops with EXIT_STATUS_ASSERT.
void dbgAssertFail(const char *message, const char *sourceFile, int line);

// The regression-testing flag (start-up sets it when REGRESSION_TESTING is
// defined): when set, a fatal assertion does not add " --DO YOU WANT TO EXIT?".
void dbgSetRegressionTesting(int on);
int dbgRegressionTesting();

// Tells whether a variable is defined; the exit sequence asks it about
// dbg_assert_continue. Installed from above (null, as at load: never).
using DbgVariableQuery = bool (*)(const char *name);
void dbgSetVariableQuery(DbgVariableQuery query);

// The fault tests of the zcore command, chosen by the first letter of word:
// z, s, b write their line after "zcore: " and return; a runs a failing
// assertion (../src/sybasecmds, line 877). A null word does nothing; any other
// word writes only "zcore: ". Returns 0.
int zcore(const char *word);

// Puts the module back as at load (lists freed, phase 0, status 0). The
// at-exit registration of the run, once made, stays for the process.
void exitResetForTests();

}  // namespace vexmks

#endif
