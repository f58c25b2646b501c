// Keyed tables and growable arrays: hashing, buckets, chain and walk order,
// value ownership, growth, sorted insertion and failures that leave no trace.
#include "core/growarray.h"
#include "core/keytable.h"

#include "core/memory.h"
#include "core/messages.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vexmks {
namespace {

// Values are plain heap texts; the release counts what it was handed.
std::vector<std::string> released;
void countingRelease(void *value) {
    released.push_back(value ? static_cast<char *>(value) : "(null)");
    plat::heapFree(value);
}
char *text(const char *s) {
    return plat::heapStrdup(s);
}

std::vector<std::string> walkOrder(KeyTable *table) {
    std::vector<std::string> keys;
    tblWalk(table, [](const char *key, void *, void *ctx) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(key);
    }, &keys);
    return keys;
}

// The first count orderings of "abcdef": anagrams, which the additive bucket
// hash piles into one bucket.
std::vector<std::string> anagrams(std::size_t count) {
    std::vector<std::string> keys;
    std::string letters = "abcdef";
    do {
        keys.push_back(letters);
    } while (std::next_permutation(letters.begin(), letters.end()) && keys.size() < count);
    return keys;
}

class KeyTables : public ::testing::Test {
protected:
    void SetUp() override {
        released.clear();
        plat::faultReset();
    }
    void TearDown() override { plat::faultReset(); }
};

TEST_F(KeyTables, BucketCountIsForcedOddAndPicksTheHash) {
    struct Case { std::uint32_t requested, buckets; int hashMode; };
    const Case cases[] = {
        {0, 1, 0}, {64, 65, 0}, {97, 97, 0}, {200, 201, 0},
        {999, 999, 0}, {1000, 1001, 7}, {1021, 1021, 7},
    };
    for (const Case &c : cases) {
        KeyTable *t = tblCreate(c.requested, nullptr);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->bucketCount, c.buckets) << c.requested;
        EXPECT_EQ(t->hashMode, c.hashMode) << c.requested;
        EXPECT_EQ(t->entryCount, 0);
        EXPECT_EQ(t->copyKeys, 1);
        tblRemove(nullptr, t);
    }
}

TEST_F(KeyTables, HashesMatchTheWorkedValues) {
    KeyTable *small = tblCreate(97, nullptr);
    KeyTable *large = tblCreate(1021, nullptr);
    KeyTable *wide = tblCreate(1001, nullptr);
    struct Case { const char *key; KeyTable *table; std::uint32_t bucket; };
    const Case cases[] = {
        {"abc", small, 3},        // 97 + 98 + 99 = 294
        {"abc", large, 962},      // shifting form: 1601890
        {"", small, 0},
        {"\xe9", small, 12},      // -23 as unsigned 32 bits, not 233
        {"\xe9t\xe9", small, 70}, // -23 + 116 - 23
        {"\xe9", wide, 597},
        {"PATH", large, 102},
        {"path", large, 88},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tblHash(c.key, c.table), c.bucket) << c.key;
    }
    tblRemove(nullptr, small);
    tblRemove(nullptr, large);
    tblRemove(nullptr, wide);
}

TEST_F(KeyTables, InsertFindAndReplace) {
    KeyTable *t = tblCreate(97, countingRelease);
    KeyEntry *first = tblInsert("alias", text("one"), t);
    ASSERT_NE(first, nullptr);
    const char *storedKey = first->key;
    EXPECT_EQ(t->entryCount, 1);

    KeyEntry *again = tblInsert("alias", text("two"), t);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->key, storedKey) << "the first key text stays";
    EXPECT_STREQ(static_cast<char *>(tblFind("alias", t)->value), "two");
    EXPECT_EQ(t->entryCount, 1);
    EXPECT_EQ(released, std::vector<std::string>{"one"});

    EXPECT_EQ(tblFind("Alias", t), nullptr) << "keys are case-sensitive";
    EXPECT_EQ(tblFind("alia", t), nullptr);

    // A null current value is not released; storing the same value again
    // must not release it either.
    tblInsert("empty", nullptr, t);
    char *value = text("v");
    tblInsert("empty", value, t);
    tblInsert("empty", value, t);
    EXPECT_EQ(released, std::vector<std::string>{"one"});
    EXPECT_STREQ(static_cast<char *>(tblFind("empty", t)->value), "v");

    tblRemove(nullptr, t);
    EXPECT_EQ(released.size(), 3u);
}

TEST_F(KeyTables, RemovingReleasesKeyAndValueAndIgnoresAbsentKeys) {
    KeyTable *t = tblCreate(97, countingRelease);
    tblInsert("a", text("A"), t);
    tblInsert("null", nullptr, t);
    tblRemove("b", t);     // bucket 1 is empty
    tblRemove("ba", t);    // same bucket as "b", still empty
    EXPECT_EQ(t->entryCount, 2);
    EXPECT_TRUE(released.empty());

    tblRemove("a", t);
    tblRemove("null", t);   // release is handed the null value too
    EXPECT_EQ(t->entryCount, 0);
    EXPECT_EQ(released, (std::vector<std::string>{"A", "(null)"}));
    EXPECT_EQ(tblFind("a", t), nullptr);
    tblRemove(nullptr, t);
}

