// Tests of mapped files: read-only and writable views, the cut to the final
// length, chunked views, failures at every set-up step, release errors and
// the dbg_mmap traces.
#include "fileops/mapped.h"

#include "env/store.h"
#include "platform/platform.h"
#include "support/testsupport.h"
#include "support/resetlibrary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace vexmks {
namespace {

using test::CaptureStreams;
using test::TempDir;

// The tests map files in a temporary directory with dbioMapFile, release them with dbioUnmapFile,
// and compare the record that dbioMappings() returns, dbioLastStatus() and the bytes left on disk.
// Failures come from the platform layer's Map fault point, which is armed with a call number, so
// the tests depend on the order in which mapping and release make their system calls. Traces and
// error reports are read from the captured error stream. Armed faults, the simulated error code
// and the library's own state outlive a single call, so the fixture clears them before and after
// every test.
class MappedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetLibrary();
        plat::faultReset();
        plat::mapFaultSetError(0);
    }
    // Runs even when an ASSERT ends a test body early, so a fault left armed there cannot reach
    // the next test.
    void TearDown() override {
        plat::faultReset();
        plat::mapFaultSetError(0);
        test::resetLibrary();
    }
    // Splits captured output into its non-empty lines (the system's error
    // texts on Windows end with a line break of their own).
    static std::vector<std::string> lines(const std::string &text) {
        std::vector<std::string> out;
        std::string line;
        for (char c : text) {
            // Blank lines are dropped and carriage returns skipped: "a\r\n\r\nb" gives {"a", "b"}.
            // The exact line counts in the trace tests depend on this.
            if (c == '\n') {
                if (!line.empty()) out.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        // Keeps a last line that has no line break.
        if (!line.empty()) out.push_back(line);
        return out;
    }
    TempDir dir;
};

TEST_F(MappedFiles, ReadOnlyViewHoldsTheFileAndReleaseLeavesItUnchanged) {
    const std::string path = dir.write("ten.txt", "0123456789");
    // Without DBIO_MAP_WRITABLE the length 12345 has no effect: the size checked below is the
    // file's own 10 bytes.
    char *view = static_cast<char *>(dbioMapFile(path.c_str(), 0, 12345));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, dbioLastStatus());
    EXPECT_EQ(0, std::memcmp(view, "0123456789", 10));
    EXPECT_EQ(10u, dbioViewLength(view));
    const MappedFile *record = dbioMappings();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(view, record->view);
    EXPECT_EQ(0, record->writable);
    EXPECT_EQ(10u, record->size);
    // A chunk of 0 stands for one view over the whole file, so the view length above equals the
    // file size.
    EXPECT_EQ(0u, record->chunk);
    EXPECT_EQ(DBIO_VIEW_READ, record->viewAccess);

    // The final length 3 must not cut a file that was mapped read-only; all ten bytes are read
    // back below.
    EXPECT_EQ(0, dbioUnmapFile(view, 3));
    EXPECT_EQ(nullptr, dbioMappings());
    EXPECT_EQ("0123456789", test::readFile(path));
    // A second release of the same view, and an unknown address, do nothing.
    EXPECT_EQ(-1, dbioUnmapFile(view, 3));
    EXPECT_EQ(-1, dbioUnmapFile(nullptr, 0));
    EXPECT_EQ("0123456789", test::readFile(path));
}

