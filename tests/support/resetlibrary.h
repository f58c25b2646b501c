// resetlibrary.h - puts the whole library back as it is when it is loaded,
// for the fixtures of every test folder.
#ifndef VEXMKS_TESTS_SUPPORT_RESETLIBRARY_H
#define VEXMKS_TESTS_SUPPORT_RESETLIBRARY_H

namespace vexmks {
namespace test {

// Calls the test reset of every module, from the top of the ladder down (a
// module's reset may still use the ones below it): the start-up, the unit
// core, the file operations, the environment language, paths and the core.
// The hooks the start-up installs are gone afterwards, as at load.
void resetLibrary();

}  // namespace test
}  // namespace vexmks

#endif
