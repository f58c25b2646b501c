// Tests of the file-type catalogue: finding and reading fileops.txt, the
// record scanner, variable defaults, keyword decoding, building entries with
// options against the catalogue, the bounded buffers and what is reported
// when a value does not fit, and type guessing.
#include "fileops/catalogue.h"

#include "core/keytable.h"
#include "env/store.h"
#include "fileops/errors.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "path/path.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vexmks {
namespace {

using test::CaptureStreams;
using test::TempDir;

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override { test::resetLibrary(); }
    void TearDown() override { test::resetLibrary(); }
    // Writes fileops.txt into the fixture folder, points ZRSPATH at it and
    // loads it.
    void load(const std::string &content) {
        fopsCatalogueResetForTests();
        dir.write("fileops.txt", content);
        envSetVar("ZRSPATH", dir.path().c_str());
        fopsLoadCatalogue();
        ASSERT_NE(nullptr, fopsCatalogue());
    }
    bool has(const char *type) {
        return fopsLookup(fopsCatalogue(), nullptr, type) == 0;
    }
    std::string text(const char *type) {
        char out[kFopsRecordMax + 1];
        return fopsLookup(fopsCatalogue(), out, type) == 0 ? std::string(out) : "<none>";
    }
    int build(const char *type, const char *options) {
        return fopsBuildEntry(type, options, &entry, area);
    }
    // Every entry of table as "key=text", in walk order.
    static std::vector<std::string> walk(KeyTable *table) {
        std::vector<std::string> seen;
        tblWalk(table, [](const char *key, void *value, void *out) {
            static_cast<std::vector<std::string> *>(out)->push_back(std::string(key) + "=" +
                                                                    static_cast<const char *>(value));
        }, &seen);
        return seen;
    }
    // A table of the catalogue's size for records records, given the
    // entries (name, text) one by one in file order: what the load must
    // match. The caller removes it.
    static KeyTable *insertedOneByOne(int records, const std::vector<std::pair<std::string, std::string>> &entries) {
        KeyTable *table = tblCreateEx(static_cast<std::uint32_t>(records * 2), [](void *) {}, 0);
        if (!table) return nullptr;
        for (const auto &entry : entries)
            tblInsert(entry.first.c_str(), const_cast<char *>(entry.second.c_str()), table);
        return table;
    }
    static std::string str(const char *value) {
        return value ? std::string(value) : "<null>";
    }
    TempDir dir;
    FopsEntry entry;
    char area[kFopsStringArea];
};

TEST_F(Catalogue, TypeNamesAreUpperCasedForLookupOnly) {
    load("UNITS:EXT=txt:PATH=UNITSPATH:\n"
         "lower:EXT=x\n");
    EXPECT_EQ(0, build("units", nullptr));
    EXPECT_EQ("txt", str(entry.ext));
    EXPECT_EQ("UNITSPATH", str(entry.path));
    EXPECT_EQ("UNITS:EXT=txt:PATH=UNITSPATH:", text("Units"));
    // A name written in lower case can never be found.
    EXPECT_EQ(32000021, build("lower", nullptr));
    EXPECT_EQ(32000021, build("LOWER", nullptr));
    // Not recorded as the last error.
    EXPECT_EQ(0, fopsErrorCode());
}

TEST_F(Catalogue, LookupResults) {
    EXPECT_EQ(-1, fopsLookup(nullptr, nullptr, "UNITS"));
    load("UNITS:EXT=txt\n");
    EXPECT_EQ(-3, fopsLookup(fopsCatalogue(), nullptr, nullptr));
    EXPECT_EQ(-2, fopsLookup(fopsCatalogue(), nullptr, "NOPE"));
    EXPECT_EQ(-2, fopsLookup(fopsCatalogue(), nullptr, std::string(3000, 'U').c_str()));
    EXPECT_EQ(0, fopsLookup(fopsCatalogue(), nullptr, "units"));
}

TEST_F(Catalogue, RecordScanner) {
    load("# a comment line CMT:EXT=no\n"
         "#a comment cannot go on \\\n"
         "AFTERCMT:EXT=z\n"
         "\t \r\n\v\f"
         "CONT:MSG=ab\\\n"
         "  cd:EXT=e\n"
         "CRLF:MSG=x\\\r\n"
         "y\r\n"
         "HASH:MSG=a # b\n"
         "DUP:EXT=1\n"
         "DUP:EXT=2\n"
         "A|B:EXT=ab\n"
         "BARE\n"
         ":EXT=noname\n"
         "LAST:EXT=x");
    EXPECT_FALSE(has("CMT"));
    EXPECT_EQ("AFTERCMT:EXT=z", text("AFTERCMT"));
    EXPECT_EQ("CONT:MSG=ab  cd:EXT=e", text("CONT"));
    EXPECT_EQ("CRLF:MSG=xy", text("CRLF"));
    build("HASH", nullptr);
    EXPECT_EQ("a # b", str(entry.msg));
    EXPECT_EQ("DUP:EXT=2", text("DUP"));
    EXPECT_EQ("A|B:EXT=ab", text("a|b"));
    EXPECT_EQ("BARE", text("BARE"));
    EXPECT_EQ(0, build("BARE", nullptr));
    EXPECT_EQ(nullptr, entry.ext);
    // The last record has no line feed: not in the catalogue.
    EXPECT_FALSE(has("LAST"));
}