TEST_F(MappedFiles, WritableViewIsRoundedToPagesAndCutToTheFinalLength) {
    const std::string path = dir.write("out.bin", std::string(20000, 'o'));   // emptied first
    const std::size_t page = plat::mapSystemPageSize();
    char *view = static_cast<char *>(dbioMapFile(path.c_str(), DBIO_MAP_WRITABLE, 5000));
    ASSERT_NE(nullptr, view);
    const MappedFile *record = dbioMappings();
    ASSERT_NE(nullptr, record);
    // Rounds up to whole pages: with 4096-byte pages, (5000 + 4095) / 4096 is 2, and 2 * 4096 is
    // 8192.
    EXPECT_EQ((5000 + page - 1) / page * page, record->size);
    if (page == 4096) {
        EXPECT_EQ(8192u, record->size);
    }
    EXPECT_EQ(1, record->writable);
    EXPECT_EQ(DBIO_VIEW_WRITE, record->viewAccess);
    // The old content is gone: the mapping starts out as zero bytes.
    EXPECT_EQ('\0', view[0]);
    std::string expected;
    // The pattern holds letters only, so zero padding left behind byte 5000 would show in the
    // comparison with the file.
    for (int i = 0; i < 5000; ++i) expected += static_cast<char>('a' + i % 26);
    std::memcpy(view, expected.data(), expected.size());
    // The caller states how many bytes count. The release cuts the file from its page-rounded size
    // down to that length.
    EXPECT_EQ(0, dbioUnmapFile(view, 5000));
    EXPECT_EQ(0, dbioLastStatus());
    EXPECT_EQ(expected, test::readFile(path));
    EXPECT_EQ(5000, dbioFileSize(path.c_str()));
}

TEST_F(MappedFiles, FailedSetUpStepsReportAndLeaveNoWritableFile) {
    // Calls of the mapping fault point while mapping: 1 open, 2 mapping,
    // 3 first view, 4 retried view.
    struct Case {
        const char *name;
        int flags;
        long failCall;          // 0: no injected fault
        // True makes call number failCall and those after it fail, so the retried view fails
        // together with the first one.
        bool fromThenOn;
        std::size_t length;
        bool existedBefore;
    };
    const Case cases[] = {
        {"missing file read-only", 0, 0, false, 0, false},
        {"writable length 0", DBIO_MAP_WRITABLE, 0, false, 0, false},
        {"writable open fails", DBIO_MAP_WRITABLE, 1, false, 100, true},
        {"writable mapping fails after emptying", DBIO_MAP_WRITABLE, 2, false, 100, true},
        {"writable view and retry fail", DBIO_MAP_WRITABLE, 3, true, 100, true},
        {"read-only view and retry fail", 0, 3, true, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("f.dat");
        // An earlier case may have left or deleted the file, so each case starts again from no
        // file or from known text.
        std::remove(path.c_str());
        if (c.existedBefore) test::writeFile(path, "old content");
        plat::faultReset();
        // Armed only after the file is prepared, so that call 1 is the open inside dbioMapFile.
        if (c.failCall) plat::faultArm(plat::Fault::Map, c.failCall, c.fromThenOn);
        CaptureStreams capture;
        EXPECT_EQ(nullptr, dbioMapFile(path.c_str(), c.flags, c.length));
        const std::string err = capture.err();
        plat::faultReset();
        EXPECT_EQ(1, dbioLastStatus());
        EXPECT_NE(std::string::npos, err.find("File save problem: ")) << err;
        EXPECT_EQ(nullptr, dbioMappings());
        // & binds tighter than &&, so this reads (flags & DBIO_MAP_WRITABLE) && failCall != 1.
        // Once a writable open has succeeded the old content is already gone, and a later failure
        // removes the file. When the open itself fails, nothing has been touched and the old
        // content must survive.
        if (c.flags & DBIO_MAP_WRITABLE && c.failCall != 1) {
            EXPECT_FALSE(test::fileExists(path));   // deleted, even if it existed before
        } else if (c.existedBefore) {
            EXPECT_EQ("old content", test::readFile(path));
        }
    }
}

TEST_F(MappedFiles, LengthThatCannotBeRoundedFailsWithoutWrapping) {
    // The writable length is rounded up to whole pages. For the largest 64-bit length, adding page
    // - 1 would wrap round to a tiny size; the call has to fail and leave no file instead.
    if (sizeof(std::size_t) < 8)
        GTEST_SKIP() << "a 32-bit length always rounds up within 64 bits";
    const std::string path = dir.file("wrap.dat");
    CaptureStreams capture;
    EXPECT_EQ(nullptr, dbioMapFile(path.c_str(), DBIO_MAP_WRITABLE, static_cast<std::size_t>(-1)));
    capture.err();
    EXPECT_EQ(1, dbioLastStatus());
    EXPECT_FALSE(test::fileExists(path));
}

TEST_F(MappedFiles, DiskFullSetsStatusTwo) {
    const std::string path = dir.file("full.dat");
    // The armed fault reports this code. A disk-full code gives status 2, where the other set-up
    // failures give 1.
    plat::mapFaultSetError(plat::diskFullErrorCode());
    plat::faultArm(plat::Fault::Map, 2);   // the mapping step, where blocks are reserved
    CaptureStreams capture;
    EXPECT_EQ(nullptr, dbioMapFile(path.c_str(), DBIO_MAP_WRITABLE, 4096));
    capture.err();
    EXPECT_EQ(2, dbioLastStatus());
    EXPECT_FALSE(test::fileExists(path));
    EXPECT_TRUE(plat::isDiskFullError(plat::diskFullErrorCode()));
}

TEST_F(MappedFiles, ChunkSizeDecidesTheViewLength) {
    // A sparse file of 100 MiB.
    const std::string path = dir.file("big.dat");
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking to the last byte and writing one gives 100 * 1048576 = 104857600 bytes without
        // writing the rest. The 'z' also shows later that a whole view reaches the end of the
        // file.
        out.seekp(100 * 1048576 - 1);
        out.put('z');
    }
    struct Case {
        const char *value;   // null: not set
        int flags;
        std::size_t chunk;   // expected view length; 0 = whole
    };
    // The value counts MiB and is held between 20 and 5000. A result below the file's 100 MiB
    // becomes the chunk, a larger one gives a whole view. 4097 * 1048576 is 4296015872, which cut
    // to 32 bits would be 1048576 and wrongly yield a small chunk.
    const Case cases[] = {
        {nullptr, 0, 0},                      // 200 MiB: the file fits one view
        {"5", 0, 20u * 1048576},              // clamped to 20 MiB
        {"50", 0, 50u * 1048576},
        {"50", DBIO_MAP_WHOLE, 0},            // the caller asks for one view
        {"abc", 0, 0},                        // not a number: 200 MiB
        {"4097", 0, 0},                       // beyond 4 GiB: no 32-bit wrap
        {"999999", 0, 0},                     // clamped to 5000 MiB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The test relies on a new value taking effect at the next mapping; a chunk size
        // remembered from the first case would fail the second.
        if (c.value) envSetVar("dbio_chunk_size", c.value);
        else envUnsetVar("dbio_chunk_size");
        const char *view = static_cast<const char *>(dbioMapFile(path.c_str(), c.flags, 0));
        ASSERT_NE(nullptr, view);
        ASSERT_NE(nullptr, dbioMappings());
        EXPECT_EQ(100u * 1048576, dbioMappings()->size);
        EXPECT_EQ(c.chunk, dbioMappings()->chunk);
        EXPECT_EQ(c.chunk ? c.chunk : 100u * 1048576, dbioViewLength(view));
        // The last byte may only be read through a whole view. With a 20 MiB chunk that address
        // lies outside the mapped range.
        if (!c.chunk) {
            EXPECT_EQ('z', view[100 * 1048576 - 1]);
        }
        // Released in every round, so that dbioMappings() gives the next case's record.
        EXPECT_EQ(0, dbioUnmapFile(const_cast<char *>(view), 0));
    }
}