TEST_F(KeyTables, ChainsAreNewestFirstAndWalksGoBucketByBucket) {
    KeyTable *one = tblCreate(0, nullptr);   // one bucket: a single chain
    for (const char *k : {"first", "second", "third"}) tblInsert(k, nullptr, one);
    EXPECT_EQ(walkOrder(one), (std::vector<std::string>{"third", "second", "first"}));
    tblRemove(nullptr, one);

    KeyTable *t = tblCreate(97, nullptr);
    // buckets: "abc" 3, "b" 1, "ba" 1 (after "b"), "a" 0
    for (const char *k : {"abc", "b", "ba", "a"}) tblInsert(k, nullptr, t);
    EXPECT_EQ(walkOrder(t), (std::vector<std::string>{"a", "ba", "b", "abc"}));
    tblRemove(nullptr, t);
}

TEST_F(KeyTables, VisitorMayRemoveTheEntryItIsVisiting) {
    static KeyTable *t;
    t = tblCreate(0, countingRelease);
    for (const char *k : {"k1", "k2", "k3", "k4"}) tblInsert(k, text(k), t);
    static std::vector<std::string> seen;
    seen.clear();
    tblWalk(t, [](const char *key, void *) {
        seen.push_back(key);
        tblRemove(key, t);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"k4", "k3", "k2", "k1"}));
    EXPECT_EQ(t->entryCount, 0);
    EXPECT_EQ(released.size(), 4u);
    tblRemove(nullptr, t);
}

// Long chains get a lookup index beside them: finding, replacing, removing
// and re-inserting keys must leave the chains and the walk exactly as a
// table without it would have them.
TEST_F(KeyTables, LongChainsKeepTheirOrderBesideTheLookupIndex) {
    static KeyTable *t;
    t = tblCreate(5, countingRelease);
    std::vector<std::string> newestLast;   // the keys present, in insertion order
    auto expectedWalk = [&] {
        std::vector<std::string> order;
        for (std::uint32_t b = 0; b < t->bucketCount; ++b) {
            for (auto k = newestLast.rbegin(); k != newestLast.rend(); ++k) {
                if (tblHash(k->c_str(), t) == b) order.push_back(*k);
            }
        }
        return order;
    };
    auto key = [](int i) { return "key" + std::to_string(i); };
    auto expectFound = [&](int limit) {
        for (int i = 0; i < limit; ++i) {
            bool present = false;
            for (const std::string &k : newestLast) present = present || k == key(i);
            KeyEntry *e = tblFind(key(i).c_str(), t);
            ASSERT_EQ(e != nullptr, present) << key(i);
            if (e) {
                EXPECT_EQ(e->key, key(i));
            }
        }
    };

    for (int i = 0; i < 400; ++i) {
        ASSERT_NE(tblInsert(key(i).c_str(), text(key(i).c_str()), t), nullptr);
        newestLast.push_back(key(i));
    }
    EXPECT_NE(t->lookup, nullptr);
    EXPECT_EQ(walkOrder(t), expectedWalk());
    expectFound(401);
    EXPECT_EQ(tblFind("KEY1", t), nullptr);

    for (int i = 0; i < 400; i += 3) {
        tblRemove(key(i).c_str(), t);
        newestLast.erase(std::find(newestLast.begin(), newestLast.end(), key(i)));
    }
    tblRemove("key0", t);   // already gone
    EXPECT_EQ(t->entryCount, static_cast<int>(newestLast.size()));
    expectFound(400);
    EXPECT_EQ(walkOrder(t), expectedWalk());

    for (int i = 0; i < 400; i += 6) {   // back in, at the heads of their chains
        tblInsert(key(i).c_str(), text("again"), t);
        newestLast.push_back(key(i));
    }
    released.clear();
    tblInsert("key1", text("new"), t);   // a replacement stays where it is
    EXPECT_EQ(released, std::vector<std::string>{"key1"});
    expectFound(400);
    EXPECT_EQ(walkOrder(t), expectedWalk());

    static std::vector<std::string> seen;
    seen.clear();
    tblWalk(t, [](const char *k, void *) {
        seen.push_back(k);
        tblRemove(k, t);
    });
    EXPECT_EQ(seen, expectedWalk());
    EXPECT_EQ(t->entryCount, 0);
    newestLast.clear();
    expectFound(400);
    tblRemove(nullptr, t);
}

