// Exit handling: statuses, handler order, the late list, fatal stops,
// assertions and the zcore tests. Everything that ends the process runs as a
// death test; handlers write a line to standard error to show that they ran.
#include "core/exit.h"

#include "core/messages.h"
#include "env/store.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vexmks {
namespace {

// Writes the handler's name and the status it was given, which is the line the death-test patterns
// match. The flush gets the line out before the process can end.
void say(const char *what, int status) {
    std::fprintf(stderr, "%s %d\n", what, status);
    std::fflush(stderr);
}
void handlerA(int status) { say("A", status); }
void handlerB(int status) { say("B", status); }
void handlerC(int status) { say("C", status); }

void lateB(int status) { say("late", status); }
// Runs from the late list, because registersDuringMainRun adds it at priority 80, and shows that
// even priority 80 is refused by then.
void refusedInLateRun(int status) {
    say("late-registering", status);
    say(exitAddHandler(80, handlerC) ? "accepted" : "refused", 80);
}
// Tries priorities 80, 96 and 80 from inside the main run. lateB is added before refusedInLateRun
// and also prints before it, so the late list runs oldest first, the reverse of equals in the main
// list.
void registersDuringMainRun(int status) {
    say("main", status);
    say(exitAddHandler(80, lateB) ? "accepted" : "refused", 80);
    say(exitAddHandler(96, handlerC) ? "accepted" : "refused", 96);
    say(exitAddHandler(80, refusedInLateRun) ? "accepted" : "refused", 80);
}
void exitsAgainWith2(int status) {
    say("first", status);
    exitProgram(2);   // ignored: the run goes on
    say("still running", status);
}
// Status 3 differs from the 2 in exitsAgainWith2: the call does not return, so neither the last
// line here nor a handler still waiting may show up in the output.
void exitsAgainWith3(int status) {
    say("stopping", status);
    exitProgram(3);   // ends the process at once
    say("never", status);
}

class Exit : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs before and after every test because registered handlers belong to the process. One left
    // over would add its line to the output of a later death test.
    static void reset() {
        test::resetLibrary();
    }
};

// A negative status ends the process as 1, and the handler is given that 1 too, not the original
// value. The patterns anchored at both ends also prove that -1, 2 and 0 print no trace.
TEST_F(Exit, StatusesAndStackTrace) {
    // Without a stack trace the handler's line is all there is.
    EXPECT_EXIT({ exitAddHandler(96, handlerA); exitProgram(-1); },
                ::testing::ExitedWithCode(1), "^A 1\n$");
    EXPECT_EXIT({ exitAddHandler(96, handlerA); exitProgram(2); },
                ::testing::ExitedWithCode(2), "^A 2\n$");
    EXPECT_EXIT({ exitAddHandler(96, handlerA); exitProgram(0); },
                ::testing::ExitedWithCode(0), "^A 0\n$");
    // A serious status prints the call stack first, then runs the handlers.
    EXPECT_EXIT({ exitAddHandler(96, handlerA); exitProgram(3); },
                ::testing::ExitedWithCode(3), "^#0 0x");
    // This ends as 1 just like -1, but the pattern is open at its start to leave room for lines
    // before the handler's. The status 3 case above is open at its end instead, so it does not
    // check the handler's line.
    EXPECT_EXIT({ exitAddHandler(96, handlerA); exitProgram(-5); },
                ::testing::ExitedWithCode(1), "A 1\n$");
    // No handler ever registered: no hook, so no trace.
    EXPECT_EXIT(exitProgram(3), ::testing::ExitedWithCode(3), "^$");
}

// Skips null and empty texts, so the count covers lines with content. The context must point to an
// int that the caller has set to a starting value.
void countLine(const char *text, void *context) {
    if (text && *text) ++*static_cast<int *>(context);
}

TEST_F(Exit, StackTraceReturnsTheNumberOfLinesItDelivered) {
    int delivered = 0;
    int returned = plat::stackTrace(countLine, &delivered);
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(returned, delivered);
}

// The lower number runs first: A at 96 is registered first yet runs last. Within 80, C was added
// after B and so runs before it, giving C, B, A.
TEST_F(Exit, HandlersRunByPriorityNewestFirstAmongEquals) {
    EXPECT_EXIT(
        {
            exitAddHandler(96, handlerA);
            exitAddHandler(80, handlerB);
            exitAddHandler(80, handlerC);
            exitProgram(1);
        },
        ::testing::ExitedWithCode(1), "^C 1\nB 1\nA 1\n$");
}