TEST_F(Catalogue, RecordJoiningByteRules) {
    const std::string full(kFopsRecordMax - 9, 'm');   // "FULL:MSG=" + full fills a record
    CaptureStreams capture;
    load("MID:MSG=a\rb\n"          // a CR anywhere is dropped
         "PAIR:MSG=a\\\\\nb\n"    // only the backslash right before the LF continues
         "CRCR:MSG=a\\\r\r\n"     // nor does one two CRs before it
         "NEXT:EXT=n\n"
         "EMPTY:MSG=\\\n\\\r\n\n"   // continued lines that hold nothing
         "FULL:MSG=" + full + "\r\r\n"
         "CUTS:MSG=" + full + "\rx\n");
    EXPECT_EQ("MID:MSG=ab", text("MID"));
    EXPECT_EQ("PAIR:MSG=a\\b", text("PAIR"));
    EXPECT_EQ("CRCR:MSG=a\\", text("CRCR"));
    EXPECT_EQ("NEXT:EXT=n", text("NEXT"));
    EXPECT_EQ("EMPTY:MSG=", text("EMPTY"));
    // Dropped CRs do not count against the limit; the first byte beyond it
    // is reported.
    EXPECT_EQ("FULL:MSG=" + full, text("FULL"));
    EXPECT_EQ("CUTS:MSG=" + full, text("CUTS"));
    EXPECT_EQ(std::string::npos, capture.err().find("too long FULL"));
    EXPECT_NE(std::string::npos, capture.err().find("fileops.txt entry too long CUTS\n"));
}

TEST_F(Catalogue, ANulByteInANameEndsItsKeyButNotTheName) {
    // The name still runs to its ':' or '=', so a default stays a default;
    // the key is what comes before the NUL.
    using namespace std::string_literals;
    load("NA\0ME:EXT=n\n"s
         "DE\0F=value\n"s
         "\0:EXT=x\n"s
         "NEXT:EXT=m\n");
    EXPECT_EQ("NA", text("NA"));
    EXPECT_FALSE(has("DE"));
    EXPECT_STREQ("value", envGetVar("DE"));
    EXPECT_TRUE(has(""));
    EXPECT_EQ("NEXT:EXT=m", text("NEXT"));
}

TEST_F(Catalogue, RecordsReadTheSameWhereverTheirPlacesWereNoted) {
    // The load lists the records as it reads them, before it knows the
    // table's size, and counts them first and reads them again when memory
    // for the list runs out. Each allocation of the load fails once in turn:
    // a load that keeps its catalogue holds the same texts in the same walk
    // order and sets the same defaults as one without faults, over every kind
    // of record.
    std::string content = "# types\n";
    for (int i = 0; i < 700; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 7) {
            case 0: content += "T" + n + ":EXT=e" + n + "\n"; break;
            case 1: content += "  C" + n + ":MSG=a\\\n b" + n + "\n"; break;
            case 2: content += "R" + n + ":MSG=x\r\n"; break;
            case 3: content += "V" + n + "=value" + n + "\n"; break;
            case 4: content += ":NONAME" + n + "\n# note " + n + "\n"; break;
            case 5: content += "L" + n + ":MSG=" + std::string(kFopsRecordMax, 'l') + "\n"; break;
            default: content += "B" + n + "\n\n\t\n"; break;
        }
    }
    content += "T0:EXT=again\nEND:EXT=none";   // a repeat, and no final line feed
    dir.write("fileops.txt", content);
    envSetVar("ZRSPATH", dir.path().c_str());
    std::vector<std::string> reference;
    {
        CaptureStreams quiet;
        ASSERT_EQ(fopsLoadCatalogue(), 1);
        reference = walk(fopsCatalogue());
    }
    ASSERT_EQ(reference.size(), 5u * 100);   // all but defaults and nameless ones; "END" is not kept
    EXPECT_STREQ(envGetVar("V3"), "value3");
    EXPECT_EQ(text("T0"), "T0:EXT=again");
    EXPECT_EQ(text("C1"), "C1:MSG=a b1");
    EXPECT_EQ(text("R2"), "R2:MSG=x");
    int loaded = 0;
    for (long nth = 1; nth <= 40; ++nth) {
        fopsCatalogueResetForTests();
        for (int i = 3; i < 700; i += 7) envUnsetVar(("V" + std::to_string(i)).c_str());
        CaptureStreams quiet;
        plat::faultArm(plat::Fault::Alloc, nth);
        fopsLoadCatalogue();
        plat::faultReset();
        if (!fopsCatalogue()) continue;
        ++loaded;
        EXPECT_EQ(walk(fopsCatalogue()), reference) << nth;
        for (int i = 3; i < 700; i += 7) {
            const std::string name = "V" + std::to_string(i);
            EXPECT_EQ(str(envGetVar(name.c_str())), "value" + std::to_string(i)) << nth;
        }
    }
    EXPECT_GT(loaded, 30);
}

