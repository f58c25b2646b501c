// test_store.cpp - the variable store: case-insensitive names, one-text and
// list values, read-only marks, hooks, listings and the error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/keytable.h"
#include "core/memory.h"
#include "core/messages.h"
#include "env/store.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

namespace vexmks {
namespace {

// The store, its hooks and the armed faults are global to the process, so they are cleared before
// and after each test. Tests that need a clean store for each of their cases call the same reset
// inside their loops.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // Faults go first, so that resetting the library runs with allocation working.
        plat::faultReset();
        test::resetLibrary();
    }
};

// Hooks record what they saw in this log.
struct HookLog {
    std::vector<std::string> calls;   // "name=state:value-or-(none)"
    int veto = 0;                     // result for state 1 calls
    int vetoUnset = 0;                // result for state 0 calls
};
// Hooks are plain functions called with a name and a state, so what they record and what they
// answer has to pass through a global. Tests assign a new log before they attach the hook.
HookLog g_log;

int recordingHook(const char *name, int state) {
    // The value is read through the store while the change is still being decided. In a set this
    // already gives the new value, in an unset the one about to go.
    const char *value = envGetVar(name);
    g_log.calls.push_back(std::string(name) + "=" + std::to_string(state) + ":" +
                          (value ? value : "(none)"));
    return state ? g_log.veto : g_log.vetoUnset;
}

// Accepts everything; it serves as a second hook that can be told apart from the recording one by
// its address.
int otherHook(const char *, int) { return 0; }

TEST_F(StoreTest, NamesAreCaseInsensitiveAndListedLowered) {
    EXPECT_EQ(0, envSetVar("Foo", "1"));
    EXPECT_STREQ("1", envGetVar("FOO"));
    EXPECT_STREQ("1", envGetVar("foo"));
    EXPECT_EQ(0, envSetVar("_Hidden", "two words"));
    test::CaptureStreams capture;
    envListVars();
    std::string out = capture.out();
    // Ordinary names are padded to twelve characters behind two blanks, while a name with a
    // leading underscore gets one blank and no padding.
    EXPECT_NE(std::string::npos, out.find("set  foo          = 1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("set _hidden = two words\n")) << out;
    EXPECT_EQ(out.size() - std::string("Defined Variables\n").size(),
              out.rfind("Defined Variables\n"))
        << "the title comes below the lines";
    EXPECT_EQ("", capture.err());
}

TEST_F(StoreTest, ListingsFollowTheTableWalkOrder) {
    const std::vector<std::string> names = {"zeta", "alpha", "path", "home", "b", "moxenv",
                                            "dbg_mmap", "zrspath", "a1", "ab"};
    for (const std::string &name : names) ASSERT_EQ(0, envSetVar(name.c_str(), "v"));
    envSetReadOnly("home");
    envSetReadOnly("b");

    // The order a table of the store's size walks the same keys in.
    KeyTable *model = tblCreate(ENV_STORE_BUCKETS, nullptr);
    ASSERT_NE(nullptr, model);
    for (const std::string &name : names) tblInsert(name.c_str(), nullptr, model);
    std::string expectedSet, expectedReadOnly;
    // The walk passes a single untyped pointer to its callback, so both expected listings travel
    // through this small struct.
    struct Ctx { std::string *set, *ro; } ctx{&expectedSet, &expectedReadOnly};
    tblWalk(model, [](const char *key, void *, void *c) {
        Ctx *x = static_cast<Ctx *>(c);
        char line[64];
        std::snprintf(line, sizeof line, "set  %-12s = v\n", key);
        *x->set += line;
        if (std::string(key) == "home" || std::string(key) == "b") {
            std::snprintf(line, sizeof line, "readonly  %-12s\n", key);
            *x->ro += line;
        }
    }, &ctx);
    tblRemove(nullptr, model);

    test::CaptureStreams capture;
    envListVars();
    // With a null name the call marks nothing and lists the read-only names instead.
    envSetReadOnly(nullptr);
    EXPECT_EQ(expectedSet + "Defined Variables\n" + expectedReadOnly + "Read-Only Variables\n",
              capture.out());
}

TEST_F(StoreTest, ReadOnlyUndefinedNameStaysUndefinedAndCannotBeSet) {
    // Marking an unknown name creates a record without a value. Reads go on treating it as
    // undefined and the listing of variables leaves it out, but sets are refused.
    EXPECT_EQ(0, envSetReadOnly("x"));
    EXPECT_EQ(nullptr, envGetVar("x"));
    EXPECT_EQ(ENV_ERR_UNDEFINED, envError());
    test::CaptureStreams capture;
    EXPECT_EQ(-1, envSetVar("X", "1"));
    const char *words[] = {"a", "b"};
    EXPECT_EQ(-1, envSetList("x", words, 2));
    // There is no value to remove, so this gives no message; the expected errors come from the two
    // sets alone, with the name spelt as each caller wrote it.
    envUnsetVar("x");
    envListVars();
    envSetReadOnly(nullptr);
    EXPECT_EQ("X is read only, cannot be set\nx is read only, cannot be set\n", capture.err());
    EXPECT_EQ("Defined Variables\nreadonly  x" + std::string(11, ' ') + "\nRead-Only Variables\n",
              capture.out());
}

TEST_F(StoreTest, ReadOnlyDefinedVariableKeepsItsValue) {
    envSetVar("_ro", "kept");
    envSetReadOnly("_RO");
    test::CaptureStreams capture;
    EXPECT_EQ(-1, envSetVar("_ro", "new"));
    // Refusing an unset has its own wording, "is set read only, cannot be unset", which differs
    // from that for a set.
    envUnsetVar("_Ro");
    envSetReadOnly(nullptr);
    EXPECT_EQ("_ro is read only, cannot be set\n_Ro is set read only, cannot be unset\n",
              capture.err());
    EXPECT_EQ("readonly _ro\nRead-Only Variables\n", capture.out());
    EXPECT_STREQ("kept", envGetVar("_ro"));
}

TEST_F(StoreTest, ListValues) {
    const char *words[] = {"a", "b", "c"};
    ASSERT_EQ(0, envSetList("v", words, 3));
    words[0] = "changed";   // the store holds copies
    EXPECT_STREQ("a b c", envGetVar("v"));
    const char *const *got = envGetWords("V");
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ("a", got[0]);
    EXPECT_STREQ("c", got[2]);
    // The array of words ends with a null pointer, so callers can walk it without knowing the
    // count.
    EXPECT_EQ(nullptr, got[3]);

    struct Row { int index; const char *word; int error; };
    // A negative index gives an empty word and no error, whereas an index past the last word gives
    // null and the subscript error. With three words, 2 is the last that works and 3 the first
    // that fails.
    const Row rows[] = {{0, "a", 0}, {2, "c", 0}, {-1, "", 0}, {-1000, "", 0},
                        {3, nullptr, ENV_ERR_SUBSCRIPT}, {99, nullptr, ENV_ERR_SUBSCRIPT}};
    for (const Row &row : rows) {
        // The error code stays set until something clears it, so a failure in one row would
        // otherwise be seen again in the next.
        envSetError(0);
        const char *word = envGetWord("v", row.index);
        if (row.word) {
            EXPECT_STREQ(row.word, word) << row.index;
        } else {
            EXPECT_EQ(nullptr, word) << row.index;
        }
        EXPECT_EQ(row.error, envError()) << row.index;
    }
    // A list of no words is refused, and the name is not defined by the attempt.
    EXPECT_EQ(-1, envSetList("w", words, 0));
    EXPECT_EQ(nullptr, envGetVar("w"));
}

// A list's words are copied into the record whether they lie one behind the
// other in one buffer (as a command's words do, then copied as one run) or
// apart; past the first sixteen words, of every length, the empty one and a
// null (stored as "") included.
TEST_F(StoreTest, ListWordsCopiedFromOneBufferOrApart) {
    struct Layout { const char *what; bool adjoining; bool withNull; };
    const Layout layouts[] = {
        {"one behind the other", true, false},
        {"a byte apart", false, false},
        {"with a null word", true, true},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        std::vector<std::string> expected;
        // The lengths go from 0 to 6 three times over, each word with its own letter, so a word
        // copied from the wrong place or with the wrong length shows up.
        for (int i = 0; i < 21; ++i) expected.push_back(std::string(i % 7, static_cast<char>('a' + i)));
        if (layout.withNull) expected[18] = "";
        std::vector<char> buffer(512, 'x');
        std::vector<const char *> words;
        std::size_t at = 0;
        for (const std::string &word : expected) {
            std::memcpy(buffer.data() + at, word.c_str(), word.size() + 1);
            words.push_back(buffer.data() + at);
            // One byte is the terminator. The second, when the words lie apart, leaves an "x" in
            // between, so copying the words as one run would shift those that follow.
            at += word.size() + (layout.adjoining ? 1 : 2);
        }
        if (layout.withNull) words[18] = nullptr;
        ASSERT_EQ(0, envSetList("spread", words.data(), static_cast<int>(words.size())));
        std::fill(buffer.begin(), buffer.end(), 'z');   // the store holds copies
        const char *const *got = envGetWords("spread");
        ASSERT_NE(nullptr, got);
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], got[i]) << i;
        EXPECT_EQ(nullptr, got[expected.size()]);
    }
}

