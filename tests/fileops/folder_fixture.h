// folder_fixture.h - what the tests of the file operations share: putting
// every module they touch back as at load, and a fixture that works in a
// fresh folder with a catalogue of its own as the current directory.
#ifndef VEXMKS_TESTS_FILEOPS_FOLDER_FIXTURE_H
#define VEXMKS_TESTS_FILEOPS_FOLDER_FIXTURE_H

#include "env/store.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "fileops/prompt.h"
#include "path/path.h"
#include "path/tempname.h"
#include "platform/platform.h"
#include "support/resetlibrary.h"
#include "support/testsupport.h"

#include <string>

namespace vexmks {
namespace test {

// Faults disarmed, the console and the whole library as at load.
inline void resetFileops() {
    plat::faultReset();
    plat::mapFaultSetError(0);
    fopsSetPlatformFamilyForTests(-1);
    resetLibrary();
    fopsClearError();
}

// A test that runs in its own folder (the current directory while it
// runs, `cwd`) with catalogueText loaded as its catalogue from cat/.
class CatalogueFolder : public ::testing::Test {
protected:
    explicit CatalogueFolder(const char *catalogueText) : catalogueText_(catalogueText) {}
    void SetUp() override {
        resetFileops();
        pathCurrentDir(savedDir);
        ASSERT_EQ(pathChangeDir(dir.path().c_str()), 0);
        cwd = pathCurrentDir(nullptr);
        writeFile(dir.file("cat/fileops.txt"), catalogueText_);
        envSetVar("ZRSPATH", dir.file("cat").c_str());
        ASSERT_NE(fopsLoadCatalogue(), 0);
    }
    void TearDown() override {
        pathChangeDir(savedDir);
        resetFileops();
    }

    TempDir dir;
    char savedDir[kPathMax];
    std::string cwd;

private:
    const char *catalogueText_;
};

}  // namespace test
}  // namespace vexmks

#endif