TEST_F(MappedFiles, FileAboveFourGiBKeepsItsSizeAndGetsAChunkedView) {
    const std::string path = dir.file("huge.dat");
    // 4294967296 + 10: a size cut to 32 bits anywhere on the way would come out as 10.
    const std::uint64_t size = (std::uint64_t(1) << 32) + 10;
    {
        // Creates the file empty and closes it, because resize_file needs an existing file.
        std::ofstream out(path, std::ios::binary);
    }
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);   // sparse: no blocks behind it
    if (ec) GTEST_SKIP() << "the file system cannot hold a sparse file of 4 GiB: " << ec.message();
    EXPECT_EQ(static_cast<std::int64_t>(size), dbioFileSize(path.c_str()));

    void *view = dbioMapFile(path.c_str(), 0, 0);
    ASSERT_NE(nullptr, view);
    ASSERT_NE(nullptr, dbioMappings());
    EXPECT_EQ(size, dbioMappings()->size);
    // With no dbio_chunk_size set the chunk is 200 MiB, and this file is larger than that.
    EXPECT_EQ(std::size_t(200) * 1048576, dbioMappings()->chunk);
    EXPECT_EQ(std::size_t(200) * 1048576, dbioViewLength(view));
    EXPECT_EQ(0, dbioUnmapFile(view, 0));

    // One view of the whole file: where the address space cannot hold it,
    // the retry gives a 32 MiB view, and the length says so.
    CaptureStreams capture;
    view = dbioMapFile(path.c_str(), DBIO_MAP_WHOLE, 0);
    capture.err();
    ASSERT_NE(nullptr, view);
    if (sizeof(std::size_t) < 8)
        EXPECT_EQ(DBIO_RETRY_CHUNK, dbioViewLength(view));
    else
        EXPECT_EQ(size, dbioViewLength(view));
    EXPECT_EQ(0, dbioUnmapFile(view, 0));
    EXPECT_EQ(static_cast<std::int64_t>(size), dbioFileSize(path.c_str()));
}

