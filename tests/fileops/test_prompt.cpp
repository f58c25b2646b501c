// Tests of the console prompts, fed through files that stand in for the
// console streams.
#include "fileops/prompt.h"

#include "fileops/errors.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vexmks {
namespace {

using test::TempDir;

class ConsolePrompt : public ::testing::Test {
protected:
    void TearDown() override {
        close();
        fopsClearError();
    }
    // Makes input the text of the console and captures what is written.
    void feed(const std::string &input) {
        close();
        test::writeFile(dir.file("in.txt"), input);
        in = std::fopen(dir.file("in.txt").c_str(), "rb");
        out = std::fopen(dir.file("out.txt").c_str(), "wb");
        ASSERT_NE(nullptr, in);
        ASSERT_NE(nullptr, out);
        msgSetConsole(in, out);
    }
    std::string shown() {
        std::fflush(out);
        return test::readFile(dir.file("out.txt"));
    }
    void close() {
        msgSetConsole(nullptr, nullptr);
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        in = out = nullptr;
    }
    TempDir dir;
    std::FILE *in = nullptr;
    std::FILE *out = nullptr;
};

// A validator that records its calls, refuses the first `refusals` answers
// and accepts the next one as "accepted:<answer>".
struct Recorder {
    int refusals = 0;
    std::vector<std::string> answers;
    std::vector<std::string> patterns;
    static int check(void *data, const char *answer, int zero, const char *patterns,
                     char *result) {
        Recorder *self = static_cast<Recorder *>(data);
        EXPECT_EQ(0, zero);
        self->answers.push_back(answer);
        self->patterns.push_back(patterns);
        if (self->refusals-- > 0) return 1;
        std::snprintf(result, kMsgPromptSize, "accepted:%s", answer);
        return 0;
    }
};

msgPromptRequest requestFor(const char *text, const char *defaultAnswer, Recorder *recorder,
                            char *result) {
    msgPromptRequest request;
    std::memset(&request, 0, sizeof request);
    request.promptText = text;
    request.validator = Recorder::check;
    request.validatorData = recorder;
    request.defaultAnswer = defaultAnswer;
    request.mode = "re";
    request.result = result;
    return request;
}

TEST_F(ConsolePrompt, NotifyWritesTheTextAndANewline) {
    feed("");
    EXPECT_EQ(1, msgNotify("'x' does not exist. 100%"));
    EXPECT_EQ("'x' does not exist. 100%\n", shown());
}

TEST_F(ConsolePrompt, YesNoTakesTheFirstCharacter) {
    struct Case {
        const char *input;
        int expected;
    };
    const Case cases[] = {
        {"yes\n", 1}, {"Y\n", 1}, {"n\n", 0}, {"\n", 0}, {"", 0}, {"x\ny\n", 0},
        {" y\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        feed(c.input);
        EXPECT_EQ(c.expected, msgAskYesNo("File Exists. Overwrite? ", "C:/w/board.brd"));
        EXPECT_EQ("C:/w/board.brd: File Exists. Overwrite? ? [yn](n): ", shown());
    }
    // A long line is read to its end: the next question sees the next line.
    feed("y" + std::string(5000, 'e') + "\nn\n");
    EXPECT_EQ(1, msgAskYesNo("Q", "S"));
    EXPECT_EQ(0, msgAskYesNo("Q", "S"));
    // Texts beyond the buffers are cut, never written past them.
    feed("y\n");
    const std::string huge(3000, 'h');
    EXPECT_EQ(1, msgAskYesNo(huge.c_str(), huge.c_str()));
    EXPECT_EQ(std::string(kMsgPromptSize - 1, 'h') + "? [yn](n): ", shown());
}

TEST_F(ConsolePrompt, PromptShowsTheDescriptionAndPassesThePatterns) {
    struct Case {
        const char *text;
        const char *prompt;     // what is shown once
        const char *patterns;   // what the validator receives
    };
    const Case cases[] = {
        {"Board files (*.brd)|*.brd|All Files (*.*)|*.*|", "Board files (*.brd): ",
         "*.brd|All Files (*.*)|*.*|"},
        {"Units file:|*.*|", "Units file:", "*.*|"},
        {nullptr, ": ", ""},
        {"", ": ", ""},
        {"Plain", "Plai: ", ""},   // the last character is the separator, wherever it comes first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prompt);
        feed("board\n");
        Recorder recorder;
        char result[kMsgPromptSize] = "";
        msgPromptRequest request = requestFor(c.text, nullptr, &recorder, result);
        const char *answer = msgPromptLine(&request);
        ASSERT_NE(nullptr, answer);
        EXPECT_STREQ("accepted:board", answer);
        EXPECT_STREQ("accepted:board", result);
        EXPECT_EQ(nullptr, request.validator);
        EXPECT_EQ(c.prompt, shown());
        ASSERT_EQ(1u, recorder.patterns.size());
        EXPECT_EQ(c.patterns, recorder.patterns[0]);
    }
}

TEST_F(ConsolePrompt, DefaultsEmptyAnswersAndRepeatedPrompts) {
    // An empty answer takes the default.
    feed("\n");
    Recorder recorder;
    char result[kMsgPromptSize] = "";
    msgPromptRequest request = requestFor("Name|*|", "units.dat", &recorder, result);
    EXPECT_STREQ("accepted:units.dat", msgPromptLine(&request));
    ASSERT_EQ(1u, recorder.answers.size());
    EXPECT_EQ("units.dat", recorder.answers[0]);

    // An empty answer without a default: an empty result, no validation.
    feed("\n");
    Recorder unused;
    std::strcpy(result, "old");
    request = requestFor("Name|*|", nullptr, &unused, result);
    EXPECT_STREQ("", msgPromptLine(&request));
    EXPECT_STREQ("", result);
    EXPECT_TRUE(unused.answers.empty());
    EXPECT_EQ(nullptr, request.validator);

    // Refused twice: three prompts. A CR before the line feed is dropped.
    feed("a\r\nb\nc\n");
    Recorder picky;
    picky.refusals = 2;
    request = requestFor("Name|*|", nullptr, &picky, result);
    EXPECT_STREQ("accepted:c", msgPromptLine(&request));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), picky.answers);
    EXPECT_EQ("Name: Name: Name: ", shown());

    // An overlong line is one answer, cut; its rest is not the next answer.
    feed(std::string(3000, 'L') + "\n");
    Recorder longOne;
    longOne.refusals = 1;
    request = requestFor("Name|*|", nullptr, &longOne, result);
    EXPECT_EQ(nullptr, msgPromptLine(&request));
    ASSERT_EQ(1u, longOne.answers.size());
    EXPECT_EQ(std::string(kMsgPromptSize - 1, 'L'), longOne.answers[0]);
}

TEST_F(ConsolePrompt, EndOfInputRecordsNoFileName) {
    for (const char *input : {"", "x\n"}) {
        SCOPED_TRACE(input);
        feed(input);
        fopsClearError();
        Recorder recorder;
        recorder.refusals = 5;
        char result[kMsgPromptSize] = "";
        msgPromptRequest request = requestFor("Name|*|", "dflt", &recorder, result);
        EXPECT_EQ(nullptr, msgPromptLine(&request));
        EXPECT_EQ(32000028, fopsErrorCode());
        EXPECT_STREQ("No file name specified.", fopsErrorText());
    }
}

}  // namespace
}  // namespace vexmks
