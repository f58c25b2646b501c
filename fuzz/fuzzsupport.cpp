// Shared set-up for the fuzz targets.
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace vexmks {
namespace fuzz {

namespace {
// Null until workDir() has made the folder. The string is never deleted, so it is still valid when
// the exit handler reads it.
std::string *madeDir = nullptr;

void removeWorkDir() {
    if (!madeDir) return;
    std::error_code ec;
    // Step out first: enterWorkDir() may have made the folder current, and Windows does not remove
    // a current directory. The error_code forms keep exceptions from leaving an exit handler.
    fs::current_path(fs::temp_directory_path(ec), ec);
    fs::remove_all(*madeDir, ec);
}
}  // namespace

const std::string &workDir() {
    if (!madeDir) {
        std::random_device rd;
        fs::path base = fs::temp_directory_path();
        for (int i = 0; i < 1000 && !madeDir; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "vexmks-fuzz-%08x", static_cast<unsigned>(rd()));
            std::error_code ec;
            // create_directory gives false for a name that exists already, so a folder left by
            // another process is not adopted; the loop draws a new number instead.
            if (fs::create_directory(base / name, ec)) madeDir = new std::string((base / name).string());
        }
        if (!madeDir) {
            std::fprintf(stderr, "fuzz: cannot create a work folder below %s\n", base.c_str());
            std::abort();
        }
        // Reached once, as madeDir is set from here on. abort() skips exit handlers, so the folder
        // outlives a call of fail().
        std::atexit(removeWorkDir);
    }
    return *madeDir;
}

void enterWorkDir() {
    fs::current_path(workDir());
}

std::string writeWorkFile(const std::string &name, const std::uint8_t *data, std::size_t size) {
    fs::path path = fs::path(workDir()) / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Truncating drops the tail of a longer earlier input; binary mode keeps carriage returns and
    // NULs as they are.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return path.string();
}

std::string writeWorkFile(const std::string &name, const std::string &text) {
    return writeWorkFile(name, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
}

std::string readSourceFile(const std::string &relative) {
    std::ifstream in(std::string(VEXMKS_FUZZ_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream all;
    // After a failed open this inserts nothing and only sets a fail state on the stream, hence the
    // empty result.
    all << in.rdbuf();
    return all.str();
}

void makeExecutable(const std::string &path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
}

void setEnv(const char *name, const char *value) {
    plat::setProcessEnv(name, value);
}

std::string asText(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    // The five bytes "ab\0cd" give "ab".
    std::string::size_type nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

void fail(const char *property, const std::string &input) {
    std::fprintf(stderr, "fuzz: property broken: %s\ninput: '%s'\n", property, input.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
}  // namespace vexmks
