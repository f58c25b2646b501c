// observe.h - watch points of the command language for tools that report on
// an installation (vexmks check and show): a file that starts to run, a
// variable that is about to be set, and a command word that names no
// command (the language skips it without a word, so only a tool can say).
// Each is null unless a tool installs it, and then only looks: the run and
// the store go on unchanged.
#ifndef VEXMKS_ENV_OBSERVE_H
#define VEXMKS_ENV_OBSERVE_H

namespace vexmks {

// A file was opened and is about to run in the frame at depth; the frames
// below still hold the file and line that started it.
using EnvFileObserver = void (*)(const char *path, int depth);
// name is about to be given a text or a list.
using EnvSetObserver = void (*)(const char *name);

// word, the first word of a command, names no command and is skipped.
using EnvUnknownCommandObserver = void (*)(const char *word);

void envSetFileObserver(EnvFileObserver observer);
EnvFileObserver envFileObserver();
void envSetSetObserver(EnvSetObserver observer);
EnvSetObserver envSetObserver();
void envSetUnknownCommandObserver(EnvUnknownCommandObserver observer);
EnvUnknownCommandObserver envUnknownCommandObserver();

}  // namespace vexmks

#endif