TEST_F(Catalogue, WalkOrderIsThatOfRecordsInsertedOneByOne) {
    // The load hashes each name as it reads it, before it knows how many
    // buckets the table will have, and fills the table in one go. Its walk
    // order (which type a guess finds first) must be that of a table of the
    // same size that takes the entries one by one in file order: on either
    // side of the record count at which the kind of hash changes, with
    // repeated names, names of every length up to beyond sixteen bytes, bytes
    // above 0x7F, and defaults among the entries.
    for (int records : {1, 40, 499, 500, 501, 1300}) {
        SCOPED_TRACE(records);
        std::string content;
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < records; ++i) {
            const int k = i % 150;   // names repeat from the 150th record on
            std::string name(1 + (k * 7) % 23, static_cast<char>('A' + k % 26));
            name += std::to_string(k);
            if (k % 11 == 3) name[0] = static_cast<char>(0xC0 + k % 50);
            if (i % 13 == 5) {
                content += "V" + std::to_string(i) + "=x\n";
                continue;
            }
            const std::string text = name + ":EXT=e" + std::to_string(i) + (i % 4 ? ":NOEXP" : "");
            content += text + "\n";
            entries.emplace_back(name, text);
        }
        load(content);
        KeyTable *reference = insertedOneByOne(records, entries);
        ASSERT_NE(nullptr, reference);
        EXPECT_EQ(reference->bucketCount, fopsCatalogue()->bucketCount);
        EXPECT_EQ(walk(reference), walk(fopsCatalogue()));
        tblRemove(nullptr, reference);
    }
}

TEST_F(Catalogue, NamesCrowdedIntoFewBucketsReadAsInsertedOneByOne) {
    // Names that differ only in a few digits add up to nearly the same sum,
    // so a small table's chains grow long and it takes a lookup index while
    // it fills: repeats must still replace the earlier text, and the walk
    // order and every lookup must be those of a table filled one by one.
    for (int records : {60, 200, 499, 520}) {
        SCOPED_TRACE(records);
        std::string content;
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i < records; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "TYPE%03d", (i * 7) % (records * 3 / 4 + 1));
            if (i % 17 == 4) name[1] = static_cast<char>(0xD9);
            const std::string text = std::string(name) + ":EXT=e" + std::to_string(i);
            content += text + "\n";
            entries.emplace_back(name, text);
        }
        load(content);
        KeyTable *reference = insertedOneByOne(records, entries);
        ASSERT_NE(nullptr, reference);
        EXPECT_EQ(walk(reference), walk(fopsCatalogue()));
        EXPECT_EQ(reference->lookup != nullptr, fopsCatalogue()->lookup != nullptr);
        if (records >= 200 && records < 500) {
            EXPECT_NE(nullptr, fopsCatalogue()->lookup);
        }
        for (const auto &entry : entries) {
            const KeyEntry *found = tblFind(entry.first.c_str(), reference);
            ASSERT_NE(nullptr, found);
            EXPECT_EQ(static_cast<const char *>(found->value), text(entry.first.c_str()));
        }
        tblRemove(nullptr, reference);
    }
}

TEST_F(Catalogue, RecordsEndWhereverTheirLineFeedsFall) {
    // Line feeds are marked 64 bytes to a word as the file is copied: lines
    // of every length around that size, and files that end on, before or
    // after a word's last byte, with or without a final line feed.
    for (std::size_t lineLength : {2u, 3u, 15u, 16u, 17u, 62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u}) {
        for (int finalLineFeed = 0; finalLineFeed < 2; ++finalLineFeed) {
            SCOPED_TRACE(std::to_string(lineLength) + (finalLineFeed ? " with" : " without"));
            std::string content;
            std::vector<std::string> texts;
            for (int i = 0; i < 9; ++i) {
                std::string text = static_cast<char>('A' + i) + std::string(":");
                text.resize(lineLength - 1, static_cast<char>('a' + i));
                texts.push_back(text);
                content += text + "\n";
            }
            if (!finalLineFeed) content.pop_back();
            load(content);
            for (int i = 0; i < 9; ++i) {
                const std::string type(1, static_cast<char>('A' + i));
                if (i == 8 && !finalLineFeed) EXPECT_FALSE(has(type.c_str()));
                else EXPECT_EQ(texts[i], text(type.c_str()));
            }
        }
    }
}

TEST_F(Catalogue, KeywordFoundAfterManyFields) {
    std::string options;
    for (int i = 0; i < 1000; ++i) options += "X:";
    build(nullptr, (options + "NOEXP:EXT=e").c_str());
    EXPECT_EQ(1, entry.noExp);
    EXPECT_EQ("e", str(entry.ext));
    build(nullptr, (options + "EXT@:EXT=e").c_str());
    EXPECT_EQ(nullptr, entry.ext);
}

TEST_F(Catalogue, FileEndingInsideARecordIsNeverReadPast) {
    // Each file fills exactly one page, so a read past its end would fault.
    const std::size_t page = plat::mapSystemPageSize();
    const char *endings[] = {"B:MSG=x\\", "B:MSG=x\\\r", "B:MSG=\\1", "B:MSG=^",
                             "# comment", "B", "\\"};
    for (const char *ending : endings) {
        SCOPED_TRACE(ending);
        std::string content = "A:EXT=a\n";
        content += std::string(page - content.size() - std::strlen(ending), '\n');
        content += ending;
        ASSERT_EQ(page, content.size());
        load(content);
        EXPECT_TRUE(has("A"));
        EXPECT_FALSE(has("B"));
    }
}

TEST_F(Catalogue, TooLongRecordIsReportedCutAndUsed) {
    const std::string value(1500, 'm');
    CaptureStreams capture;
    load("LONG:MSG=" + value + "\nAFTER:EXT=a\n");
    EXPECT_NE(std::string::npos, capture.err().find("fileops.txt entry too long LONG\n"));
    EXPECT_EQ("LONG:MSG=" + value.substr(0, kFopsRecordMax - 9), text("LONG"));
    EXPECT_TRUE(has("AFTER"));
}

