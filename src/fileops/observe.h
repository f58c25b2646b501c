// observe.h - a watch point of the file-type catalogue for tools that report
// on an installation (vexmks show): a NAME=value record of the catalogue is
// about to give a variable its default. Null unless a tool installs it; it
// only looks.
#ifndef VEXMKS_FILEOPS_OBSERVE_H
#define VEXMKS_FILEOPS_OBSERVE_H

namespace vexmks {

using FopsDefaultObserver = void (*)(const char *name);

void fopsSetDefaultObserver(FopsDefaultObserver observer);
FopsDefaultObserver fopsDefaultObserver();

}  // namespace vexmks

#endif
