// envrun.cpp - runs environment-file texts for the tests and captures the
// streams.
#include "support/envrun.h"

#include "core/exit.h"
#include "env/runner.h"
#include "env/store.h"
#include "support/resetlibrary.h"
#include "support/resetlibrary.h"

namespace vexmks {
namespace test {

// Setup has to follow resetLibrary, because the reset drops the hooks that the next two calls
// install.
void resetEnvLanguage() {
    resetLibrary();
    envRunnerSetup();
    dbgSetVariableQuery(envHasText);   // as the start-up does
}

std::string withDir(const std::string &text, const TempDir &dir) {
    std::string result = text;
    const std::string mark = "@DIR@";
    // The search resumes after the inserted path, so a folder path that itself held the mark would
    // not be expanded again and the loop always ends.
    for (std::size_t at = result.find(mark); at != std::string::npos;
         at = result.find(mark, at + dir.path().size())) {
        result.replace(at, mark.size(), dir.path());
    }
    return result;
}

EnvRun runEnvFile(const std::string &path) {
    EnvRun run;
    CaptureStreams capture;
    run.result = envRunFile(path.c_str());
    // out() ends the capture of both streams, so err() on the next line only returns text already
    // saved.
    run.out = capture.out();
    run.err = capture.err();
    return run;
}

EnvRun runEnvText(const TempDir &dir, const std::string &text, const std::string &name) {
    return runEnvFile(dir.write(name, withDir(text, dir)));
}

}  // namespace test
}  // namespace vexmks