TEST_F(KeyTables, NoMemoryForTheLookupIndexFailsNoInsertion) {
    KeyTable *t = tblCreate(5, nullptr);
    auto key = [](int i) { return "key" + std::to_string(i); };
    for (int i = 0; i < 31; ++i) tblInsert(key(i).c_str(), nullptr, t);
    EXPECT_EQ(t->lookup, nullptr) << "short chains are walked";
    // The 32nd key: its entry, its key copy, then the index.
    plat::faultArm(plat::Fault::Alloc, 3);
    EXPECT_NE(tblInsert(key(31).c_str(), nullptr, t), nullptr);
    plat::faultReset();
    EXPECT_EQ(t->lookup, nullptr);
    EXPECT_EQ(t->entryCount, 32);
    for (int i = 0; i < 32; ++i) EXPECT_NE(tblFind(key(i).c_str(), t), nullptr) << i;
    std::vector<std::string> before = walkOrder(t);

    EXPECT_NE(tblInsert(key(32).c_str(), nullptr, t), nullptr);
    EXPECT_NE(t->lookup, nullptr) << "the next insertion builds it";
    for (int i = 0; i < 33; ++i) EXPECT_NE(tblFind(key(i).c_str(), t), nullptr) << i;
    std::vector<std::string> after = walkOrder(t);
    after.erase(std::find(after.begin(), after.end(), key(32)));
    EXPECT_EQ(after, before);
    tblRemove(nullptr, t);
}

TEST_F(KeyTables, ChainsPiledIntoFewBucketsGetTheIndex) {
    // Anagrams share a bucket under the additive hash; keys spread by the
    // shifting hash over more buckets than keys do not need an index.
    const std::vector<std::string> piledKeys = anagrams(40);
    KeyTable *piled = tblCreate(801, nullptr);
    KeyTable *spread = tblCreate(1021, nullptr);
    for (const std::string &k : piledKeys) {
        ASSERT_NE(tblInsert(k.c_str(), nullptr, piled), nullptr);
        ASSERT_NE(tblInsert(("key" + k).c_str(), nullptr, spread), nullptr);
    }
    EXPECT_EQ(piled->usedBuckets, 1u);
    EXPECT_NE(piled->lookup, nullptr);
    EXPECT_EQ(spread->lookup, nullptr);
    std::vector<std::string> newestFirst(piledKeys.rbegin(), piledKeys.rend());
    EXPECT_EQ(walkOrder(piled), newestFirst);
    for (const std::string &k : piledKeys) EXPECT_NE(tblFind(k.c_str(), piled), nullptr) << k;
    EXPECT_EQ(tblFind("fedcba", piled), nullptr) << "the last permutation was left out";
    for (const std::string &k : piledKeys) tblRemove(k.c_str(), piled);
    EXPECT_EQ(piled->usedBuckets, 0u);
    EXPECT_EQ(walkOrder(piled), std::vector<std::string>{});
    tblRemove(nullptr, piled);
    tblRemove(nullptr, spread);
}

TEST_F(KeyTables, ExpectedEntriesAndKnownHashesChangeNothingObservable) {
    // A table told how many keys come, filled through the hash-carrying
    // calls, holds the same chains in the same order as one filled plainly,
    // with and without the lookup index (anagrams pile into one bucket).
    const std::vector<std::string> keys = anagrams(300);
    for (std::uint32_t buckets : {801u, 1021u}) {
        KeyTable *plain = tblCreateEx(buckets, [](void *) {}, 0);
        KeyTable *told = tblCreateEx(buckets, [](void *) {}, 0);
        tblExpect(told, static_cast<std::uint32_t>(keys.size()));
        for (const std::string &k : keys) {
            ASSERT_NE(tblInsert(k.c_str(), nullptr, plain), nullptr);
            KeyHash hash = tblHashKey(k.c_str(), told);
            ASSERT_EQ(hash.bucket, tblHash(k.c_str(), told));
            ASSERT_EQ(tblFindHashed(k.c_str(), hash, told), nullptr);
            ASSERT_NE(tblInsertHashed(k.c_str(), nullptr, hash, told), nullptr);
            ASSERT_NE(tblFindHashed(k.c_str(), hash, told), nullptr);
        }
        EXPECT_EQ(walkOrder(told), walkOrder(plain)) << buckets;
        EXPECT_EQ(told->usedBuckets, plain->usedBuckets) << buckets;
        EXPECT_EQ(told->lookup != nullptr, plain->lookup != nullptr) << buckets;
        // A bucket outside the table finds and enters nothing.
        KeyHash outside = tblHashKey(keys[0].c_str(), told);
        outside.bucket = told->bucketCount;
        EXPECT_EQ(tblFindHashed(keys[0].c_str(), outside, told), nullptr);
        EXPECT_EQ(tblInsertHashed("new", nullptr, outside, told), nullptr);
        EXPECT_EQ(told->entryCount, static_cast<int>(keys.size()));
        tblRemove(nullptr, plain);
        tblRemove(nullptr, told);
    }
}

// Whether hash is what tblHashKey gives for key in table (the index hash
// only while the table has an index).
::testing::AssertionResult hashesAsThePlainCall(const KeyHash &hash, const char *key,
                                                const KeyTable *table) {
    const KeyHash expected = tblHashKey(key, table);
    if (hash.bucket != expected.bucket || hash.indexed != expected.indexed ||
        (expected.indexed && hash.lookup != expected.lookup))
        return ::testing::AssertionFailure() << "hashes of " << key << " differ";
    return ::testing::AssertionSuccess();
}

