// prompt.h - the only place the file operations talk to the user: a
// notice, a yes/no question, and a validated one-line name prompt.
//
// Console output goes to stdout and answers come from stdin, unless a test
// has put other streams in place with msgSetConsole.
#ifndef VEXMKS_FILEOPS_PROMPT_H
#define VEXMKS_FILEOPS_PROMPT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vexmks {

// Size of the answer buffer, the result scratch and the prompt buffers.
constexpr std::size_t kMsgPromptSize = 1024;

// Checks one answer. Called with the request's validator data, the answer,
// a zero, the pattern part of the prompt text and a kMsgPromptSize-byte
// result scratch. Returns nonzero to ask again; zero accepts the answer,
// after writing the result (for the file operations, a file name) into the
// scratch.
using MsgValidator = int (*)(void *data, const char *answer, int zero, const char *patterns,
                             char *result);

// One prompt, filled by the caller; fields in this order.
struct msgPromptRequest {
    std::int32_t flags;         // dialog flags; not read by the console prompt
    const char *title;          // not read by the console prompt
    const char *promptText;     // description, separator, patterns (the last character is the separator)
    std::int32_t reserved;      // 0
    MsgValidator validator;     // set to null once the answer has been validated
    void *validatorData;        // handed back to the validator
    const char *defaultAnswer;  // used for an empty line; may be null
    const char *mode;           // "re" or "w"; not read by the console prompt
    char *result;               // kMsgPromptSize writable bytes, or null
    const char *help;           // not read by the console prompt
};

// Writes text and a newline on standard output. Returns 1.
int msgNotify(const char *text);

// Shows "<subject>: <question>? [yn](n): " and reads one line. Returns 1 when
// its first character is 'y' or 'Y'; 0 for anything else, an empty line or
// the end of input. The rest of the line is read and dropped.
int msgAskYesNo(const char *question, const char *subject);

// Shows the description of the prompt text (with ": " added unless it ends
// in ':') and reads one line; an empty line takes the default answer. A
// non-empty value goes to the validator, and the prompt is repeated while
// the validator asks for it. Returns the accepted result (what the
// validator wrote; the empty text when the answer and the default were
// empty, or the answer itself when the request has no validator), also
// copied into request->result; request->validator is then null. Returns
// null at the end of input, with 32000028 "No file name specified." recorded
// as the last file-operation error. The returned buffer is overwritten by
// the next call.
const char *msgPromptLine(msgPromptRequest *request);

// Replaces the console streams (null: standard input / standard output).
void msgSetConsole(std::FILE *in, std::FILE *out);

// Tests only: the standard streams again and no answer kept.
void fopsPromptResetForTests();

}  // namespace vexmks

#endif