TEST_F(MappedFiles, TracesFollowEveryStepInOrder) {
    const std::string path = dir.write("small.txt", "abc");
    envSetVar("dbg_mmap", "1");
    CaptureStreams capture;
    void *view = dbioMapFile(path.c_str(), 0, 0);
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, dbioUnmapFile(view, 0));
    const std::vector<std::string> got = lines(capture.err());
    // Set-up goes file, mapping, view; the release undoes them in reverse order, so a handle is
    // closed only after what was built on it.
    const char *patterns[] = {
        "CreateFile hndl=[0-9a-f]+",
        "CreateFileMap hndl=[0-9a-f]+",
        "CreateMap1 addr=[0-9a-f]+ chunkSize=0",
        "Unmap addr=[0-9a-f]+, stat=0",
        "CloseMap hndl=[0-9a-f]+, stat=0",
        "CloseFile hndl=[0-9a-f]+, stat=0",
    };
    // Stops here on a wrong count, since the loop below would otherwise index past the end of got.
    ASSERT_EQ(6u, got.size()) << capture.err();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(std::regex_match(got[i], std::regex(patterns[i]))) << got[i];
    char address[32];
    std::snprintf(address, sizeof address, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(view)));
    // The address is formatted through unsigned long, which has 32 bits on 64-bit Windows and
    // would lose the upper half. The exact comparison runs only where the type holds a whole
    // pointer.
    if (sizeof(unsigned long) >= sizeof(void *)) {
        EXPECT_EQ("CreateMap1 addr=" + std::string(address) + " chunkSize=0", got[2]);
        EXPECT_EQ("Unmap addr=" + std::string(address) + ", stat=0", got[3]);
    }
}

TEST_F(MappedFiles, FailedOpenTracesTheInvalidHandleInFull) {
    envSetVar("dbg_mmap", "");
    const std::string path = dir.file("nothere.txt");
    CaptureStreams capture;
    EXPECT_EQ(nullptr, dbioMapFile(path.c_str(), 0, 0));
    const std::vector<std::string> got = lines(capture.err());
    // Only three lines: after a failed open no mapping is tried and no close is traced.
    ASSERT_EQ(3u, got.size()) << capture.err();
    // The invalid handle has all bits set and is printed at pointer width, two digits a byte: 16
    // times 'f' in a 64-bit process, 8 times in a 32-bit one.
    EXPECT_EQ("CreateFile hndl=" + std::string(2 * sizeof(void *), 'f'), got[0]);
    EXPECT_EQ(0u, got[1].find("File save problem: ")) << got[1];
    EXPECT_GT(got[1].size(), std::strlen("File save problem: "));
    EXPECT_TRUE(std::regex_match(got[2], std::regex("CreateFile failed; .*nothere\\.txt err=[0-9]+")))
        << got[2];
}

