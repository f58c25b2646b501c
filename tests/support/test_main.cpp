// The main of every test program.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the test program, which is what works on both
    // POSIX and Windows (where fork does not exist).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
