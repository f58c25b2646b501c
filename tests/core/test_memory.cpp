// Memory with a reserve: the release rule, its line and warning, the retry,
// and the fatal stop of the checked allocation.
#include "core/memory.h"

#include "core/messages.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <cstring>
#include <string>

namespace vexmks {
namespace {

const char kWarning[] = "Low on available memory, please exit the program\n";

// Builds the expected line that reports a release. The blanks around the commas and equals signs
// are part of the text and must match exactly.
std::string releaseLine(long needed, int oldReserve, int newReserve) {
    return "Bytes needed= " + std::to_string(needed) + " , oldreserve = " +
           std::to_string(oldReserve) + " , newreserve = " + std::to_string(newReserve) + "\n";
}

class Memory : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // Faults are disarmed first so that a failure still armed by a test cannot hit an
        // allocation made while the library is reset.
        plat::faultReset();
        test::resetLibrary();
    }
    // Makes the next allocation fail once; everything after it succeeds.
    static void failNextAllocation() { plat::faultArm(plat::Fault::Alloc, 1); }
};

TEST_F(Memory, ReserveIsSetAsideOrReportedMissing) {
    EXPECT_EQ(memReserveSize(), 0);
    EXPECT_EQ(memReserve(MEM_STARTUP_RESERVE), 0);
    EXPECT_EQ(memReserveSize(), 65536);
    // The failed call also costs the 65536 bytes already held: afterwards the reserve is 0, not
    // its former size.
    failNextAllocation();
    EXPECT_EQ(memReserve(65536), -1);
    EXPECT_EQ(memReserveSize(), 0);
}

// The new reserve is the old one less the request less 30000, or 0 when nothing would be left. For
// 35535 that is 65536 - 35535 - 30000 = 1. The fault strikes once, so both the smaller reserve and
// the retry succeed.
TEST_F(Memory, FailedRequestSpendsTheReserveAndRetries) {
    struct Case { long request; int newReserve; };
    const Case cases[] = {
        {10000, 25536},   // 65536 - 10000 - 30000
        {35535, 1},       // one byte short of emptying it
        {35536, 0},       // 65536 is not greater than 65536: nothing kept
        {1000000, 0},
    };
    for (const Case &c : cases) {
        // Puts the reserve and the dialog switch back, so that each case starts from 65536 and has
        // to set the switch itself.
        reset();
        ASSERT_EQ(memReserve(65536), 0);
        test::CaptureStreams cap;
        failNextAllocation();
        void *block = memAlloc(static_cast<std::size_t>(c.request));
        std::string err = cap.err();
        EXPECT_NE(block, nullptr) << c.request;
        EXPECT_EQ(err, releaseLine(c.request, 65536, c.newReserve) + kWarning) << c.request;
        EXPECT_EQ(memReserveSize(), c.newReserve) << c.request;
        EXPECT_NE(msgDialogSwitch(), 0) << "the warning carries the dialog flag";
        memFree(block);
    }
}

// The sum would leave 25536 bytes, but that is above the limit of 9999 as well. The line reports
// 0, so it tells what was really kept and not what was aimed at.
TEST_F(Memory, ReserveThatCannotBeReplacedIsEmptied) {
    ASSERT_EQ(memReserve(65536), 0);
    plat::faultFailAllocAbove(9999);   // the request and the smaller reserve both fail
    test::CaptureStreams cap;
    EXPECT_EQ(memAlloc(10000), nullptr);
    EXPECT_EQ(cap.err(), releaseLine(10000, 65536, 0) + kWarning);
    EXPECT_EQ(memReserveSize(), 0);
}

TEST_F(Memory, WithoutReserveTheRetryIsSilent) {
    test::CaptureStreams cap;
    // The failure strikes once and the block still arrives, so the retry happens even with no
    // reserve to release.
    failNextAllocation();
    void *block = memAlloc(100);
    EXPECT_NE(block, nullptr);
    plat::faultArm(plat::Fault::Alloc, 1, true);
    EXPECT_EQ(memAlloc(100), nullptr);
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(msgDialogSwitch(), 0);
    // The fault was armed to persist and has to be lifted before the test goes on.
    plat::faultReset();
    memFree(block);
}