TEST_F(MappedFiles, FailedMappingStepTracesANullHandle) {
    envSetVar("dbg_mmap", "1");
    const std::string path = dir.file("new.dat");
    plat::faultArm(plat::Fault::Map, 2);   // the mapping step
    CaptureStreams capture;
    EXPECT_EQ(nullptr, dbioMapFile(path.c_str(), DBIO_MAP_WRITABLE, 100));
    const std::vector<std::string> got = lines(capture.err());
    // No CreateMap1 line is expected, as no view is tried without a mapping.
    ASSERT_EQ(4u, got.size()) << capture.err();
    EXPECT_TRUE(std::regex_match(got[0], std::regex("CreateFile hndl=[0-9a-f]+"))) << got[0];
    // A failed mapping yields a null handle, printed as 0, whereas a failed open yields one of all
    // 'f' digits.
    EXPECT_EQ("CreateFileMap hndl=0", got[1]);
    EXPECT_EQ(0u, got[2].find("File save problem: ")) << got[2];
    EXPECT_TRUE(std::regex_match(got[3], std::regex("CreateFileMapping failed; len=[0-9]+ err=[0-9]+")))
        << got[3];
}

TEST_F(MappedFiles, FailedFirstViewIsRetriedOnce) {
    const std::string path = dir.write("retry.txt", "retry me");
    envSetVar("dbg_mmap", "1");
    // The fault is not armed from then on, so call 4, the retry, goes through.
    plat::faultArm(plat::Fault::Map, 3);   // the first view only
    CaptureStreams capture;
    char *view = static_cast<char *>(dbioMapFile(path.c_str(), 0, 0));
    const std::vector<std::string> got = lines(capture.err());
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, std::memcmp(view, "retry me", 8));
    ASSERT_EQ(4u, got.size()) << capture.err();
    EXPECT_EQ("CreateMap1 addr=0 chunkSize=0", got[2]);
    // The file is far below 32 MiB: the retry maps it whole.
    EXPECT_TRUE(std::regex_match(got[3], std::regex("CreateMap2 addr=[0-9a-f]+ chunkSize=0")))
        << got[3];
    EXPECT_EQ(0, dbioUnmapFile(view, 0));
}

TEST_F(MappedFiles, ReleaseFailuresDoNotStopTheRelease) {
    // Calls while releasing a writable view: 1 flush view, 2 unmap, 3 flush
    // file, 4 close mapping, 5 set length, 6 close file.
    for (long failCall = 1; failCall <= 6; ++failCall) {
        SCOPED_TRACE(failCall);
        const std::string path = dir.file("rel.bin");
        char *view = static_cast<char *>(dbioMapFile(path.c_str(), DBIO_MAP_WRITABLE, 100));
        ASSERT_NE(nullptr, view);
        std::memcpy(view, "0123456789", 10);
        // Restarts the count after the mapping calls, so that failCall is counted from the first
        // call of the release.
        plat::faultReset();
        plat::faultArm(plat::Fault::Map, failCall);
        CaptureStreams capture;
        const int rc = dbioUnmapFile(view, 10);
        const std::string err = capture.err();
        plat::faultReset();
        EXPECT_NE(std::string::npos, err.find("File save problem: "));
        // The record is dropped whichever step failed, so the view cannot be released a second
        // time.
        EXPECT_EQ(nullptr, dbioMappings());
        // When the cut fails the file can keep its page-rounded length, so its content is not
        // compared in this branch.
        if (failCall == 5) {
            // A failed cut is reported but does not count as a failure.
            EXPECT_EQ(0, rc);
            EXPECT_EQ(0, dbioLastStatus());
        } else {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ(1, dbioLastStatus());
            // The steps after the failed one still ran: the file was cut to exactly the ten bytes
            // written.
            EXPECT_EQ("0123456789", test::readFile(path));
        }
    }
}

TEST_F(MappedFiles, ReportGivesTheSystemTextAndSizeOfMissingFileIsMinusOne) {
    CaptureStreams capture;
    dbioReportSystemError(plat::diskFullErrorCode());
    const std::string err = capture.err();
    EXPECT_EQ(0u, err.find("File save problem: ")) << err;
    // The compared string includes a line break, so there must be system text between the prefix
    // and the end of the line.
    EXPECT_GT(err.size(), std::strlen("File save problem: \n"));
    EXPECT_EQ(-1, dbioFileSize(dir.file("missing").c_str()));
}

}  // namespace
}  // namespace vexmks