TEST_F(StoreTest, JoinedTextOfAListLastsUntilTheNextListRead) {
    const char *one[] = {"x", "y"};
    const char *two[] = {"p", "q", "r"};
    envSetList("one", one, 2);
    envSetList("two", two, 3);
    envSetVar("plain", "text");
    const char *first = envGetVar("one");
    EXPECT_STREQ("text", envGetVar("plain"));   // a one-text read keeps the cache
    EXPECT_STREQ("x y", first);
    // Reading a second list rewrites the shared joined text, so the pointer from the first read is
    // not looked at again from here on.
    EXPECT_STREQ("p q r", envGetVar("two"));
}

TEST_F(StoreTest, HasTextAnswersAsAReadWould) {
    // Texts, lists, read-only names without a value, unset and unknown
    // names, with the error code a read leaves.
    const char *list[] = {"x", "y"};
    envSetVar("text", "t");
    envSetVar("empty", "");
    envSetList("list", list, 2);
    envSetReadOnly("valueless");
    envSetVar("gone", "g");
    envUnsetVar("gone");
    // A plain read sets the standard for both the answer and the error code, so no expected values
    // are written down here. "empty" counts as having a text, while "valueless" has a record but
    // no text.
    for (const char *name : {"text", "EMPTY", "list", "valueless", "gone", "unknown"}) {
        envSetError(0);
        const bool read = envGetVar(name) != nullptr;
        const int readError = envError();
        envSetError(0);
        EXPECT_EQ(read, envHasText(name)) << name;
        EXPECT_EQ(readError, envError()) << name;
    }
}