TEST_F(KeyTables, LoweringHashesAndInsertingAbsentKeysMatchThePlainCalls) {
    // Mixed-case keys lowered and hashed in one pass give the copy that a
    // plain lowering gives and the copy's own hashes; the hashes for finding
    // find the same entries; entries inserted as absent (at the index slot
    // their search noted or not) make the same chains and walk order as
    // plain insertions, and are found again. Both bucket hashes, with the index
    // (anagrams pile up) and without it.
    std::vector<std::string> keys = anagrams(300);
    for (std::size_t i = 0; i < keys.size(); i += 3) keys[i][i % 6] = static_cast<char>(keys[i][i % 6] - 'a' + 'A');
    for (std::uint32_t buckets : {801u, 1021u}) {
        KeyTable *plain = tblCreateEx(buckets, [](void *) {}, 0);
        KeyTable *fast = tblCreateEx(buckets, [](void *) {}, 0);
        std::vector<std::string> lowered;
        lowered.reserve(keys.size());   // the plain table keeps pointers to these texts
        for (const std::string &k : keys) {
            std::string low = k;
            for (char &c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            lowered.push_back(low);
            ASSERT_NE(tblInsert(lowered.back().c_str(), nullptr, plain), nullptr);
        }
        std::vector<std::string> copies(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            char out[16];
            KeyHash hash{};
            ASSERT_TRUE(tblLowerAndHash(keys[i].c_str(), out, sizeof out, fast, &hash));
            ASSERT_EQ(std::string(out), lowered[i]);
            ASSERT_TRUE(hashesAsThePlainCall(hash, out, fast));
            // Every other key goes in at the slot its search noted (an index
            // has one to note), the rest are probed for again.
            std::uint32_t slot = TBL_NO_SLOT;
            if (i % 2) {
                ASSERT_EQ(tblFindHashed(out, hash, fast), nullptr);
            } else {
                ASSERT_EQ(tblFindHashedNoting(out, hash, fast, &slot), nullptr);
                ASSERT_EQ(fast->lookup != nullptr, slot != TBL_NO_SLOT) << i;
            }
            copies[i] = out;
            ASSERT_NE(tblInsertAbsent(copies[i].c_str(), nullptr, hash, fast, slot), nullptr);
        }
        EXPECT_EQ(walkOrder(fast), walkOrder(plain)) << buckets;
        EXPECT_EQ(fast->usedBuckets, plain->usedBuckets) << buckets;
        EXPECT_EQ(fast->lookup != nullptr, plain->lookup != nullptr) << buckets;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            char out[16];
            KeyHash hash{};
            ASSERT_TRUE(tblLowerAndHashToFind(keys[i].c_str(), out, sizeof out, fast, &hash));
            KeyEntry *e = tblFindHashed(out, hash, fast);
            ASSERT_NE(e, nullptr) << keys[i];
            EXPECT_STREQ(e->key, lowered[i].c_str());
        }
        // A key that does not fit the copy with its terminator is refused.
        char small[6] = "xxxxx";
        KeyHash hash{};
        EXPECT_FALSE(tblLowerAndHash("ABCDEF", small, sizeof small, fast, &hash));
        EXPECT_STREQ(small, "");
        EXPECT_FALSE(tblLowerAndHashToFind("ABCDEF", small, sizeof small, fast, &hash));
        EXPECT_TRUE(tblLowerAndHash("ABCDE", small, sizeof small, fast, &hash));
        EXPECT_STREQ(small, "abcde");
        tblRemove(nullptr, plain);
        tblRemove(nullptr, fast);
    }
}

TEST_F(KeyTables, LoweringTreatsEveryByteAloneAtEveryPlace) {
    // Keys are lowered several bytes at a time: every byte value at every
    // place of keys up to past the widest such block is lowered when it is an
    // ASCII capital and kept otherwise (the neighbours of 'A' and 'Z', and
    // bytes of 0x80 and above, included), with the length and the hashes
    // of the plain call.
    KeyTable *table = tblCreateEx(1021, [](void *) {}, 0);
    for (std::size_t length = 1; length <= 36; ++length) {
        for (std::size_t place = 0; place < length; ++place) {
            for (int byte = 1; byte < 256; ++byte) {
                std::string key(length, 'Q');
                key[place] = static_cast<char>(byte);
                std::string lowered(length, 'q');
                lowered[place] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
                char out[48];
                KeyHash hash{};
                std::size_t measured = 0;
                ASSERT_TRUE(tblLowerAndHash(key.c_str(), out, sizeof out, table, &hash, &measured));
                ASSERT_EQ(lowered, std::string(out)) << length << " " << place << " " << byte;
                ASSERT_EQ(length, measured);
                ASSERT_TRUE(hashesAsThePlainCall(hash, out, table));
            }
        }
    }
    tblRemove(nullptr, table);
}

// The shifting bucket hash stepped byte by byte, as a loader does.
std::uint32_t steppedShifting(const std::string &key) {
    std::uint32_t h = 0;
    for (char c : key) h = tblShiftingStep(h, c);
    return h;
}

