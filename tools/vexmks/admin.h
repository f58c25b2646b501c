// admin.h - the site administrator's commands of the vexmks host: check,
// explain and show. They link the library core directly, run the start-up in
// this process with watch points installed, and report what it made of the
// installation's files, as text for people or as JSON for scripts.
#ifndef VEXMKS_TOOLS_ADMIN_H
#define VEXMKS_TOOLS_ADMIN_H

#include <cstdio>

namespace vexmks {
namespace admin {

// True for "check", "explain" and "show".
bool isCommand(const char *word);

// True for the commands that, as the plain conversion mode, fall back on the
// bundled example installation when PATH has none (explain, show). check
// always looks at the installation the environment really gives.
bool usesBundledExample(const char *word);

// Runs one command: argv[0] is its name, the rest its arguments. The report
// goes to out. Returns the exit status: 0 no error, 1 an error was found
// (or a quantity failed, or a name is not set), 2 the start-up could not run
// or the command line is wrong.
// check also writes its JSON document to checkJson when that is given, so
// that one start-up yields both forms.
int run(int argc, char **argv, std::FILE *out, std::FILE *checkJson = nullptr);

}  // namespace admin
}  // namespace vexmks

#endif