TEST_F(StoreTest, NamesTextsAndListsOfEveryShortLengthAreCopiedWhole) {
    // Short keys, texts and adjoining list words are copied in pieces of a
    // few bytes: every length across the pieces' edges, with a different
    // byte at every place, reads back exactly, and its neighbour in the
    // store is untouched.
    ASSERT_EQ(0, envSetVar("guard", "kept"));
    for (std::size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE(length);
        std::string name, text;
        for (std::size_t i = 0; i < length; ++i) {
            // Small and capital letters take turns (a, B, c, D), so the lowering has work to do in
            // every piece of the name.
            name += static_cast<char>((i % 2 ? 'A' : 'a') + i % 26);
            // The values run from 33 to 122, which keeps the terminator out of the text. As 7 and
            // 90 share no factor, no two of the up to 40 places hold the same byte.
            text += static_cast<char>('!' + (i * 7 + length) % 90);
        }
        std::string lowered = name;
        for (char &c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        ASSERT_EQ(0, envSetVar(name.c_str(), text.c_str()));
        EXPECT_EQ(text, envGetVar(lowered.c_str()));
        // A list of two words laid one behind the other: length bytes in all
        // with their terminators.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        // The byte in the middle becomes a terminator and splits the text into two words. With
        // length 5 it is index 2, which leaves two characters on either side; with length 1 both
        // words are empty.
        buffer[length / 2] = '\0';
        const char *words[] = {buffer.data(), buffer.data() + length / 2 + 1};
        const std::string first(words[0]), second(words[1]);
        // The extra letter in front keeps the list apart from the text stored under the same name
        // just before.
        ASSERT_EQ(0, envSetList(("l" + name).c_str(), words, 2));
        std::fill(buffer.begin(), buffer.end(), 'z');
        const char *const *got = envGetWords(("l" + lowered).c_str());
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(first, got[0]);
        EXPECT_EQ(second, got[1]);
        EXPECT_EQ(nullptr, got[2]);
    }
    EXPECT_STREQ("kept", envGetVar("guard"));
}

TEST_F(StoreTest, OneTextValues) {
    EXPECT_EQ(0, envSetVar("t", "with blanks"));
    // A variable with one text is not split at its blanks, and the index is ignored: negative or
    // too large, it still gives the whole text without a subscript error.
    for (int index : {-5, 0, 1, 7}) EXPECT_STREQ("with blanks", envGetWord("t", index));
    const char *const *words = envGetWords("t");
    ASSERT_NE(nullptr, words);
    EXPECT_STREQ("with blanks", words[0]);
    EXPECT_EQ(nullptr, words[1]);
    envSetVar("u", "other");
    const char *const *again = envGetWords("u");
    // The second call fills the same array again, so the pointer from the first now shows the
    // other variable's text. A caller that needs both has to copy one.
    EXPECT_EQ(words, again) << "one shared two-slot array";
    EXPECT_STREQ("other", words[0]);

    EXPECT_EQ(0, envSetVar("empty", nullptr));
    EXPECT_STREQ("", envGetVar("empty"));
    // Reset from a list to one text and back.
    const char *list[] = {"l1", "l2"};
    envSetList("t", list, 2);
    EXPECT_STREQ("l2", envGetWord("t", 1));
    envSetVar("t", "single");
    EXPECT_STREQ("single", envGetWord("t", 1));
}

// A variable set again and again: shorter, equal, longer and empty texts,
// a part of its own text, and a longer text that finds no memory.
TEST_F(StoreTest, SettingATextAgainKeepsTheExactValue) {
    const char *const texts[] = {"abcdefgh", "abc", "xyz", "abcdefghijklmnop", "", "q"};
    for (const char *text : texts) {
        ASSERT_EQ(0, envSetVar("v", text));
        EXPECT_STREQ(text, envGetVar("v"));
    }
    envSetVar("v", "0123456789");
    // The new text lies inside the storage it is about to replace. Characters 4 to 9 of
    // "0123456789" must arrive whole, even though source and target overlap.
    EXPECT_EQ(0, envSetVar("v", envGetVar("v") + 4));
    EXPECT_STREQ("456789", envGetVar("v"));
    EXPECT_EQ(0, envSetVar("v", envGetVar("v")));
    EXPECT_STREQ("456789", envGetVar("v"));

    // The longer text's block must come from the heap for the fault to
    // reach it (the store's chunks serve it otherwise).
    envStoreSetPlainForTests(true);
    // The fault stays on, because a single failed allocation would be made good by the store's
    // second try.
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(-1, envSetVar("v", "longer than the old text"));
    // "short" has 5 characters and the old text 6, so it is written into the room already there
    // and succeeds while each allocation fails.
    EXPECT_EQ(0, envSetVar("v", "short")) << "fits the old text's room";
    plat::faultReset();
    EXPECT_STREQ("short", envGetVar("v"));
    EXPECT_EQ(0, envSetVar("V", "longer than the old text"));
    EXPECT_STREQ("longer than the old text", envGetVar("v"));
}

// Nothing has been set since the reset. Reads must report an undefined variable, and the unset and
// the listing must cope, without relying on a store having been created first.
TEST_F(StoreTest, ReadsWithoutAStoreFindNothing) {
    EXPECT_EQ(nullptr, envGetVar("x"));
    EXPECT_EQ(ENV_ERR_UNDEFINED, envError());
    envSetError(0);
    EXPECT_EQ(nullptr, envGetWords("x"));
    EXPECT_EQ(ENV_ERR_UNDEFINED, envError());
    envSetError(0);
    EXPECT_EQ(nullptr, envGetWord("x", 0));
    EXPECT_EQ(ENV_ERR_UNDEFINED, envError());
    envUnsetVar("x");
    test::CaptureStreams capture;
    envListVars();
    EXPECT_EQ("Defined Variables\n", capture.out());
}

TEST_F(StoreTest, UnsetRemovesAndIgnoresUndefined) {
    envSetVar("gone", "1");
    envUnsetVar("GONE");
    EXPECT_EQ(nullptr, envGetVar("gone"));
    test::CaptureStreams capture;
    envUnsetVar("never");
    EXPECT_EQ("", capture.err());
    // After the unset the name can be used again like a new one.
    EXPECT_EQ(0, envSetVar("gone", "2"));
    EXPECT_STREQ("2", envGetVar("gone"));
}

TEST_F(StoreTest, HookSeesNewValueAndMayVeto) {
    g_log = HookLog();
    envSetVar("w", "old");
    EXPECT_EQ(nullptr, envWatchVar("W", recordingHook, 0));
    g_log.veto = 1;
    // A vetoed set returns 0 like one that worked, so a caller learns of the veto only by reading
    // the value back.
    EXPECT_EQ(0, envSetVar("w", "new")) << "a veto is silent";
    EXPECT_STREQ("old", envGetVar("w"));
    g_log.veto = 0;
    const char *list[] = {"n1", "n2"};
    EXPECT_EQ(0, envSetList("w", list, 2));
    EXPECT_STREQ("n1 n2", envGetVar("w"));
    g_log.vetoUnset = 1;
    envUnsetVar("w");
    EXPECT_STREQ("n1 n2", envGetVar("w"));
    g_log.vetoUnset = 0;
    envUnsetVar("w");
    EXPECT_EQ(nullptr, envGetVar("w"));
    // The hook stays attached through the unset.
    envSetVar("w", "again");
    // The first set came before the hook was attached and is not in the log. Vetoed changes are,
    // with the value that was proposed, and the unset appears twice because the first attempt was
    // refused.
    EXPECT_EQ((std::vector<std::string>{"w=1:new", "w=1:n1 n2", "w=0:n1 n2", "w=0:n1 n2",
                                        "w=1:again"}),
              g_log.calls);
    // Attaching a hook replaces the one before and returns it; for the first hook on a name that
    // is null.
    EXPECT_EQ(recordingHook, envWatchVar("w", otherHook, 0)) << "the previous hook";
    test::CaptureStreams capture;
    envListVars();
    EXPECT_EQ("set  w            = again\nDefined Variables\n", capture.out());
}

// A hook that meddles with the variable it is deciding on, from inside.
struct Meddle {
    enum Action { SetAgain, SetList, Unset, DropHookThenUnset, SetOther } action = SetAgain;
    int veto = 0;
    // 99 cannot come from a set, so it shows that the hook made no nested one.
    int nestedResult = 99;
    int calls = 0;
};
Meddle g_meddle;

int meddlingHook(const char *name, int) {
    // Counted before anything else, so a nested change that called the hook again would show as a
    // second call.
    ++g_meddle.calls;
    const char *words[] = {"x", "y"};
    switch (g_meddle.action) {
    case Meddle::SetAgain: g_meddle.nestedResult = envSetVar(name, "inner"); break;
    case Meddle::SetList: g_meddle.nestedResult = envSetList(name, words, 2); break;
    case Meddle::Unset: envUnsetVar(name); break;
    case Meddle::DropHookThenUnset:
        // Dropping the hook from within its own call must not open the way for the unset that
        // follows: the change in progress still decides.
        envWatchVar(name, nullptr, 0);
        envUnsetVar(name);
        break;
    case Meddle::SetOther: g_meddle.nestedResult = envSetVar("other", name); break;
    }
    return g_meddle.veto;
}

TEST_F(StoreTest, HookChangingItsOwnVariableFromInsideIsRefused) {
    // The outer change decides alone; run under the sanitizers this shows
    // that no record or entry is freed under the hook.
    struct Case {
        Meddle::Action action;
        int veto;
        bool outerUnset;
        const char *expected;   // value afterwards, null: undefined
        int nestedResult;       // of a nested set (99: none made)
    };
    // A nested set of the same variable gives -1 whatever the hook answers, and the answer alone
    // then settles the outer change. The last row sets a different variable from inside, which is
    // allowed and gives 0.
    const Case cases[] = {
        {Meddle::SetAgain, 1, false, "old", -1},
        {Meddle::SetAgain, 0, false, "new", -1},
        {Meddle::SetList, 1, false, "old", -1},
        {Meddle::SetList, 0, false, "new", -1},
        {Meddle::Unset, 1, false, "old", 99},
        {Meddle::Unset, 0, false, "new", 99},
        {Meddle::DropHookThenUnset, 1, false, "old", 99},
        {Meddle::DropHookThenUnset, 0, false, "new", 99},
        {Meddle::SetAgain, 1, true, "old", -1},
        {Meddle::SetAgain, 0, true, nullptr, -1},
        {Meddle::Unset, 1, true, "old", 99},
        {Meddle::Unset, 0, true, nullptr, 99},
        {Meddle::DropHookThenUnset, 0, true, nullptr, 99},
        {Meddle::SetOther, 0, false, "new", 0},
    };
    for (const Case &c : cases) {
        const std::string label = std::to_string(&c - cases);
        reset();
        g_meddle = Meddle();
        envSetVar("m", "old");
        ASSERT_EQ(nullptr, envWatchVar("m", meddlingHook, 0));
        g_meddle.action = c.action;
        g_meddle.veto = c.veto;
        if (c.outerUnset) {
            envUnsetVar("m");
        } else {
            // 0 is expected in the vetoed rows too, so the value read afterwards is what tells the
            // two outcomes apart.
            EXPECT_EQ(0, envSetVar("m", "new")) << label;
        }
        EXPECT_EQ(1, g_meddle.calls) << label;
        EXPECT_EQ(c.nestedResult, g_meddle.nestedResult) << label;
        const char *value = envGetVar("m");
        if (c.expected) {
            EXPECT_STREQ(c.expected, value) << label;
        } else {
            EXPECT_EQ(nullptr, value) << label;
        }
        if (c.action == Meddle::SetOther) {
            EXPECT_STREQ("m", envGetVar("other")) << label;
        }
        // The variable takes changes again once the hook has returned.
        g_meddle.action = Meddle::SetOther;
        g_meddle.veto = 0;
        EXPECT_EQ(0, envSetVar("m", "after")) << label;
        EXPECT_STREQ("after", envGetVar("m")) << label;
    }
}

TEST_F(StoreTest, WatchAtOnceAndLock) {
    g_log = HookLog();
    // Bit 1 calls the hook at once and bit 2 locks it in place. The immediate call reports state
    // 0, because the name has no value yet.
    EXPECT_EQ(nullptr, envWatchVar("dbg_x", recordingHook, 3));
    EXPECT_EQ(nullptr, envGetVar("dbg_x")) << "a valueless record";
    {
        test::CaptureStreams capture;
        envListVars();
        EXPECT_EQ("Defined Variables\n", capture.out());
    }
    // A refusal is a marker of its own and not null, which would mean that there had been no hook
    // before.
    EXPECT_EQ(envHookRefused(), envWatchVar("DBG_X", otherHook, 0));
    envSetVar("dbg_x", "on");   // the lock survives a set
    EXPECT_EQ(envHookRefused(), envWatchVar("dbg_x", otherHook, 1));
    envSetVar("defined", "yes");
    envWatchVar("defined", recordingHook, 1);
    // The call made while attaching only informs the hook of the current value, so there is no
    // change that its answer could stop.
    g_log.veto = 1;   // ignored at registration
    envWatchVar("defined", recordingHook, 1);
    EXPECT_STREQ("yes", envGetVar("defined"));
    EXPECT_EQ((std::vector<std::string>{"dbg_x=0:(none)", "dbg_x=1:on", "defined=1:yes",
                                        "defined=1:yes"}),
              g_log.calls);
}

TEST_F(StoreTest, NamesUpToTheKeyBufferAreTakenLongerOnesRefused) {
    // The longest name that fits is 255 characters and a terminator.
    const std::string fits(255, 'N');
    const std::string tooLong(256, 'n');
    EXPECT_EQ(0, envSetVar(fits.c_str(), "ok"));
    EXPECT_STREQ("ok", envGetVar(std::string(255, 'n').c_str()));
    test::CaptureStreams capture;
    EXPECT_EQ(-1, envSetVar(tooLong.c_str(), "no"));
    const char *list[] = {"a"};
    EXPECT_EQ(-1, envSetList(tooLong.c_str(), list, 1));
    // The name is refused with a message, yet the result is still 0.
    EXPECT_EQ(0, envSetReadOnly(tooLong.c_str()));
    EXPECT_EQ(envHookRefused(), envWatchVar(tooLong.c_str(), otherHook, 0));
    envUnsetVar(tooLong.c_str());   // never defined: silent
    EXPECT_EQ(nullptr, envGetVar(tooLong.c_str()));
    EXPECT_EQ(ENV_ERR_UNDEFINED, envError());
    const std::string line = tooLong + ": Variable name too long\n";
    // The four lines come from the set, the list, the read-only mark and the watch. The unset and
    // the read treat the name as one that is not defined and print nothing.
    EXPECT_EQ(line + line + line + line, capture.err());
    char key[ENV_KEY_SIZE];
    EXPECT_EQ(-1, envLowerName(tooLong.c_str(), key));
    EXPECT_STREQ("", key);
    // Only the letters A to Z are changed; the byte above the ASCII range goes through as it is.
    EXPECT_EQ(0, envLowerName("MiXeD_9\xC4", key));
    EXPECT_STREQ("mixed_9\xC4", key);
}

TEST_F(StoreTest, SetsOfAMeasuredNameMatchThePlainSets) {
    // A set given the name's length does what the plain set does with the
    // same name: the same lowered key, value, list and result, the same
    // refusal (and message) for a name past the key buffer, one byte
    // either side of its edges.
    const char *list[] = {"w1", "w2"};
    for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 17u, 33u, 255u, 256u}) {
        SCOPED_TRACE(length);
        std::string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>((i % 3 ? 'a' : 'A') + i % 26);
        // The two names differ in their first letter alone, so both kinds of set run in the same
        // store on names of equal length without overwriting each other.
        const std::string measured = "M" + name.substr(1), plain = "P" + name.substr(1);
        std::string lowered = name;
        for (char &c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const std::string measuredKey = "m" + lowered.substr(1), plainKey = "p" + lowered.substr(1);
        // The list name is one character longer. At length 255 the text is therefore stored while
        // the list, with 256, is refused, which is why the words are read back only below 255.
        const std::string measuredList = measured + "L", plainList = plain + "L";
        std::string errMeasured, errPlain;
        int rcMeasured, rcPlain, listMeasured, listPlain;
        {
            test::CaptureStreams capture;
            rcMeasured = envSetVarOfLength(measured.c_str(), measured.size(), "value");
            listMeasured = envSetListOfLength(measuredList.c_str(), measuredList.size(), list, 2);
            errMeasured = capture.err();
        }
        {
            test::CaptureStreams capture;
            rcPlain = envSetVar(plain.c_str(), "value");
            listPlain = envSetList(plainList.c_str(), list, 2);
            errPlain = capture.err();
        }
        EXPECT_EQ(rcPlain, rcMeasured);
        EXPECT_EQ(listPlain, listMeasured);
        // The messages quote names that differ in one letter, so their sizes are compared and not
        // their texts.
        EXPECT_EQ(errPlain.size(), errMeasured.size());
        EXPECT_EQ(length < 256 ? 0 : -1, rcMeasured);
        const char *value = envGetVar(measuredKey.c_str());
        EXPECT_EQ(rcPlain == 0, value != nullptr);
        if (value) {
            EXPECT_STREQ("value", value);
        }
        if (length < 255) {
            EXPECT_EQ(0, listMeasured);
            const char *const *words = envGetWords((measuredKey + "l").c_str());
            ASSERT_NE(nullptr, words);
            EXPECT_STREQ("w2", words[1]);
        }
        if (rcPlain == 0) {
            EXPECT_STREQ("value", envGetVar(plainKey.c_str()));
        }
    }
}