TEST_F(Catalogue, VariableDefaultsSetOnlyUnsetVariables) {
    envSetVar("PRESET", "old");
    load("MYVAR=abc:def\n"
         "PRESET=new\n"
         "EMPTYV=\n"
         "COLONV=:x\n"
         "BARV=|x\n"
         "PI|PE=x\n"
         "T:X=1\n");
    EXPECT_EQ("abc:def", str(envGetVar("MYVAR")));
    EXPECT_EQ("old", str(envGetVar("PRESET")));
    for (const char *name : {"EMPTYV", "COLONV", "BARV", "PI|PE", "PI", "T"})
        EXPECT_EQ(nullptr, envGetVar(name)) << name;
    EXPECT_FALSE(has("MYVAR"));
}

TEST_F(Catalogue, StringValuesDecodeEveryEscape) {
    const char *list[] = {"first", "second"};
    envSetList("LISTVAR", list, 2);
    struct Case {
        const char *text;
        const char *keyword;
        const char *expected;   // null: absent
    };
    const Case cases[] = {
        {"T:MSG=\\Ex", "MSG", "\x1bx"},
        {"T:MSG=a\\^b", "MSG", "a^b"},
        {"T:MSG=\\\\", "MSG", "\\"},
        {"T:EXT=a\\:b:NOEXP", "EXT", "a:b"},
        {"T:MSG=\\n\\r\\t\\b\\f", "MSG", "\n\r\t\b\f"},
        {"T:MSG=\\101", "MSG", "A"},
        {"T:MSG=\\12x", "MSG", "\nx"},
        {"T:MSG=\\1:x", "MSG", "\x12x"},     // the second digit is taken whatever it is
        {"T:MSG=^G", "MSG", "\x07"},
        {"T:MSG=^:x", "MSG", "\x1ax"},
        {"T:MSG=\\q", "MSG", "q"},
        {"T:MSG=ab\\", "MSG", "ab"},
        {"T:MSG=ab^", "MSG", "ab"},
        {"T:MSG=$LISTVAR", "MSG", "first"},
        {"T:MSG=$NOSUCH", "MSG", "$NOSUCH"},
        {"T:MSG=x$LISTVAR", "MSG", "x$LISTVAR"},
        {"T:MSG=:EXT=y", "MSG", ""},
        {"T:EXTALT=x:EXT=y", "EXT", "y"},
        {"T:EXT@:EXT=y", "EXT", nullptr},
        {"T:EXTX=1:EXT#5:EXT:EXT=z", "EXT", "z"},
        {"T:::::EXT=z", "EXT", "z"},
        {"EXT=q:X", "EXT", nullptr},         // the first field is never a keyword
        {"T:ext=q", "EXT", nullptr},         // keywords are case-sensitive
        {"T", "EXT", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[64];
        char *cursor = buffer;
        const char *value = fopsGetString(c.keyword, c.text, &cursor, buffer + sizeof buffer);
        EXPECT_EQ(str(c.expected), str(value));
        if (value) EXPECT_EQ(value + std::strlen(value) + 1, cursor);
        else EXPECT_EQ(buffer, cursor);
    }
}

TEST_F(Catalogue, NumbersAndFlags) {
    envSetVar("NREV", "3");
    envSetVar("OCTV", "07 9");
    struct Case {
        const char *text;
        int number;   // fopsGetNumber("REVS", text)
        int flag;     // fopsGetFlag("NOEXP", text)
    };
    const Case cases[] = {
        {"T:REVS#010", 8, 0},
        {"T:REVS#12:NOEXP", 12, 1},
        {"T:REVS#$NREV", 3, 0},
        {"T:REVS#$UNSETVAR:NOEXP@", 1, 0},
        {"T:REVS#$OCTV", 7, 0},
        {"T:REVS#", 0, 0},
        {"T:REVS#12abc", 12, 0},
        {"T:REVS=5:NOEXPX:NOEXP", -1, 1},
        {"T:REVS@:REVS#4:NOEXP=1", -1, 0},
        {"T:REVSX#4::::NOEXP", -1, 1},
        {"NOEXP:REVS", -1, 0},
        {"T:REVS#4294967297", 1, 0},   // wraps like 32-bit arithmetic
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.number, fopsGetNumber("REVS", c.text));
        EXPECT_EQ(c.flag, fopsGetFlag("NOEXP", c.text));
    }
}

TEST_F(Catalogue, OptionsWinButCannotTurnOffTheCatalogue) {
    load("T:EXT=txt:NOEXP:REVS#3:MSG=Cat\n");
    EXPECT_EQ(0, build("T", ":EXT=dat"));
    EXPECT_EQ("dat", str(entry.ext));
    EXPECT_EQ(1, entry.noExp);
    EXPECT_EQ(3, entry.revs);
    EXPECT_EQ(0, build("t", "EXT@:NOEXP@:MSG=Opt:REVS#0"));
    EXPECT_EQ("txt", str(entry.ext));
    EXPECT_EQ(1, entry.noExp);
    EXPECT_EQ("Opt", str(entry.msg));
    EXPECT_EQ(3, entry.revs);
    // Without a catalogue entry the options are kept and 32000021 returned.
    EXPECT_EQ(32000021, build("MISSING", "EXT=x:REVS#5"));
    EXPECT_EQ("x", str(entry.ext));
    EXPECT_EQ(5, entry.revs);
    // No type, no options: everything clear, DBMAXLEN -1.
    EXPECT_EQ(0, build(nullptr, nullptr));
    EXPECT_EQ(nullptr, entry.ext);
    EXPECT_EQ(0, entry.revs);
    EXPECT_EQ(-1, entry.dbMaxLen);
    EXPECT_EQ(0, build("", ""));
    EXPECT_EQ(-1, entry.revs);
}