TEST_F(KeyTables, ShiftingHashByTableMatchesTheSteps) {
    // The table-driven form against the steps: every byte value (0 and the
    // sign-extended ones included) at every place of keys of every length up
    // to past two blocks of the tables, over two different fillers; then the
    // buckets that lookups, lowering and insertion take from it.
    for (char filler : {'\x01', '\xff'}) {
        for (std::size_t length = 0; length <= 40; ++length) {
            const std::string plain(length, filler);
            ASSERT_EQ(steppedShifting(plain), tblShiftingHash(plain.data(), length)) << length;
            for (std::size_t place = 0; place < length; ++place) {
                for (int byte = 0; byte < 256; ++byte) {
                    std::string key = plain;
                    key[place] = static_cast<char>(byte);
                    ASSERT_EQ(steppedShifting(key), tblShiftingHash(key.data(), length))
                        << length << " " << place << " " << byte;
                }
            }
        }
    }
    KeyTable *table = tblCreateEx(1021, [](void *) {}, 0);
    const char *names[] = {"path", "vexmks_install_root_folder_name", "a", "z\xe9\x80x", "0123456789abcdef"};
    for (const char *name : names) {
        const std::uint32_t bucket = steppedShifting(name) % 1021u;
        EXPECT_EQ(bucket, tblHash(name, table)) << name;
        char out[64];
        KeyHash hash{};
        ASSERT_TRUE(tblLowerAndHash(name, out, sizeof out, table, &hash));
        EXPECT_EQ(bucket, hash.bucket) << name;
        ASSERT_TRUE(tblInsertHashed(name, nullptr, hash, table));
        EXPECT_TRUE(tblFind(name, table)) << name;
    }
    tblRemove(nullptr, table);
}

TEST_F(KeyTables, MappingUpToAStopHashesAsThePlainCalls) {
    // A key scanned up to a stop byte, kept as it is or raised in place on
    // the same pass, gives the text a plain copy gives and that text's own
    // hashes; entries inserted with those hashes make the plain table's
    // chains and walk order. Both bucket hashes, with the index and without
    // it, and bytes of both signs.
    unsigned char keep[256], raise[256];
    for (int c = 0; c < 256; ++c) {
        keep[c] = static_cast<unsigned char>(c);
        raise[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (unsigned char stop : {'\0', ':', ' '}) keep[stop] = raise[stop] = 0;
    std::vector<std::string> keys = anagrams(300);
    for (std::size_t i = 0; i < keys.size(); i += 4) keys[i][i % 6] = static_cast<char>(0xC0 + i % 50);
    for (std::uint32_t buckets : {801u, 1021u}) {
        KeyTable *plain = tblCreateEx(buckets, [](void *) {}, 0);
        KeyTable *copied = tblCreateEx(buckets, [](void *) {}, 0);
        KeyTable *raised = tblCreateEx(buckets, [](void *) {}, 0);
        std::vector<std::string> expectCopy, expectRaised, gotRaised;
        expectCopy.reserve(keys.size());
        expectRaised.reserve(keys.size());
        gotRaised.reserve(keys.size());
        std::vector<std::string> copies(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string source = keys[i] + (i % 2 ? ":rest" : " rest");
            expectCopy.push_back(keys[i]);
            ASSERT_NE(tblInsert(expectCopy.back().c_str(), nullptr, plain), nullptr);

            std::string copy = source;
            KeyHash hash{};
            const std::size_t kept = tblMapAndHashUntil(&copy[0], keep, copied, &hash);
            ASSERT_EQ(kept, keys[i].size());
            ASSERT_EQ(copy, source);   // the identity map changes nothing
            copy.resize(kept);
            ASSERT_EQ(copy, keys[i]);
            ASSERT_TRUE(hashesAsThePlainCall(hash, copy.c_str(), copied));
            copies[i] = copy;
            ASSERT_NE(tblInsertHashed(copies[i].c_str(), nullptr, hash, copied), nullptr);

            std::string up = keys[i];
            for (char &c : up) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            expectRaised.push_back(up);
            gotRaised.push_back(source);
            char *text = &gotRaised.back()[0];
            ASSERT_EQ(tblMapAndHashUntil(text, raise, raised, &hash), keys[i].size());
            ASSERT_EQ(gotRaised.back().substr(keys[i].size()), source.substr(keys[i].size()));
            text[keys[i].size()] = '\0';
            ASSERT_STREQ(text, up.c_str());
            ASSERT_TRUE(hashesAsThePlainCall(hash, text, raised));
            ASSERT_NE(tblInsertHashed(text, nullptr, hash, raised), nullptr);
        }
        EXPECT_EQ(walkOrder(copied), walkOrder(plain)) << buckets;
        EXPECT_EQ(copied->lookup != nullptr, plain->lookup != nullptr) << buckets;
        // Anagrams share their additive bucket: that table has an index.
        if (buckets == 801u) {
            EXPECT_NE(plain->lookup, nullptr);
        }
        KeyTable *plainRaised = tblCreateEx(buckets, [](void *) {}, 0);
        for (const std::string &k : expectRaised) ASSERT_NE(tblInsert(k.c_str(), nullptr, plainRaised), nullptr);
        EXPECT_EQ(walkOrder(raised), walkOrder(plainRaised)) << buckets;
        // A stop at the first byte gives the empty key.
        char text[3] = ":a";
        KeyHash hash{};
        EXPECT_EQ(tblMapAndHashUntil(text, keep, copied, &hash), 0u);
        EXPECT_STREQ(text, ":a");
        EXPECT_EQ(hash.bucket, tblHashKey("", copied).bucket);
        tblRemove(nullptr, plain);
        tblRemove(nullptr, copied);
        tblRemove(nullptr, raised);
        tblRemove(nullptr, plainRaised);
    }
}

TEST_F(KeyTables, HashesTakenBeforeTheIndexExistedStillFindTheirKeys) {
    // Hashes worked out while the table had no index leave the index hash
    // out; once the index exists they must still find and enter their keys.
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) keys.push_back("type" + std::to_string(i % 10) + std::to_string(i / 10));
    KeyTable *t = tblCreateEx(401, [](void *) {}, 0);
    std::vector<KeyHash> early;
    for (const std::string &k : keys) early.push_back(tblHashKey(k.c_str(), t));
    ASSERT_EQ(t->lookup, nullptr);
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_NE(tblInsertHashed(keys[i].c_str(), nullptr, early[i], t), nullptr) << keys[i];
    ASSERT_NE(t->lookup, nullptr) << "the additive hash piles these names up";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        KeyEntry *e = tblFindHashed(keys[i].c_str(), early[i], t);
        ASSERT_NE(e, nullptr) << keys[i];
        EXPECT_STREQ(e->key, keys[i].c_str());
        EXPECT_EQ(tblInsertHashed(keys[i].c_str(), nullptr, early[i], t), e) << "no second entry";
    }
    EXPECT_EQ(t->entryCount, static_cast<int>(keys.size()));
    tblRemove(nullptr, t);
}