TEST_F(StoreTest, ParseInt) {
    struct Row { const char *text; int ok; int value; };
    // One plus and then one minus may stand in front, in that order, so "+-7" is read and "-+7" is
    // not. A sign alone counts as 0. A number that is too large wraps: 4294967296 is 2 to the
    // power of 32 and gives 0.
    const Row rows[] = {{"42", 1, 42},   {"+7", 1, 7},    {"-7", 1, -7},  {"+-7", 1, -7},
                        {"-", 1, 0},     {"+", 1, 0},     {"", 0, 0},     {" 7", 0, 0},
                        {"7 ", 0, 0},    {"-+7", 0, 0},   {"7x", 0, 0},   {"0", 1, 0},
                        {"2147483647", 1, 2147483647},    {"4294967296", 1, 0}};
    for (const Row &row : rows) {
        // Starting from 99 shows that a failed parse writes 0 instead of leaving the old number.
        int value = 99;
        EXPECT_EQ(row.ok, envParseInt(row.text, &value)) << row.text;
        EXPECT_EQ(row.value, value) << row.text;
    }
    int value = 5;
    EXPECT_EQ(0, envParseInt(nullptr, &value));
}

TEST_F(StoreTest, IntegerReads) {
    envSetVar("n", "9000");
    envSetVar("neg", "-3");
    envSetVar("blank", "");
    envSetVar("word", "abc");
    struct Row { const char *name; int result; int value; };
    const Row plain[] = {{"n", 1, 9000}, {"neg", 1, -3}, {"blank", 0, 0}, {"word", 0, 0},
                         {"undefined", 0, 0}};
    for (const Row &row : plain) {
        int value = 77;
        EXPECT_EQ(row.result, envGetInt(row.name, &value)) << row.name;
        EXPECT_EQ(row.value, value) << row.name;
    }
    // A number outside the range is moved to the nearer end and still counts as read: 9000 becomes
    // 5000 and -3 becomes 0. The default of 42 is used only when there is no number at all.
    const Row ranged[] = {{"n", 1, 5000}, {"neg", 1, 0}, {"undefined", 0, 42}, {"word", 0, 42}};
    for (const Row &row : ranged) {
        int value = 77;
        EXPECT_EQ(row.result, envGetIntRange(row.name, &value, 0, 5000, 42)) << row.name;
        EXPECT_EQ(row.value, value) << row.name;
    }
}

