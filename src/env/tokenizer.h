// tokenizer.h - splits one command of an environment-language line into
// words: blanks, comments, quotes, the backquote escape, ";" separators,
// variable references and the "vrell" rest-of-line rules.
#ifndef VEXMKS_ENV_TOKENIZER_H
#define VEXMKS_ENV_TOKENIZER_H

namespace vexmks {

struct WordCursor;

// Limits beside the cursor's buffers (8192 bytes of line and of word storage,
// 512 words): a variable name has at most 263 characters, and a line rewritten
// by the parenthesis rule fits 1024 bytes.
constexpr int ENV_VAR_NAME_MAX = 263;
constexpr int ENV_PAREN_LINE_SIZE = 1024;

// Splits the next command at the cursor's read position into its word array.
// Returns 1 when the command has at least one word, 0 when there is nothing
// to run (blank line, comment, only separators), -1 after an error that has
// been reported at level 3. The cursor's more-commands flag tells whether
// the line goes on after a ";"; the read position is left behind it.
int envTokenize(WordCursor *cursor);

// Clears the process-wide scan state.
void envTokenizerResetForTests();

}  // namespace vexmks

#endif