TEST_F(KeyTables, UncopiedKeysAreTheCallersTexts) {
    static const char kName[] = "set";
    KeyTable *t = tblCreateEx(33, [](void *) {}, 0);
    KeyEntry *e = tblInsert(kName, const_cast<char *>("handler"), t);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, kName);
    KeyTable *copied = tblCreate(33, nullptr);
    EXPECT_NE(tblInsert(kName, nullptr, copied)->key, kName);
    tblRemove(nullptr, t);   // neither key nor value is freed here
    tblRemove(nullptr, copied);
}

TEST_F(KeyTables, UncopiedKeysTakeEntriesFromBlocks) {
    static std::vector<std::string> keys;
    keys.clear();
    for (int i = 0; i < 100; ++i) keys.push_back("k" + std::to_string(i));
    KeyTable *t = tblCreateEx(33, [](void *) {}, 0);
    // The first insertion allocates a block; a failing one leaves nothing.
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(tblInsert(keys[0].c_str(), nullptr, t), nullptr);
    plat::faultReset();
    EXPECT_EQ(t->entryCount, 0);
    EXPECT_EQ(walkOrder(t), std::vector<std::string>{});
    for (const std::string &k : keys) ASSERT_NE(tblInsert(k.c_str(), nullptr, t), nullptr);
    // A removed entry serves the next insertion without an allocation.
    tblRemove("k7", t);
    EXPECT_EQ(tblFind("k7", t), nullptr);
    plat::faultArm(plat::Fault::Alloc, 1, true);
    KeyEntry *again = tblInsert("k7", const_cast<char *>("back"), t);
    plat::faultReset();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(tblFind("k7", t), again);
    EXPECT_STREQ(static_cast<char *>(again->value), "back");
    for (const std::string &k : keys) EXPECT_NE(tblFind(k.c_str(), t), nullptr) << k;
    EXPECT_EQ(t->entryCount, 100);
    tblRemove(nullptr, t);   // the blocks go with the table (the sanitizers watch)
}