TEST_F(StoreTest, ErrorTextsAreReadOnce) {
    struct Row { int code; const char *text; };
    const Row rows[] = {
        {-1, "Error in parsing environmental file"},
        {-2, "Unknown environmental processing error"},
        {-3, "Can't find Morvane env file, incorrectly installed software or obsolete MOXENV "
             "set incorrectly."},
        {-4, "Out of memory"},
        {-5, "The MOXENV variable is not set"},
        {-6, "Too many environmental variables on line"},
        {-7, "%s: Variable not defined"},
        {-8, "%s: Subscript out of range"},
        {-9, "%s: is an old script, convert before running"},
        {-10, "Unknown environmental processing error"},
        {5, "Unknown environmental processing error"},
    };
    for (const Row &row : rows) {
        envSetError(row.code);
        // Reading the text also clears the code, so the next read gives null. The placeholder for
        // the name is returned unfilled, and codes without a text of their own share the
        // unknown-error text.
        EXPECT_STREQ(row.text, envErrorText()) << row.code;
        EXPECT_EQ(0, envError());
        EXPECT_EQ(nullptr, envErrorText()) << row.code;
    }
}

TEST_F(StoreTest, JoinWords) {
    const char *words[] = {"ab", "", "c", nullptr};
    // Without a buffer the text is allocated and the caller has to free it. The empty word still
    // gets its separators, hence the two blanks.
    char *joined = envJoinWords(nullptr, 0, words);
    ASSERT_NE(nullptr, joined);
    EXPECT_STREQ("ab  c", joined);
    memFree(joined);
    const char *none[] = {nullptr};
    // With no words the outcome depends on the buffer: null without one, an empty string in the
    // one that was given.
    EXPECT_EQ(nullptr, envJoinWords(nullptr, 0, none));
    char buffer[6] = "xxxxx";
    EXPECT_EQ(buffer, envJoinWords(buffer, sizeof buffer, none));
    EXPECT_STREQ("", buffer);
    struct Row { std::size_t size; const char *text; };
    // The size includes the terminator, so 5 leaves room for "ab" and two blanks, and 1 for
    // nothing but the terminator.
    const Row rows[] = {{6, "ab  c"}, {5, "ab  "}, {3, "ab"}, {2, "a"}, {1, ""}};
    for (const Row &row : rows) {
        char cut[8];
        std::memset(cut, '#', sizeof cut);
        envJoinWords(cut, row.size, words);
        EXPECT_STREQ(row.text, cut) << row.size;
        EXPECT_EQ('#', cut[row.size]) << "nothing written past the buffer";
    }
}