TEST_F(Catalogue, EveryFieldDecodesFromCatalogueAndFromOptions) {
    const std::string fields =
        "MSG=Board files:PATH=BRDPATH:NAME=board:EXT=brd:TITLE=Pick:HELP=Some help:"
        "SD=work:EXTALT=sav;bak:NOEXP:PLOMB:REVS#4:CHKPNT:SAV:DBEDIT:MATCHEXT:NOPATHEXP:"
        "DIRPATH:APPEND:FOOTPRINT:SECOND:DBMAXLEN#40:NOSPACE";
    envSetVar("morvane_long_package_name", "1");
    load("FULL:" + fields + "\n");
    for (int fromOptions = 0; fromOptions < 2; ++fromOptions) {
        SCOPED_TRACE(fromOptions);
        EXPECT_EQ(0, fromOptions ? build(nullptr, fields.c_str()) : build("FULL", nullptr));
        EXPECT_EQ("Board files", str(entry.msg));
        EXPECT_EQ("BRDPATH", str(entry.path));
        EXPECT_EQ("board", str(entry.name));
        EXPECT_EQ("brd", str(entry.ext));
        EXPECT_EQ("Pick", str(entry.title));
        EXPECT_EQ("Some help", str(entry.help));
        EXPECT_EQ("work", str(entry.sd));
        EXPECT_EQ("sav;bak", str(entry.extAlt));
        const std::int32_t flags[] = {entry.noExp, entry.chkpnt, entry.sav, entry.dbEdit,
                                      entry.matchExt, entry.noPathExp, entry.dirPath,
                                      entry.append, entry.footprint, entry.second,
                                      entry.noSpace};
        for (std::int32_t flag : flags) EXPECT_EQ(1, flag);
        EXPECT_EQ(0, entry.plomb);   // accepted, then cleared
        EXPECT_EQ(4, entry.revs);
        EXPECT_EQ(40, entry.dbMaxLen);
        // Every string lies in the caller's area.
        for (const char *s : {entry.msg, entry.path, entry.name, entry.ext, entry.title,
                              entry.help, entry.sd, entry.extAlt})
            EXPECT_TRUE(s >= area && s < area + sizeof area);
    }
}

TEST_F(Catalogue, AnEntryReadsEachKeywordAsItsOwnSearchWould) {
    // An entry is built from one pass over its fields; every keyword must
    // come out as a search for that keyword alone finds it. Texts are drawn
    // from fields that name a keyword in every form (its own, another
    // kind's, cancelled, bare at the end, longer, followed by a lower-case
    // letter), values that hide a keyword behind an escape, and repeats.
    const char *keywords[] = {"MSG",      "PATH",     "NAME",      "HELP",    "SD",     "EXT",
                              "EXTALT",   "TITLE",    "NOEXP",     "PLOMB",   "REVS",   "CHKPNT",
                              "SAV",      "DBEDIT",   "DBMAXLEN",  "MATCHEXT", "NOPATHEXP",
                              "DIRPATH",  "APPEND",   "FOOTPRINT", "SECOND",  "NOSPACE"};
    const char *tails[] = {"=v", "#7", "", "@", "=a\\:NOEXP", "x=1", "A#2", "=^:SAV", "=$NV", "#$NV"};
    envSetVar("NV", "12 w");
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string fields;
        const std::uint32_t count = 1 + next(9);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i) fields += next(5) ? ":" : "::";
            if (next(8) == 0) fields += "X";
            fields += keywords[next(sizeof keywords / sizeof keywords[0])];
            fields += tails[next(sizeof tails / sizeof tails[0])];
        }
        SCOPED_TRACE(fields);
        ASSERT_EQ(0, build(nullptr, fields.c_str()));
        const std::string text = ":" + fields + ":";
        auto string = [&](const char *keyword) {
            char buffer[kFopsOptionBuffer];
            char *cursor = buffer;
            return str(fopsGetString(keyword, text.c_str(), &cursor, buffer + sizeof buffer));
        };
        EXPECT_EQ(string("MSG"), str(entry.msg));
        const std::string path = string("PATH");
        EXPECT_EQ(path.empty() ? "<null>" : path, str(entry.path));
        EXPECT_EQ(string("NAME"), str(entry.name));
        EXPECT_EQ(string("HELP"), str(entry.help));
        EXPECT_EQ(string("SD"), str(entry.sd));
        EXPECT_EQ(string("EXT"), str(entry.ext));
        EXPECT_EQ(string("EXTALT"), str(entry.extAlt));
        EXPECT_EQ(string("TITLE"), str(entry.title));
        const std::pair<const char *, std::int32_t> flags[] = {
            {"NOEXP", entry.noExp},       {"CHKPNT", entry.chkpnt},   {"SAV", entry.sav},
            {"DBEDIT", entry.dbEdit},     {"MATCHEXT", entry.matchExt},
            {"NOPATHEXP", entry.noPathExp}, {"DIRPATH", entry.dirPath}, {"APPEND", entry.append},
            {"FOOTPRINT", entry.footprint}, {"SECOND", entry.second},   {"NOSPACE", entry.noSpace}};
        for (const auto &flag : flags) EXPECT_EQ(fopsGetFlag(flag.first, text.c_str()), flag.second) << flag.first;
        EXPECT_EQ(fopsGetNumber("REVS", text.c_str()), entry.revs);
        if (!entry.dbEdit) {
            EXPECT_EQ(fopsGetNumber("DBMAXLEN", text.c_str()), entry.dbMaxLen);
        }
    }
}