// Insertions of keys known absent into a table of kept keys: entries given
// back by removals are taken again one each, the pool's blocks run out and
// are followed by new ones, and keys piled into one chain get the index,
// after which every key is still found with its own value.
TEST_F(KeyTables, AbsentKeysInsertedIntoKeptKeyTablesStayApart) {
    static std::vector<std::string> keys;
    keys = anagrams(300);
    KeyTable *t = tblCreateEx(33, [](void *) {}, 0);
    // The entries in use: an entry handed out twice is caught before any
    // chain is walked (a chain through it would loop).
    std::set<const KeyEntry *> live;
    auto insertAbsent = [&](std::size_t i) {
        const char *key = keys[i].c_str();
        KeyEntry *e = tblInsertAbsent(key, &keys[i], tblHashKey(key, t), t);
        if (!e || e->key != key || !live.insert(e).second) {
            ADD_FAILURE() << "entry of " << key;
            return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(insertAbsent(i));
    // Two given back, then taken again by two new keys and the first again.
    for (std::size_t i : {std::size_t{3}, std::size_t{11}}) {
        live.erase(tblFind(keys[i].c_str(), t));
        tblRemove(keys[i].c_str(), t);
    }
    for (std::size_t i : {std::size_t{20}, std::size_t{21}, std::size_t{3}}) ASSERT_TRUE(insertAbsent(i));
    for (std::size_t i = 22; i < keys.size(); ++i) ASSERT_TRUE(insertAbsent(i));
    EXPECT_NE(t->lookup, nullptr);   // one chain of anagrams: the index was built on the way
    EXPECT_EQ(t->entryCount, static_cast<int>(keys.size()) - 1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyEntry *e = tblFind(keys[i].c_str(), t);
        if (i == 11) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr) << keys[i];
        EXPECT_EQ(e->value, &keys[i]) << keys[i];
    }
    EXPECT_EQ(walkOrder(t).size(), keys.size() - 1);
    tblRemove(nullptr, t);
}

TEST_F(KeyTables, DestroyReleasesEveryValue) {
    KeyTable *t = tblCreate(5, countingRelease);
    for (int i = 0; i < 50; ++i) tblInsert(("key" + std::to_string(i)).c_str(), text("v"), t);
    EXPECT_EQ(t->entryCount, 50);
    tblRemove(nullptr, t);
    EXPECT_EQ(released.size(), 50u);
}

TEST_F(KeyTables, FailedAllocationsLeaveTheTableAsItWas) {
    // Creation: the record, then the bucket array.
    for (long nth = 1; nth <= 2; ++nth) {
        plat::faultArm(plat::Fault::Alloc, nth);
        EXPECT_EQ(tblCreate(97, nullptr), nullptr) << nth;
        plat::faultReset();
    }
    KeyTable *t = tblCreate(97, countingRelease);
    tblInsert("kept", text("old"), t);
    // Insertion: the entry, then the key copy.
    for (long nth = 1; nth <= 2; ++nth) {
        plat::faultArm(plat::Fault::Alloc, nth);
        EXPECT_EQ(tblInsert("new", nullptr, t), nullptr) << nth;
        plat::faultReset();
        EXPECT_EQ(t->entryCount, 1);
        EXPECT_EQ(tblFind("new", t), nullptr);
        EXPECT_EQ(walkOrder(t), std::vector<std::string>{"kept"});
    }
    // Replacing needs no allocation.
    plat::faultArm(plat::Fault::Alloc, 1, true);
    char *value = static_cast<char *>(std::malloc(4));
    std::strcpy(value, "new");
    EXPECT_NE(tblInsert("kept", value, t), nullptr);
    plat::faultReset();
    tblRemove(nullptr, t);
}

TEST_F(KeyTables, NullArgumentsAreRefused) {
    KeyTable *t = tblCreate(7, nullptr);
    EXPECT_EQ(tblInsert(nullptr, nullptr, t), nullptr);
    EXPECT_EQ(tblInsert("k", nullptr, nullptr), nullptr);
    EXPECT_EQ(tblFind(nullptr, t), nullptr);
    EXPECT_EQ(tblFind("k", nullptr), nullptr);
    tblRemove("k", nullptr);
    tblWalk(nullptr, [](const char *, void *) {});
    tblWalk(t, static_cast<TblVisitor>(nullptr));
    tblRemove(nullptr, t);
}

// ---- growable arrays ----------------------------------------------------------

std::vector<int> contents(const GrowArray *a) {
    std::vector<int> out;
    for (const char *p = a->base; p < a->end; p += a->elemSize) {
        int v;
        std::memcpy(&v, p, sizeof v);
        out.push_back(v);
    }
    return out;
}

int compareInts(const void *a, const void *b) {
    int x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Orders by the tens digit only and never reports equality, as the exit
// handler list does: a new element goes before the stored ones of its kind.
int compareTensNewestFirst(const void *a, const void *b) {
    int x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x / 10 > y / 10 ? 1 : -1;
}

class GrowArrays : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        plat::faultReset();
        test::resetLibrary();
    }
};

TEST_F(GrowArrays, GrowsWhenTheCountReachesTheCapacity) {
    struct Case { int capacity, inserts, capacityAfter; };
    const Case cases[] = {
        {1, 1, 2}, {4, 3, 4}, {4, 4, 8}, {4, 7, 8}, {4, 8, 16}, {0, 1, 2}, {20, 19, 20}, {20, 20, 40},
    };
    for (const Case &c : cases) {
        GrowArray *a = arrCreate(sizeof(int), c.capacity);
        ASSERT_NE(a, nullptr);
        std::vector<int> expected;
        for (int i = 0; i < c.inserts; ++i) {
            void *stored = arrAppend(a, &i);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(static_cast<char *>(stored), a->end - a->elemSize);
            expected.push_back(i);
        }
        EXPECT_EQ(a->capacity, c.capacityAfter) << c.capacity << " " << c.inserts;
        EXPECT_EQ(a->count, c.inserts);
        EXPECT_EQ(a->end, a->base + a->count * a->elemSize);
        EXPECT_EQ(contents(a), expected);
        EXPECT_EQ(arrDestroy(&a), 0);
        EXPECT_EQ(a, nullptr);
    }
}

TEST_F(GrowArrays, InsertAtAnyPositionKeepsTheOtherElements) {
    GrowArray *a = arrCreate(sizeof(int), 3);
    int v[] = {1, 2, 3, 4, 5};
    arrAppend(a, &v[1]);
    arrInsertAt(a, a->base, &v[0]);                    // front
    int *mid = static_cast<int *>(arrInsertAt(a, a->base + sizeof(int), &v[4]));   // grows here
    EXPECT_EQ(mid, reinterpret_cast<int *>(a->base) + 1);
    arrInsertAt(a, a->end, &v[2]);                     // end
    EXPECT_EQ(contents(a), (std::vector<int>{1, 5, 2, 3}));
    EXPECT_EQ(arrInsertAt(a, a->end + sizeof(int), &v[3]), nullptr) << "outside the array";
    EXPECT_EQ(arrInsertAt(a, a->base - 1, &v[3]), nullptr);
    EXPECT_EQ(a->count, 4);
    arrDestroy(&a);
}