TEST_F(StoreTest, ListingLinesAreCutToTheLineBuffer) {
    const std::string value(9000, 'v');
    envSetVar("long", value.c_str());
    test::CaptureStreams capture;
    envListVars();
    std::string out = capture.out();
    std::string head = "set  long         = ";
    ASSERT_EQ(0u, out.find(head));
    // Head and value together fill the line buffer except for its terminator; the newline comes on
    // top of that.
    EXPECT_EQ(head + std::string(ENV_LISTING_LINE_SIZE - 1 - head.size(), 'v') +
                  "\nDefined Variables\n",
              out);
}

TEST_F(StoreTest, AllocationFailuresLeaveTheOldValue) {
    const char *list[] = {"x", "y", "z"};
    ASSERT_EQ(0, envSetVar("keep", "old"));
    // Fail the n-th allocation from then on, n = 1, 2, ... until the set
    // succeeds; every failure must leave the old value and name the variable.
    int result = -1;
    for (long nth = 1; nth < 20 && result != 0; ++nth) {
        test::CaptureStreams capture;
        // Moving the first failing allocation on by one each time reaches the steps of the set in
        // turn, so a failure halfway through is tested as well as one at the start.
        plat::faultArm(plat::Fault::Alloc, nth, true);
        result = envSetList("keep", list, 3);
        plat::faultReset();
        if (result != 0) {
            EXPECT_STREQ("old", envGetVar("keep")) << nth;
            EXPECT_NE(std::string::npos,
                      capture.err().find("Out of memory: variable keep not set\n"))
                << nth;
        }
    }
    // Shows that the loop ended because a set succeeded, not because it reached its limit.
    EXPECT_EQ(0, result);
    EXPECT_STREQ("x y z", envGetVar("keep"));
    // A new name whose insertion fails is not half-created.
    result = -1;
    for (long nth = 1; nth < 20 && result != 0; ++nth) {
        plat::faultArm(plat::Fault::Alloc, nth, true);
        result = envSetVar("fresh", "1");
        plat::faultReset();
        if (result != 0) {
            // A record left without its value would block nothing at once, but a half-made entry
            // could be found later; the name must read as undefined.
            EXPECT_EQ(nullptr, envGetVar("fresh")) << nth;
        }
    }
    EXPECT_EQ(0, result);
    EXPECT_STREQ("1", envGetVar("fresh"));
}

