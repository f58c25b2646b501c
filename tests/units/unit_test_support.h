// unit_test_support.h - helpers for the unit core's tests: capturing the
// reporter's messages and printing node lists.
#ifndef VEXMKS_TESTS_UNIT_TEST_SUPPORT_H
#define VEXMKS_TESTS_UNIT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "units/aliases.h"
#include "units/convert.h"
#include "units/rescache.h"
#include "support/resetlibrary.h"
#include "support/testsupport.h"

namespace vexmks {
namespace test {

// Messages the unit core output since the fixture started.
inline std::vector<std::string> &unitMessages() {
    static std::vector<std::string> messages;
    return messages;
}

inline int captureUnitMessage(const char *message) {
    unitMessages().push_back(message);
    return 0;
}

// The unit core as at load, with its messages captured, and an alias table
// as a UNITS file that defines nothing gives (so no test here depends on the
// file operations finding a UNITS file).
class UnitCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetLibrary();
        unitMessages().clear();
        unitSetOutputHook(captureUnitMessage);
        unitReadAliases(nullptr);
    }
    void TearDown() override { test::resetLibrary(); }

    static std::string messages() {
        std::string all;
        for (const std::string &m : unitMessages()) all += m + "\n";
        return all;
    }
};

// Reads lines into the alias table as a UNITS file holding them would.
inline void readAliasLines(const char *lines) {
    std::FILE *file = scratchStreamHolding(lines);
    ASSERT_NE(file, nullptr);
    unitReadAliases(file);
    std::fclose(file);
}

// A quantity converted to to by the plain route (node lists, nothing
// compiled or remembered) or the full one, as text: the result, the value's
// bits and the messages it reported. The reporter starts from last as the
// message output before (none when null), so that both routes meet the
// repeat rule alike; the messages stay in unitMessages().
inline std::string convertOutcome(bool plain, const std::string &quantity, const char *to,
                                  const char *last = nullptr) {
    unitReportResetForTests();
    if (last) {
        unitSetOutputHook([](const char *) { return 0; });
        unitSetItems(last, nullptr);
        unitReport("%s");
    }
    unitSetOutputHook(captureUnitMessage);
    unitMessages().clear();
    UnitNumber number;
    char unit[41];
    double out = -1;
    int ok = unitSplitQuantityDigits(quantity.c_str(), &number, unit);
    if (ok) {
        ok = plain ? unitConvertPlain(&number, 0, unit, &out, to, quantity.c_str())
                   : unitConvertNumber(number, unit, &out, to, quantity.c_str());
    }
    char bits[40];
    std::snprintf(bits, sizeof bits, "%d %a", ok, out);
    std::string result = bits;
    for (const std::string &m : unitMessages()) result += " | " + m;
    return result;
}

// A conversion by the route that takes no lock (unitConvertNumberCached),
// as convertOutcome gives it: "" where that route leaves the call to the
// full one.
inline std::string convertCachedOutcome(const std::string &quantity, const char *to) {
    UnitNumber number;
    UnitCacheKey key;
    char unit[41];
    if (unitSplitQuantityQuiet(quantity.c_str(), &number, unit, &key) != 1) return "";
    const UnitCacheKey toKey = unitCacheKey(to);
    double out = -1;
    if (!unitConvertNumberCached(number, &key, &out, toKey)) return "";
    char bits[40];
    std::snprintf(bits, sizeof bits, "%d %a", 1, out);
    std::string result = bits;
    for (const std::string &m : unitMessages()) result += " | " + m;
    unitMessages().clear();
    return result;
}

// "N METER 1000, D SECOND 1": side, name and factor of each node.
inline std::string describeList(const UnitNode *list) {
    std::string text;
    for (const UnitNode *n = list; n; n = n->next) {
        char node[96];
        std::snprintf(node, sizeof node, "%s%c %s %.17g", text.empty() ? "" : ", ", n->side,
                      n->name, n->factor);
        text += node;
    }
    return text;
}

}  // namespace test
}  // namespace vexmks

#endif