TEST_F(GrowArrays, SortedInsertion) {
    GrowArray *a = arrCreate(sizeof(int), 2);
    for (int v : {5, 1, 9, 3, 7}) arrAddSorted(a, &v, compareInts);
    EXPECT_EQ(contents(a), (std::vector<int>{1, 3, 5, 7, 9}));

    int dup = 5;
    char *base = a->base;
    int *found = static_cast<int *>(arrAddSorted(a, &dup, compareInts));
    EXPECT_EQ(found, reinterpret_cast<int *>(base) + 2) << "the stored element, nothing inserted";
    EXPECT_EQ(a->count, 5);
    arrDestroy(&a);

    // Overwrite copies the new element over the equal stored one.
    struct Pair { int key, value; };
    GrowArray *p = arrCreate(sizeof(Pair), 4);
    auto byKey = [](const void *x, const void *y) {
        return static_cast<const Pair *>(x)->key - static_cast<const Pair *>(y)->key;
    };
    Pair a1{1, 10}, a2{2, 20}, a1b{1, 11};
    arrInsertSorted(p, &a2, 0, byKey);
    arrInsertSorted(p, &a1, 0, byKey);
    arrInsertSorted(p, &a1b, 0, byKey);
    EXPECT_EQ(reinterpret_cast<Pair *>(p->base)[0].value, 10);
    Pair *over = static_cast<Pair *>(arrInsertSorted(p, &a1b, 1, byKey));
    EXPECT_EQ(over, reinterpret_cast<Pair *>(p->base));
    EXPECT_EQ(over->value, 11);
    EXPECT_EQ(p->count, 2);
    arrDestroy(&p);
}

TEST_F(GrowArrays, ComparisonWithoutEqualityPutsNewElementsFirstAmongEquals) {
    GrowArray *a = arrCreate(sizeof(int), 20);
    for (int v : {90, 80, 81, 95, 82}) arrAddSorted(a, &v, compareTensNewestFirst);
    EXPECT_EQ(contents(a), (std::vector<int>{82, 81, 80, 95, 90}));
    arrDestroy(&a);
}

TEST_F(GrowArrays, DestroyIsSafeOnNullAndCanLeaveTheStorageToTheUser) {
    EXPECT_EQ(arrDestroy(nullptr), 0);
    GrowArray *none = nullptr;
    EXPECT_EQ(arrDestroy(&none), 0);

    GrowArray *a = arrCreate(sizeof(char *), 4);
    const char *word = "kept";
    arrAppend(a, &word);
    const char *terminator = nullptr;
    arrAppend(a, &terminator);
    char *storage = a->base;
    a->base = nullptr;
    EXPECT_EQ(arrDestroy(&a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char **>(storage)[0], "kept");
    EXPECT_EQ(reinterpret_cast<const char **>(storage)[1], nullptr);
    plat::heapFree(storage);
}

TEST_F(GrowArrays, FailedGrowthLeavesTheArrayAsItWas) {
    GrowArray *a = arrCreate(sizeof(int), 2);
    int one = 1, two = 2;
    arrAppend(a, &one);
    char *base = a->base;
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(arrAppend(a, &two), nullptr);
    EXPECT_EQ(arrAddSorted(a, &two, compareInts), nullptr);
    plat::faultReset();
    EXPECT_EQ(a->base, base);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(a->capacity, 2);
    EXPECT_EQ(contents(a), std::vector<int>{1});
    EXPECT_NE(arrAppend(a, &two), nullptr);
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2}));
    arrDestroy(&a);
}

TEST_F(GrowArrays, GrowthSpendsTheMemoryReserveWithItsWarning) {
    ASSERT_EQ(memReserve(65536), 0);
    GrowArray *a = arrCreate(sizeof(int), 1);
    int v = 7;
    test::CaptureStreams cap;
    plat::faultArm(plat::Fault::Alloc, 1);
    EXPECT_NE(arrAppend(a, &v), nullptr);
    EXPECT_EQ(cap.err(),
              "Bytes needed= 8 , oldreserve = 65536 , newreserve = 35528\n"
              "Low on available memory, please exit the program\n");
    arrDestroy(&a);
}

TEST_F(GrowArrays, CreationFailuresAndBadSizesGiveNull) {
    for (long nth = 1; nth <= 2; ++nth) {   // the record, then the storage
        plat::faultArm(plat::Fault::Alloc, nth, true);
        EXPECT_EQ(arrCreate(sizeof(int), 4), nullptr) << nth;
        plat::faultReset();
    }
    EXPECT_EQ(arrCreate(0, 4), nullptr);
    EXPECT_EQ(arrCreate(4, -1), nullptr);
}

}  // namespace
}  // namespace vexmks
