// startup_variables.h - variables of a test runner's own environment that
// would change what the start-up does; the tests and fuzz targets that run a
// start-up clear them first. Header only, so the fuzz targets share it too.
#ifndef VEXMKS_TESTS_SUPPORT_STARTUP_VARIABLES_H
#define VEXMKS_TESTS_SUPPORT_STARTUP_VARIABLES_H

namespace vexmks {
namespace test {

inline const char *const kStartupVariables[] = {
    "moxenv", "morvane_install_dir", "morvane_install_tools", "morvane_pcbenv",
    "KEL_SITE", "morvane_site", "global", "globalpath", "ZUNDRA", "VEL", "QOR",
    "MORVANE_HXA", "REGRESSION_TESTING", "scriptmode", "DBG_KELROOT", "ZRSPATH",
    "UNITSPATH", "HOMEDRIVE", "HOMEPATH", "KEL_NO_CR_TEXT",
};

}  // namespace test
}  // namespace vexmks

#endif