TEST_F(StoreTest, AWriteOutOfMemoryIsReportedByNameAndTheProcessGoesOn) {
    // The store's creation, a new record, a longer text for an existing one
    // and a list: each fails with -1 and says which variable was lost.
    const char *const list[] = {"x", "y"};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        envStoreResetForTests();
        envStoreSetPlainForTests(true);   // each block from the heap, where the fault is
        // The first step skips this, so there the creation of the store is what fails. The later
        // steps already have a store holding a value that must survive.
        if (step > 0) envSetVar("old", "a");
        test::CaptureStreams capture;
        plat::faultArm(plat::Fault::Alloc, 1, true);
        int result = 0;
        if (step == 0) result = envSetVar("Fresh", "1");
        if (step == 1) result = envSetVar("New", "1");
        if (step == 2) result = envSetVar("Old", "a longer text");
        if (step == 3) result = envSetList("OLD", list, 2);
        plat::faultReset();
        EXPECT_EQ(-1, result);
        const char *const named[] = {"Fresh", "New", "Old", "OLD"};
        EXPECT_NE(std::string::npos,
                  capture.err().find(std::string("Out of memory: variable ") + named[step] +
                                     " not set\n"))
            << capture.err();
        if (step > 0) {
            EXPECT_STREQ("a", envGetVar("old"));
        }
    }
    // A single failure is absorbed by the retry.
    plat::faultArm(plat::Fault::Alloc, 1, false);
    EXPECT_EQ(0, envSetVar("a", "1"));
    plat::faultReset();
    EXPECT_STREQ("1", envGetVar("a"));
}

// The store's blocks come from shared chunks: a set that needs a new chunk
// the heap refuses is reported by name like any other lost value, and
// everything set before stays readable.
TEST_F(StoreTest, ASetThatFindsNoChunkIsReportedAndEarlierValuesStay) {
    // The store is created before the fault is armed, so that the failure comes from a later set
    // and not from the creation.
    ASSERT_EQ(0, envStoreInit());
    plat::faultArm(plat::Fault::Alloc, 1, true);
    int set = 0;
    std::string lost;
    {
        test::CaptureStreams capture;
        // Sets go on working as long as the room already obtained lasts. The limit ends the loop
        // if the heap is never asked, and the assertion after it reports that case.
        for (; set < 100000; ++set) {
            const std::string name = "Var" + std::to_string(set);
            if (envSetVar(name.c_str(), ("value " + name).c_str()) != 0) break;
        }
        lost = "Var" + std::to_string(set);
        EXPECT_NE(std::string::npos,
                  capture.err().find("Out of memory: variable " + lost + " not set\n"))
            << capture.err();
    }
    plat::faultReset();
    ASSERT_LT(set, 100000) << "no set ever needed the heap";
    EXPECT_EQ(nullptr, envGetVar(lost.c_str()));
    for (int i = 0; i < set; ++i) {
        // Names are looked up in small letters, but the stored text still contains "Var", since
        // values keep their spelling.
        const std::string name = "var" + std::to_string(i);
        ASSERT_STREQ(("value Var" + std::to_string(i)).c_str(), envGetVar(name.c_str())) << i;
    }
    EXPECT_EQ(0, envSetVar(lost.c_str(), "now"));
    EXPECT_STREQ("now", envGetVar(lost.c_str()));
}