TEST_F(Catalogue, FinishingRules) {
    struct Case {
        const char *options;
        bool longNames;   // morvane_long_package_name set
        int dbMaxLen;
    };
    const Case cases[] = {
        {"DBEDIT:DBMAXLEN#64", false, 31},
        {"DBEDIT:DBMAXLEN#64", true, 64},
        {"DBEDIT:DBMAXLEN#300", true, 255},
        {"DBEDIT", true, 31},
        {"DBEDIT:DBMAXLEN#0", true, 31},
        {"DBMAXLEN#300", false, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        if (c.longNames) envSetVar("morvane_long_package_name", "");
        else envUnsetVar("morvane_long_package_name");
        build(nullptr, c.options);
        EXPECT_EQ(c.dbMaxLen, entry.dbMaxLen);
    }
    build(nullptr, "PATH=:PLOMB");
    EXPECT_EQ(nullptr, entry.path);
    EXPECT_EQ(0, entry.plomb);
}

TEST_F(Catalogue, StringAreaAndOptionBufferAreBounded) {
    CaptureStreams capture;
    // 1023 characters and the NUL fill the area: the next value is refused.
    const std::string fits(kFopsStringArea - 1, 'f');
    build(nullptr, ("MSG=" + fits + ":PATH=p").c_str());
    EXPECT_EQ(fits, str(entry.msg));
    EXPECT_EQ(nullptr, entry.path);
    // One more does not fit: MSG is refused and PATH still has room.
    const std::string tooLong(kFopsStringArea, 't');
    build(nullptr, ("MSG=" + tooLong + ":PATH=p").c_str());
    EXPECT_EQ(nullptr, entry.msg);
    EXPECT_EQ("p", str(entry.path));
    // Options and catalogue share the area.
    load("T:EXT=abcdefghijklmnopqrstuvwxyz:NOEXP\n");
    build("T", ("MSG=" + std::string(1000, 'm')).c_str());
    EXPECT_EQ(nullptr, entry.ext);
    EXPECT_EQ(1, entry.noExp);
    // An option text beyond its buffer is cut before its last whole field.
    const std::string longName(kFopsOptionBuffer, 'n');
    build(nullptr, ("MSG=a:NOEXP:NAME=" + longName + ":APPEND").c_str());
    EXPECT_EQ("a", str(entry.msg));
    EXPECT_EQ(1, entry.noExp);
    EXPECT_EQ(nullptr, entry.name);
    EXPECT_EQ(0, entry.append);
    // ... and never at an escaped colon, which would leave part of a value
    // (here "\q" pairs that decode to 1020 characters, then "\:x").
    std::string pairs;
    for (int i = 0; i < 1020; ++i) pairs += "\\q";
    build(nullptr, ("MSG=" + pairs + "\\:x:NOEXP").c_str());
    EXPECT_EQ(nullptr, entry.msg);
    EXPECT_EQ(0, entry.noExp);
    // Each refusal names the field it cost.
    EXPECT_EQ("Fileops options: the PATH value (1 characters) does not fit; PATH ignored.\n"
              "Fileops options: the MSG value (1024 characters) does not fit; MSG ignored.\n"
              "Fileops entry 'T': the EXT value (26 characters) does not fit; EXT ignored.\n"
              "Fileops options: the option string (2072 characters) is too long; NAME and the "
              "fields after it are ignored.\n"
              "Fileops options: the option string (2053 characters) is too long; MSG and the "
              "fields after it are ignored.\n",
              capture.err());
}

TEST_F(Catalogue, VariableReferencesTakeNoRoomFromTheStringArea) {
    load("UNITS:MSG=$BIGV:PATH=UPATH:NAME=units.dat:\n"
         "TWO:MSG=$BIGV:HELP=$OTHER:EXT=e\n");
    struct Case {
        std::size_t bigv, other;   // lengths of the variables' values
        const char *reported;      // null: nothing reported
    };
    const Case cases[] = {
        {1008, 0, nullptr},
        {kFopsStringArea, 0, nullptr},
        {kFopsVariableArea - 1, 0, nullptr},   // the variable area alone holds it
        {kFopsVariableArea, 0,
         "Fileops entry 'UNITS': the MSG value from $BIGV (4096 characters) does not fit; MSG "
         "ignored.\n"},
        {3000, 1094, nullptr},                 // both, with their NULs, fill the area
        {3000, 1095,
         "Fileops entry 'TWO': the HELP value from $OTHER (1095 characters) does not fit; HELP "
         "ignored.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.bigv) + "/" + std::to_string(c.other));
        const std::string bigv(c.bigv, 'v'), other(c.other, 'o');
        envSetVar("BIGV", bigv.c_str());
        envSetVar("OTHER", other.c_str());
        CaptureStreams capture;
        const char *type = c.other ? "TWO" : "UNITS";
        EXPECT_EQ(0, build(type, nullptr));
        const bool fitted = !c.reported;
        if (c.other) {
            EXPECT_EQ(bigv, str(entry.msg));
            EXPECT_EQ(fitted ? other : "<null>", str(entry.help));
            EXPECT_EQ("e", str(entry.ext));
        } else {
            EXPECT_EQ(fitted ? bigv : "<null>", str(entry.msg));
            // The literal fields keep their room in the string area.
            EXPECT_EQ("UPATH", str(entry.path));
            EXPECT_EQ("units.dat", str(entry.name));
            EXPECT_TRUE(entry.name >= area && entry.name < area + sizeof area);
        }
        if (entry.msg) {
            EXPECT_TRUE(entry.msg >= entry.variableArea &&
                        entry.msg < entry.variableArea + kFopsVariableArea);
        }
        EXPECT_EQ(c.reported ? c.reported : "", capture.err());
    }
    // The entry holds a copy: changing or removing the variable leaves it.
    envSetVar("BIGV", "before");
    build("UNITS", nullptr);
    envSetVar("BIGV", std::string(5000, 'x').c_str());
    envUnsetVar("BIGV");
    EXPECT_EQ("before", str(entry.msg));
}

TEST_F(Catalogue, ALongVariableValueNeverCostsTheFileItsName) {
    // The search directory holds the file; the entry's long MSG must not
    // cost the NAME its room, and one that cannot be kept is named.
    dir.write("udir/units.dat", "OHM 1\n");
    envSetVar("UPATH", dir.file("udir").c_str());
    load("UNITS:MSG=$BIGV:PATH=UPATH:NAME=units.dat:\n"
         "BIGNAME:PATH=UPATH:NAME=$BIGV:\n");
    envSetVar("BIGV", std::string(1008, 'v').c_str());
    {
        CaptureStreams capture;
        std::FILE *f = fopsOpen("UNITS", nullptr, "r", nullptr);
        EXPECT_NE(nullptr, f);
        if (f) fopsClose(f);
        EXPECT_EQ("", capture.err());
    }
    envSetVar("BIGV", std::string(kFopsVariableArea, 'v').c_str());
    CaptureStreams capture;
    EXPECT_EQ(nullptr, fopsOpen("BIGNAME", nullptr, "r", nullptr));
    // Reported once, although a resolution builds the entry twice.
    EXPECT_EQ("Fileops entry 'BIGNAME': the NAME value from $BIGV (4096 characters) does not "
              "fit; NAME ignored.\n",
              capture.err());
}

TEST_F(Catalogue, EscapedColonsNeverEndAField) {
    struct Case {
        const char *fields;   // after the names field, or as options
        int noExp;
        const char *msg;
    };
    const Case cases[] = {
        {"MSG=see\\:NOEXP:NAME=dir/uni?s.dat:", 0, "see:NOEXP"},
        {"MSG=a\\\\:NOEXP", 1, "a\\"},        // an escaped backslash, then a real colon
        {"MSG=^:NOEXP", 0, "\x1aNOEXP"},      // a caret takes the colon along
        {"MSG=\\1:NOEXP", 0, "\x12NOEXP"},   // so does an octal code's second digit
        {"MSG=\\12:NOEXP", 1, "\n"},
        {"HELP=x\\:MSG@:MSG=m:NOEXP", 1, "m"},   // no cancel hides inside a value
        {"MSG=x\\:NOEXP\\:", 0, "x:NOEXP:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        load(std::string("T:") + c.fields + "\n");
        for (bool fromOptions : {false, true}) {
            SCOPED_TRACE(fromOptions ? "options" : "catalogue");
            fromOptions ? build(nullptr, c.fields) : build("T", nullptr);
            EXPECT_EQ(c.noExp, entry.noExp);
            EXPECT_EQ(c.msg, str(entry.msg));
        }
        EXPECT_EQ(c.noExp, fopsGetFlag("NOEXP", (std::string("T:") + c.fields).c_str()));
    }
    // The name that a value's text would have made literal is expanded.
    dir.write("dir/units.dat", "OHM 1\n");
    std::string name;   // a drive's colon escaped too
    for (char ch : dir.file("dir/uni?s.dat")) name += ch == ':' ? std::string("\\:") : std::string(1, ch);
    load("UNITS:MSG=see\\:NOEXP:NAME=" + name + ":\n");
    std::FILE *f = fopsOpen("UNITS", nullptr, "r", nullptr);
    EXPECT_NE(nullptr, f) << fopsErrorText();
    if (f) fopsClose(f);
}

TEST_F(Catalogue, ReportsEndInOneLineFeed) {
    // Where the catalogue has something to say, each message is one line:
    // no empty line after it on either stream.
    const std::string longRecord = "LONG:MSG=" + std::string(1500, 'm') + "\n";
    envSetVar("HUGE", std::string(kFopsVariableArea, 'h').c_str());
    struct Case {
        const char *what;
        const char *type;
        std::string options;
    };
    const Case cases[] = {
        {"record too long", nullptr, ""},
        {"variable without room", "HUGEV", ""},
        {"literal without room", nullptr, "MSG=" + std::string(kFopsStringArea, 'm')},
        {"option string too long", nullptr, "MSG=a:NAME=" + std::string(kFopsOptionBuffer, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaptureStreams capture;
        load(longRecord + "HUGEV:MSG=$HUGE:EXT=h\n");
        build(c.type, c.options.empty() ? nullptr : c.options.c_str());
        const std::string err = capture.err(), out = capture.out();
        EXPECT_FALSE(err.empty());
        for (const std::string &stream : {err, out}) {
            EXPECT_EQ(std::string::npos, stream.find("\n\n")) << stream;
            EXPECT_NE('\n', stream.empty() ? 'x' : stream[0]) << stream;
        }
    }
}

TEST_F(Catalogue, GuessTypeByExtension) {
    EXPECT_EQ(nullptr, fopsGuessType("board.brd"));   // no catalogue
    load("BRD2:EXT=brd:SECOND\n"
         "BOARD:EXT=BRD\n"
         "TEXT:EXT=txt\n"
         "DATA:EXT=dat\n"
         "NOEXT:MSG=x\n");
    EXPECT_EQ("BOARD", str(fopsGuessType("board.brd")));
    EXPECT_EQ("BOARD", str(fopsGuessType("C:/dir.x/Board.Brd")));
    for (const char *name : {"notes.txt", "values.dat", "noext", "x.zzz", "dir.brd/x"})
        EXPECT_EQ(nullptr, fopsGuessType(name)) << name;
    EXPECT_EQ(nullptr, fopsGuessType(nullptr));
}

TEST_F(Catalogue, LoadingSearchesZrspathThenTheCurrentDirectory) {
    const std::string first = dir.file("first"), second = dir.file("second");
    test::makeDirs(first);
    dir.write("second/fileops.txt", "SECOND_DIR:EXT=a\n");
    const char *words[] = {first.c_str(), second.c_str()};
    envSetList("ZRSPATH", words, 2);
    EXPECT_EQ(1, fopsLoadCatalogue());
    EXPECT_TRUE(has("SECOND_DIR"));
    EXPECT_EQ(0, fopsLoadCatalogue());   // loaded once; never reloaded
    EXPECT_EQ(0, fopsErrorCode());

    TempDir cwd;
    cwd.write("fileops.txt", "CWD:EXT=b\n");
    struct RestoreDir {
        char saved[kPathMax];
        RestoreDir() { pathCurrentDir(saved); }
        ~RestoreDir() { pathChangeDir(saved); }
    } restore;
    ASSERT_EQ(0, pathChangeDir(cwd.path().c_str()));
    struct Case {
        const char *zrspath;   // null: unset
        int recorded;          // last error after loading
    };
    const Case cases[] = {
        {nullptr, 0},
        {"", 0},
        {first.c_str(), 32000024},   // searched in vain, then the plain name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zrspath ? c.zrspath : "(unset)");
        fopsCatalogueResetForTests();
        fopsClearError();
        if (c.zrspath) envSetVar("ZRSPATH", c.zrspath);
        else envUnsetVar("ZRSPATH");
        EXPECT_EQ(1, fopsLoadCatalogue());
        EXPECT_TRUE(has("CWD"));
        EXPECT_EQ(c.recorded, fopsErrorCode());
        if (c.recorded) {
            EXPECT_STREQ("No match found for 'fileops.txt' in the search path.",
                         fopsErrorText());
        }
    }

    // Nowhere to be found, or empty: no catalogue, and every build that
    // names a type tries again.
    fopsCatalogueResetForTests();
    envUnsetVar("ZRSPATH");
    test::writeFile(cwd.file("fileops.txt"), "");
    EXPECT_EQ(0, fopsLoadCatalogue());
    EXPECT_EQ(nullptr, fopsCatalogue());
    std::remove(cwd.file("fileops.txt").c_str());
    EXPECT_EQ(0, fopsLoadCatalogue());
    EXPECT_EQ(32000021, build("CWD", nullptr));
    EXPECT_EQ(0, build(nullptr, "EXT=x"));   // no type: no load attempt needed
    test::writeFile(cwd.file("fileops.txt"), "CWD:EXT=b\n");
    EXPECT_EQ(0, build("CWD", nullptr));
    EXPECT_EQ("b", str(entry.ext));
}

TEST_F(Catalogue, AHeldLoadThatFailedIsNotTriedAgainUntilReleased) {
    // A resolution holds the load: its second build of an entry does not
    // search for a catalogue the first build found missing.
    envSetVar("ZRSPATH", dir.path().c_str());
    fopsHoldCatalogueLoad(true);
    EXPECT_EQ(0, fopsLoadCatalogue());
    dir.write("fileops.txt", "LATE:EXT=l\n");
    fopsHoldCatalogueLoad(true);   // holds nest
    EXPECT_EQ(32000021, build("LATE", nullptr));
    fopsHoldCatalogueLoad(false);
    EXPECT_EQ(nullptr, fopsCatalogue());
    fopsHoldCatalogueLoad(false);
    EXPECT_EQ(0, build("LATE", nullptr)) << "released: the next build loads it";
    EXPECT_EQ("l", str(entry.ext));
    // A hold never keeps a catalogue from loading the first time.
    fopsCatalogueResetForTests();
    fopsHoldCatalogueLoad(true);
    EXPECT_EQ(1, fopsLoadCatalogue());
    fopsHoldCatalogueLoad(false);
}

TEST_F(Catalogue, LoadingRegistersTheCloseDownOfOpenFilesAtExit) {
    // The child process runs this test afresh: it uses the parent's folder,
    // which it finds in the process environment.
    const char *inherited = std::getenv("VEXMKS_TEST_EXIT_DIR");
    const std::string shared = inherited ? inherited : dir.path();
    if (!inherited) test::setEnv("VEXMKS_TEST_EXIT_DIR", shared.c_str());
    const std::string target = shared + "/target.txt";
    test::writeFile(target, "old");
    test::writeFile(shared + "/fileops.txt", "T:NOEXP\nTEMP:NOEXP\n");
    EXPECT_EXIT(
        {
            envSetVar("ZRSPATH", shared.c_str());
            fopsLoadCatalogue();
            std::FILE *f = fopsOpen("T", target.c_str(), "wp", nullptr);
            if (!f) std::exit(7);
            std::fputs("new", f);
            std::exit(0);   // never closed: the exit handler commits it
        },
        ::testing::ExitedWithCode(0), "");
    test::setEnv("VEXMKS_TEST_EXIT_DIR", nullptr);
    EXPECT_EQ("new", test::readFile(target));
}

}  // namespace
}  // namespace vexmks
