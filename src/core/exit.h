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

// Registers handler at priority. Returns the stored record, or null when the
// main list cannot be created or the registration is refused: once the exit
// run has begun only priority 80 is still taken (into the late list, while
// the main list runs).
ExitHandler *exitAddHandler(int priority, ExitHandlerFn handler);

// Ends the process with status: prints a stack trace first when |status| > 2
// (and a handler was ever registered); a negative status becomes 1; the exit
// handlers run during the normal exit. Called from inside the exit run, a
// status other than 3 is ignored and the call returns; 3 ends the process at
// once.
void exitProgram(int status);

// Writes message (when not null) and a newline to standard error, then
// exitProgram(status).
void exitFatal(int status, const char *message);

// Reports a failed assertion "Assertion failed: <file>(<line>)." [" -- " message].
// With the variable dbg_assert_continue defined it reports this at level 3
// and returns; otherwise it stops the program with status 3.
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
