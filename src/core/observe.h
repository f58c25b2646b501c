// observe.h - a watch point on the message funnel for tools that report on
// an installation (the vexmks check command): while one is installed it sees
// every message before it is written and may take it over. Without one the
// funnel behaves exactly as if this file did not exist.
#ifndef VEXMKS_CORE_OBSERVE_H
#define VEXMKS_CORE_OBSERVE_H

namespace vexmks {

// Sees one finished message with its level word; returns true when it has
// taken the message, which is then not written anywhere else.
using MessageObserver = bool (*)(int level, const char *text);

// Installs the observer (null removes it). Null at load.
void msgSetObserver(MessageObserver observer);
MessageObserver msgObserver();

}  // namespace vexmks

#endif
