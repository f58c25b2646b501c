// tokenizer.h - turns the text at a word cursor into the words of one
// command, expanding variable references on the way.
#ifndef VEXMKS_ENV_TOKENIZER_H
#define VEXMKS_ENV_TOKENIZER_H

namespace vexmks {

struct WordCursor;

// Limits of the tokenizer's own (the cursor has ARG_BUFFER_SIZE and
// ARG_WORD_LIMIT): the characters of a variable name, and the bytes of a
// line that "(...)" has been rewritten into.
constexpr int ENV_VAR_NAME_MAX = 263;
constexpr int ENV_PAREN_LINE_SIZE = 1024;

// Fills the cursor's words with the command at its read position and moves
// the read position past it. 1: words to run; 0: none (a blank, a comment,
// bare ";"s); -1: an error, reported at MSG_ERROR. ARG_MORE_COMMANDS is set
// when a ";" leaves more of the line.
int envTokenize(WordCursor *cursor);

// The words of a command text, laid into the cursor's storage and word
// array without the scan, when the text is one command of printable plain
// words between spaces and tabs, and its first word is none the scan
// treats apart: the words the scan would give, where it would lay them.
// False (the cursor's storage and words left in any state) when the text
// needs the scan, or more room than the cursor has. Off with the plain
// runs (envTokenizerTakePlainRunsForTests).
bool envTakePlainCommand(WordCursor *cursor, const char *text);

// Clears the process-wide scan state (and takes plain runs again).
void envTokenizerResetForTests();

// With take false, every word goes through the general scan, without the
// shortcut for words of plain characters (tests compare the two).
void envTokenizerTakePlainRunsForTests(bool take);

}  // namespace vexmks

#endif