// The same mix of sets, lists, longer and shorter texts, unsets, sets into
// freed room and reads under names spelt either way (some watched, some
// vetoed), run on the store as it is and on the plain store (blocks
// straight from the heap, every read looked up afresh): the reads, the
// results and the listing are the same.
std::string g_hookSaw;

int vetoOddLengths(const char *name, int state) {
    const char *value = envGetVar(name);
    const char *first = envGetWord(name, 0);
    g_hookSaw += std::string(name) + (state ? "+" : "-") + (value ? value : "(none)") + "," +
                 (first ? first : "(none)") + ";";
    // A set is refused when the text, joined in the case of a list, has an odd length: "abc" is
    // vetoed and "ab" is stored. An unset is allowed in each case.
    return state == 1 && value && std::strlen(value) % 2 == 1;
}

TEST_F(StoreTest, ChunkedBlocksAndReadMemosBehaveAsThePlainStore) {
    auto play = [](bool plain) {
        // Both runs start from an empty store, so the second cannot see values or hooks of the
        // first.
        envStoreResetForTests();
        envStoreSetPlainForTests(plain);
        unsigned seed = 12345;
        // The same seed gives both runs the same steps. Unsigned arithmetic wraps in a defined
        // way, and the shift drops the low bits, which repeat after short periods in this kind of
        // generator.
        auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 8; };
        std::string seen;
        g_hookSaw.clear();
        // Nine of the 300 names, v0 to v296 in steps of 37, get a hook, so watched and unwatched
        // variables are mixed in one run.
        for (int i = 0; i < 300; i += 37) envWatchVar(("v" + std::to_string(i)).c_str(), vetoOddLengths, 0);
        std::string name = "v0";
        for (int step = 0; step < 6000; ++step) {
            // Half the time the name of the step before: a read, then a
            // change of what was read.
            if (next() % 2) name = "v" + std::to_string(next() % 300);
            name[0] = next() % 2 ? 'V' : 'v';
            const unsigned what = next() % 10;
            // Texts have up to 39 characters, or up to 599 when the step is 7, so values outgrow
            // their room and later shrink again.
            const std::string text(next() % (what == 7 ? 600 : 40), static_cast<char>('a' + step % 26));
            int result = 0;
            if (what < 4 || what == 7) {
                result = envSetVar(name.c_str(), text.c_str());
            } else if (what < 6) {
                const std::string second = text + "x";
                const char *words[] = {text.c_str(), second.c_str(), "w"};
                result = envSetList(name.c_str(), words, 1 + static_cast<int>(next() % 3));
            } else if (what == 6) {
                envUnsetVar(name.c_str());
            } else {
                const char *value = envGetVar(name.c_str());
                const char *const *words = envGetWords(name.c_str());
                // Index 2 exists for a list of three words and is out of range for one of two, so
                // found and missing words both enter the record.
                const char *last = envGetWord(name.c_str(), 2);
                // As the tokenizer reads a name it has measured.
                const char *const *measured = envGetWordsOfLength(name.c_str(), name.size());
                seen += measured ? std::string(measured[0]) + (measured[1] ? measured[1] : "") : "/-";
                seen += name + "=" + (value ? value : "(none)") + (words ? words[0] : "/-") +
                        (last ? last : "/-") +
                        (envHasText(name.c_str()) ? "/t" : "/-");
            }
            seen += std::to_string(result) + "\n";
        }
        for (int i = 0; i < 300; ++i) {
            const char *value = envGetVar(("V" + std::to_string(i)).c_str());
            seen += value ? value : "(none)";
            seen += '\n';
        }
        test::CaptureStreams capture;
        envListVars();
        // Results, reads, the final listing, the messages and what the hooks saw are joined, so
        // one comparison covers them all.
        return seen + capture.out() + capture.err() + g_hookSaw;
    };
    const std::string chunked = play(false);
    const std::string plain = play(true);
    // Guards against two runs that are equal because next to nothing was recorded.
    EXPECT_GT(chunked.size(), 3000u);
    EXPECT_EQ(plain, chunked);
}

TEST_F(StoreTest, StoreThatCannotBeCreated) {
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(-1, envStoreInit());
    EXPECT_EQ(-1, envSetVar("a", "1"));
    EXPECT_EQ(envHookRefused(), envWatchVar("a", otherHook, 0));
    // Marking a name read-only gives 0 even though there is no store to keep the mark, unlike the
    // set and the watch, which report the failure.
    EXPECT_EQ(0, envSetReadOnly("a"));
    plat::faultReset();
    // The failed attempt leaves nothing behind that would stop a later one from creating the
    // store, and the name that was to be marked can be set.
    EXPECT_EQ(0, envStoreInit());
    EXPECT_EQ(0, envSetVar("a", "1"));
}

}  // namespace
}  // namespace vexmks