// Registering is enough to have the handler called by a plain std::exit; exitProgram need not be
// involved. The handler still receives the exit status, here 0.
TEST_F(Exit, HandlersRunAtTheNormalEndOfTheProcessToo) {
    EXPECT_EXIT(
        {
            exitAddHandler(96, handlerA);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^A 0\n$");
}

TEST_F(Exit, RegistrationsDuringTheRun) {
    // While the main list runs only priority 80 is taken, into the late
    // list; once the late list runs nothing is taken.
    EXPECT_EXIT(
        {
            exitAddHandler(96, registersDuringMainRun);
            exitProgram(1);
        },
        ::testing::ExitedWithCode(1),
        "^main 1\naccepted 80\nrefused 96\naccepted 80\n"
        "late 1\nlate-registering 1\nrefused 80\n$");
}

// In the first case the 2 is dropped altogether: the process ends with 1 and handlerA is still
// given 1.
TEST_F(Exit, HandlerThatExitsAgain) {
    EXPECT_EXIT(
        {
            exitAddHandler(80, exitsAgainWith2);
            exitAddHandler(96, handlerA);
            exitProgram(1);
        },
        ::testing::ExitedWithCode(1), "^first 1\nstill running 1\nA 1\n$");
    // Priority 80 runs first, so handlerA at 96 is still waiting when the second exit comes and is
    // skipped. The new status 3 replaces 1, and the closed pattern shows that no stack trace is
    // printed on this path.
    EXPECT_EXIT(
        {
            exitAddHandler(80, exitsAgainWith3);
            exitAddHandler(96, handlerA);
            exitProgram(1);
        },
        ::testing::ExitedWithCode(3), "^stopping 1\n$");
}

// The caller gets the stored record back with its priority and function filled in. A null function
// is turned down with a null result.
TEST_F(Exit, RegistrationReturnsTheRecord) {
    ExitHandler *h = exitAddHandler(96, handlerA);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->priority, 96);
    EXPECT_EQ(h->function, &handlerA);
    EXPECT_EQ(exitAddHandler(80, nullptr), nullptr);
}

TEST_F(Exit, RegistrationFailsCleanlyWhenMemoryRunsOut) {
    // Fail every allocation from the n-th on, for n = 1, 2, ... until the
    // registration goes through; every failure leaves the lists usable.
    long n = 1;
    for (; n < 10; ++n) {
        // Empties the lists so that each round starts from nothing and must make the same
        // allocations again. Without this, a list left by the round before could change which
        // allocation is the n-th.
        exitResetForTests();
        plat::faultReset();
        plat::faultArm(plat::Fault::Alloc, n, true);
        ExitHandler *h = exitAddHandler(96, handlerA);
        // Disarms before the result is looked at, since the fault is persistent and would
        // otherwise also fail the handlerB registration below.
        plat::faultReset();
        if (h) break;
        ASSERT_NE(exitAddHandler(80, handlerB), nullptr) << n;
    }
    // A final n of 1 would mean the registration succeeded with all allocations failing, so the
    // fault was not reached. An n of 10 would mean it never succeeded.
    EXPECT_GT(n, 1);
    EXPECT_LT(n, 10);
    exitResetForTests();
    // After the failed registration of handlerA, the two later ones must still run in their usual
    // order, C before B, with no trace of A in the output.
    EXPECT_EXIT(
        {
            plat::faultArm(plat::Fault::Alloc, 3, true);   // the list is made, the record is not
            exitAddHandler(96, handlerA);
            plat::faultReset();
            exitAddHandler(80, handlerB);
            exitAddHandler(80, handlerC);
            exitProgram(0);
        },
        ::testing::ExitedWithCode(0), "^C 0\nB 0\n$");
}

// The text and an added newline come out before the handlers run, and the handlers are given the
// same status, 2.
TEST_F(Exit, FatalStopWritesItsMessageFirst) {
    EXPECT_EXIT(
        {
            exitAddHandler(96, handlerA);
            exitFatal(2, "Unable to get the PATH environment variable.");
        },
        ::testing::ExitedWithCode(2), "^Unable to get the PATH environment variable\\.\nA 2\n$");
    // A null message prints nothing, not even an empty line.
    EXPECT_EXIT(exitFatal(1, nullptr), ::testing::ExitedWithCode(1), "^$");
    // The text is written as it stands, so percent signs in it are not read as a format.
    EXPECT_EXIT(exitFatal(1, "50% done %s"), ::testing::ExitedWithCode(1), "^50% done %s\n$");
}

// The first two cases register no handler, so the output ends after the empty line although the
// status is 3. A given message takes the place of the question in the second case.
TEST_F(Exit, AssertionStopsWithStatus3) {
    EXPECT_EXIT(dbgAssertFail(nullptr, "../src/sybasecmds", 877), ::testing::ExitedWithCode(3),
                "^Assertion failed: \\.\\./src/sybasecmds\\(877\\)\\. --DO YOU WANT TO EXIT\\?\n\n$");
    // The regression switch is set inside the death test, so it changes the child process and not
    // the tests that follow.
    EXPECT_EXIT(
        {
            dbgSetRegressionTesting(1);
            dbgAssertFail("table full", "../src/keytable", 12);
        },
        ::testing::ExitedWithCode(3), "^Assertion failed: \\.\\./src/keytable\\(12\\)\\. -- table full\n\n$");
    // With a handler registered the stack trace follows the empty line.
    EXPECT_EXIT(
        {
            exitAddHandler(96, handlerA);
            dbgAssertFail(nullptr, "f", 1);
        },
        ::testing::ExitedWithCode(3), "^Assertion failed: f\\(1\\)\\. --DO YOU WANT TO EXIT\\?\n\n#0 0x");
}

// With the variable set, dbgAssertFail returns to its caller, so these calls run in the test
// process itself without a death test. The line then has no question and no empty line after it.
TEST_F(Exit, AssertionContinuesWhenAskedTo) {
    dbgSetVariableQuery(envHasText);   // as the start-up does
    ASSERT_EQ(envSetVar("dbg_assert_continue", ""), 0);
    struct Case { const char *message; const char *expected; };
    const Case cases[] = {
        {nullptr, "Assertion failed: ../src/path(5).\n"},
        {"bad %s", "Assertion failed: ../src/path(5). -- bad %s\n"},
    };
    // A fresh capture for each case keeps the earlier case's line out of the comparison.
    for (const Case &c : cases) {
        test::CaptureStreams cap;
        dbgAssertFail(c.message, "../src/path", 5);
        EXPECT_EQ(cap.err(), c.expected);
    }
    // An overlong message is cut to the assertion buffer.
    std::string longMessage(5000, 'm');
    test::CaptureStreams cap;
    dbgAssertFail(longMessage.c_str(), "../src/path", 5);
    std::string err = cap.err();
    EXPECT_EQ(err.size(), 1024u) << "1023 characters and the newline";
    // The text before the message is 37 characters long, so character 38 is the first m. Of the
    // 5000, 1023 - 37 = 986 remain.
    EXPECT_EQ(err.substr(0, 38), "Assertion failed: ../src/path(5). -- m");
}

// The first letter decides: "zap" gives the same line as "z". An unknown or empty word prints the
// bare prefix without a newline, and null prints nothing. In all these cases the call returns 0.
TEST_F(Exit, ZcoreTests) {
    struct Case { const char *word; const char *err; };
    const Case cases[] = {
        {nullptr, ""},
        {"x", "zcore: "},
        {"", "zcore: "},
        {"z", "zcore: Divide by zero test\n"},
        {"zap", "zcore: Divide by zero test\n"},
        {"s", "zcore: Segv test\n"},
        {"b", "zcore: Bus error test\n"},
    };
    for (const Case &c : cases) {
        test::CaptureStreams cap;
        EXPECT_EQ(zcore(c.word), 0) << (c.word ? c.word : "(null)");
        EXPECT_EQ(cap.err(), c.err) << (c.word ? c.word : "(null)");
    }
}

TEST_F(Exit, ZcoreAssertion) {
    dbgSetVariableQuery(envHasText);
    ASSERT_EQ(envSetVar("dbg_assert_continue", "1"), 0);
    {
        // The inner block ends this capture before the death test below, which needs standard
        // error for its own matching.
        test::CaptureStreams cap;
        EXPECT_EQ(zcore("a"), 0);
        EXPECT_EQ(cap.err(), "zcore: ASSERT error test\nAssertion failed: ../src/sybasecmds(877).\n");
    }
    // With the variable gone the same word stops the process with status 3, so this half has to
    // run as a death test.
    envUnsetVar("dbg_assert_continue");
    EXPECT_EXIT(zcore("a"), ::testing::ExitedWithCode(3),
                "^zcore: ASSERT error test\n"
                "Assertion failed: \\.\\./src/sybasecmds\\(877\\)\\. --DO YOU WANT TO EXIT\\?\n\n$");
}

}  // namespace
}  // namespace vexmks