TEST_F(Memory, StartupReserveWarnsAtMostThreeTimes) {
    ASSERT_EQ(memReserve(65536), 0);
    test::CaptureStreams cap;
    // Each round asks for 1 byte and so costs 30001: 65536 gives 35535, then 5534, which is too
    // small for another round and drops to 0. The last two rounds find no reserve and retry
    // silently, so five failures give three warnings.
    const int reserves[] = {35535, 5534, 0, 0, 0};
    for (int expected : reserves) {
        failNextAllocation();
        memFree(memAlloc(1));
        EXPECT_EQ(memReserveSize(), expected);
    }
    std::string err = cap.err();
    EXPECT_EQ(err, releaseLine(1, 65536, 35535) + kWarning + releaseLine(1, 35535, 5534) + kWarning +
                       releaseLine(1, 5534, 0) + kWarning);
}

// A calloc counts 3 * 100 = 300 bytes: 65536 - 300 - 30000 = 35236. The realloc then counts all
// 500: 35236 - 500 - 30000 = 4736.
TEST_F(Memory, CallocAndReallocReleaseForTheirWholeSize) {
    ASSERT_EQ(memReserve(65536), 0);
    test::CaptureStreams cap;
    failNextAllocation();
    unsigned char *zeroed = static_cast<unsigned char *>(memCalloc(3, 100));
    ASSERT_NE(zeroed, nullptr);
    // The block comes from the retry, which must hand out zeroed memory just as a first attempt
    // would.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(zeroed[i], 0) << i;

    std::memcpy(zeroed, "kept", 5);
    failNextAllocation();
    char *grown = static_cast<char *>(memRealloc(zeroed, 500));   // the new size, not the growth
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "kept");
    EXPECT_EQ(cap.err(), releaseLine(300, 65536, 35236) + kWarning + releaseLine(500, 35236, 4736) +
                             kWarning);
    memFree(grown);
}

TEST_F(Memory, ReallocOfNullAllocatesAndFailedReallocKeepsTheBlock) {
    char *block = static_cast<char *>(memRealloc(nullptr, 16));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "still here");
    plat::faultArm(plat::Fault::Alloc, 1, true);
    // After a failed realloc the old block still belongs to the caller, with its contents intact,
    // and must still be freed.
    EXPECT_EQ(memRealloc(block, 1 << 20), nullptr);
    plat::faultReset();
    EXPECT_STREQ(block, "still here");
    memFree(block);
    memFree(nullptr);
}

TEST_F(Memory, CallocWhoseSizeOverflowsFailsWithoutSpendingTheReserve) {
    ASSERT_EQ(memReserve(65536), 0);
    test::CaptureStreams cap;
    // The product does not fit in size_t. The untouched reserve shows that this is caught before
    // any allocation is tried, since an ordinary failed request would have released it.
    EXPECT_EQ(memCalloc(static_cast<std::size_t>(-1) / 2, 4), nullptr);
    EXPECT_EQ(cap.err(), "");
    EXPECT_EQ(memReserveSize(), 65536);
}

TEST_F(Memory, CheckedAllocationReturnsABlockOrStops) {
    void *block = memAllocChecked(64, "../src/syarg");
    EXPECT_NE(block, nullptr);
    memFree(block);

    struct Case { const char *source; const char *pattern; };
    const Case cases[] = {
        {nullptr, "Memory Allocation failure of size 1024d in source file: UNKNOWN\n"},
        {"../src/syarg", "Memory Allocation failure of size 1024d in source file: \\.\\./src/syarg\n"},
    };
    // The fault is armed inside the death test and persists, so the retry fails too and the
    // process ends with status 1. A null source is reported as UNKNOWN.
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                plat::faultArm(plat::Fault::Alloc, 1, true);
                memAllocChecked(1024, c.source);
            },
            ::testing::ExitedWithCode(1), c.pattern);
    }
}

// The reserve is taken before the limit is set, as 65536 bytes would not pass a limit of 1000.
// Afterwards the request and the smaller reserve of 65536 - 1024 - 30000 = 34512 both fail, so the
// release line says 0 and the fatal message comes last.
TEST_F(Memory, CheckedAllocationSpendsTheReserveBeforeStopping) {
    EXPECT_EXIT(
        {
            memReserve(65536);
            plat::faultFailAllocAbove(1000);
            memAllocChecked(1024, nullptr);
        },
        ::testing::ExitedWithCode(1),
        "^Bytes needed= 1024 , oldreserve = 65536 , newreserve = 0\n"
        "Low on available memory, please exit the program\n"
        "Memory Allocation failure of size 1024d in source file: UNKNOWN\n$");
}

}  // namespace
}  // namespace vexmks
