// prompt.cpp - console notice, yes/no question and file-name prompt.
#include "fileops/prompt.h"

#include "fileops/errors.h"

#include <cstdio>
#include <cstring>

namespace vexmks {

namespace {

struct PromptState {
    std::FILE *in = nullptr;    // null: stdin
    std::FILE *out = nullptr;   // null: stdout
    char answer[kMsgPromptSize] = "";
} state;

std::FILE *input() {
    return state.in ? state.in : stdin;
}

std::FILE *output() {
    return state.out ? state.out : stdout;
}

void dropRestOfLine(std::FILE *in) {
    int c;
    do c = std::fgetc(in);
    while (c != '\n' && c != EOF);
}

// Splits the prompt text at the first occurrence of its last character (the
// separator): the description goes to prompt, what follows it (the trailing
// separator included) to patterns. Both hold kMsgPromptSize bytes.
void splitPromptText(const char *text, char *prompt, char *patterns) {
    prompt[0] = patterns[0] = '\0';
    if (!text || !*text) return;
    const char separator = text[std::strlen(text) - 1];
    const char *cut = std::strchr(text, separator);
    std::size_t len = static_cast<std::size_t>(cut - text);
    if (len >= kMsgPromptSize) len = kMsgPromptSize - 1;
    std::memcpy(prompt, text, len);
    prompt[len] = '\0';
    std::snprintf(patterns, kMsgPromptSize, "%s", cut + 1);
}

}  // namespace

void msgSetConsole(std::FILE *in, std::FILE *out) {
    state.in = in;
    state.out = out;
}

void fopsPromptResetForTests() {
    state = PromptState();
}

int msgNotify(const char *text) {
    std::fprintf(output(), "%s\n", text ? text : "");
    std::fflush(output());
    return 1;
}

int msgAskYesNo(const char *question, const char *subject) {
    char line[kMsgPromptSize];
    char ask[kMsgPromptSize + 16];   // room for the decoration after a full line
    std::snprintf(line, sizeof line, "%s: %s", subject ? subject : "", question ? question : "");
    std::snprintf(ask, sizeof ask, "%s? [yn](n): ", line);
    std::fputs(ask, output());
    std::fflush(output());
    int first = std::fgetc(input());
    if (first != EOF && first != '\n') dropRestOfLine(input());
    return first == 'y' || first == 'Y';
}

const char *msgPromptLine(msgPromptRequest *request) {
    char prompt[kMsgPromptSize + 2];
    char patterns[kMsgPromptSize];
    splitPromptText(request->promptText, prompt, patterns);
    std::size_t promptLen = std::strlen(prompt);
    if (promptLen == 0 || prompt[promptLen - 1] != ':') std::strcpy(prompt + promptLen, ": ");

    char scratch[kMsgPromptSize];
    for (;;) {
        scratch[0] = '\0';
        std::fputs(prompt, output());
        std::fflush(output());
        if (!std::fgets(state.answer, sizeof state.answer, input())) {
            state.answer[0] = '\0';
            fopsSetError(FOPS_ERR_NO_NAME, nullptr);
            return nullptr;
        }
        char *newline = std::strchr(state.answer, '\n');
        if (newline) {
            *newline = '\0';
            // A line typed with CR LF where the stream does not translate it.
            if (newline > state.answer && newline[-1] == '\r') newline[-1] = '\0';
        } else if (std::strlen(state.answer) == sizeof state.answer - 1) {
            // An overlong line: the rest must not come back as the next answer.
            dropRestOfLine(input());
        }
        const char *value = state.answer[0] ? state.answer
                            : request->defaultAnswer ? request->defaultAnswer : "";
        if (!*value) break;
        if (!request->validator) {
            std::snprintf(scratch, sizeof scratch, "%s", value);
            break;
        }
        if (request->validator(request->validatorData, value, 0, patterns, scratch) == 0) break;
    }
    scratch[sizeof scratch - 1] = '\0';
    if (request->result) std::strcpy(request->result, scratch);
    std::strcpy(state.answer, scratch);
    request->validator = nullptr;
    return state.answer;
}

}  // namespace vexmks
