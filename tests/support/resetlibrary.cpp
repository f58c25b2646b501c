// resetlibrary.cpp - one list of the module resets, kept beside the modules'
// own headers so that a new module is added here once.
#include "support/resetlibrary.h"

#include "core/exit.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/syarg.h"
#include "env/extensions.h"
#include "env/runner.h"
#include "env/source.h"
#include "env/store.h"
#include "env/tokenizer.h"
#include "fileops/catalogue.h"
#include "fileops/errors.h"
#include "fileops/mapped.h"
#include "fileops/open.h"
#include "fileops/openfiles.h"
#include "fileops/prompt.h"
#include "fileops/resolve.h"
#include "path/glob.h"
#include "path/path.h"
#include "path/tempname.h"
#include "startup/root.h"
#include "startup/startup.h"
#include "units/aliases.h"
#include "units/convert.h"

namespace vexmks {
namespace test {

void resetLibrary() {
    envStartupResetForTests();
    kelRootResetForTests();

    unitResetForTests();
    unitAliasesResetForTests();

    fopsResolveResetForTests();
    fopsCatalogueResetForTests();
    fopsOpenFilesResetForTests();
    fopsMappedResetForTests();
    fopsPromptResetForTests();
    fopsClearError();

    envRunnerResetForTests();   // releases the cursors of its frames first
    envTokenizerResetForTests();
    envStoreResetForTests();
    envExtensionsResetForTests();
    envSourceResetForTests();

    pathTempResetForTests();
    pathGlobResetForTests();
    pathResetForTests();

    argResetForTests();
    exitResetForTests();
    msgResetForTests();
    memResetForTests();
}

}  // namespace test
}  // namespace vexmks
