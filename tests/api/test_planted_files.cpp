// Files planted in the host's current directory by someone else: a platform
// library under the real one's name, a catalogue, an environment file where
// a missing home would lead. A host in a folder of its own loads the shared
// library by full path from another folder while the current directory
// holds the planted files; the conversions must come out as the
// installation says, the planted code must never run, and nothing in the
// current directory may change.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "path/path.h"
#include "platform/platform.h"
#include "support/startup_variables.h"
#include "support/testsupport.h"

namespace vexmks {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The platform library under the name the loader asks for (its SONAME on
// Linux), and the file name the impostor is built under.
#if defined(_WIN32)
const char kPlatformLibrary[] = "kelCommon.dll";
const char kImpostorFile[] = "kelCommon.dll";
const char kHost[] = "library_host.exe";
#else
const char kPlatformLibrary[] = "libkelCommon.so.1";
const char kImpostorFile[] = "libkelCommon.so";
const char kHost[] = "library_host";
#endif
const char kMark[] = "planted-code-ran";

// Unit aliases under which "10k" gives 1e7.
const char kPlantedUnits[] = "OHM 0.001DIMENSIONLESS\n";

// The contents of every file below folder, by name relative to it.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string &folder) {
    Snapshot files;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] =
                test::readFile(entry.path().string());
    return files;
}

// The names of the files that came, went or changed between two snapshots.
std::string changes(const Snapshot &before, const Snapshot &after) {
    std::string names;
    for (const auto &file : before) {
        auto now = after.find(file.first);
        if (now == after.end()) names += " -" + file.first;
        else if (now->second != file.second) names += " ~" + file.first;
    }
    for (const auto &file : after)
        if (!before.count(file.first)) names += " +" + file.first;
    return names;
}

// HOME: a folder of the test's own, the empty text, or not set at all.
enum class Home { Own, Empty, None };

struct Planted {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files;   // below the current directory
    Home home;
};

// Copies the shared library and the real platform library into a folder of
// their own, runs the host from its folder with the current directory at
// cwd, and returns what it wrote ("" when it failed).
std::string runHost(const TempDir &dir, const std::string &cwd, Home home) {
    const std::string lib = dir.file("lib");
    test::writeFile(lib + "/" + fs::path(test::sharedLibraryPath()).filename().string(),
                    test::readFile(test::sharedLibraryPath()));
    test::writeFile(lib + "/" + kPlatformLibrary,
                    test::readFile(test::binDir() + "/" + kPlatformLibrary));
    const std::string library = lib + "/" + fs::path(test::sharedLibraryPath()).filename().string();
    const std::string result = dir.file("result.txt");
    const std::string host = test::binDir() + "/host/" + kHost;

    test::EnvGuard env;
    for (const char *name : test::kStartupVariables) env.set(name, nullptr);
    env.set("PATH", (test::sourceDir() + "/examples/install/tools/pcb/bin").c_str());
    test::makeDirs(dir.file("home"));
    env.set("HOME", home == Home::Own ? dir.file("home").c_str() : home == Home::Empty ? "" : nullptr);

    char saved[kPathMax];
    pathCurrentDir(saved);
    EXPECT_EQ(pathChangeDir(cwd.c_str()), 0);
    const char *argv[] = {host.c_str(), library.c_str(), result.c_str(), nullptr};
    const int status = plat::runProgram(argv);
    pathChangeDir(saved);
    EXPECT_EQ(status, 0) << host;
    return test::readFile(result);
}

TEST(PlantedFiles, NothingInTheCurrentDirectoryIsUsed) {
    const std::string impostor = test::readFile(test::binDir() + "/planted/" + kImpostorFile);
    ASSERT_FALSE(impostor.empty());
    const char *const plantedCatalogue =
        "ENVPROG:NOEXP:\n"
        "UNITS:NAME=UNITS:PATH=PLANTEDPATH:NOEXP:\n"
        "TEMP:NOEXP:\n"
        "PLANTEDPATH=.\n";
    const std::vector<std::pair<std::string, std::string>> plantedEnv = {
        {"C:/pcbenv/env", "source $moxenv\nset UNITSPATH .\n"}, {"UNITS", kPlantedUnits}};
    const Planted cases[] = {
        {"a platform library under the real one's name", {{kPlatformLibrary, impostor}}, Home::Own},
        {"a catalogue that sends UNITS to the current directory",
         {{"fileops.txt", plantedCatalogue}, {"UNITS", kPlantedUnits}}, Home::Own},
        {"a catalogue of one comment line", {{"fileops.txt", "# planted\n"}}, Home::Own},
        {"an environment file where an empty HOME leads", plantedEnv, Home::Empty},
        {"an environment file where a missing HOME leads", plantedEnv, Home::None},
    };
    for (const Planted &c : cases) {
        SCOPED_TRACE(c.what);
        // Windows holds no empty variables, and its root "C:/" is no name
        // below the current directory.
        if (c.home != Home::Own && test::onWindows()) continue;
        TempDir dir;
        const std::string cwd = dir.file("cwd");
        test::makeDirs(cwd);
        for (const auto &file : c.files) test::writeFile(cwd + "/" + file.first, file.second);
        const auto before = snapshot(cwd);

        EXPECT_EQ(runHost(dir, cwd, c.home), "1 10000\n");
        EXPECT_FALSE(test::fileExists(cwd + "/" + kMark)) << test::readFile(cwd + "/" + kMark);
        EXPECT_EQ(changes(before, snapshot(cwd)), "");
    }
}

}  // namespace
}  // namespace vexmks
