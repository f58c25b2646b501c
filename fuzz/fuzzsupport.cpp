// Shared set-up for the fuzz targets.
#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vexmks {
namespace fuzz {

const std::string &workDir() {
    static std::string dir = [] {
        std::string base = std::filesystem::temp_directory_path().string();
        std::string templ = base + "/vexmks-fuzz-XXXXXX";
        std::string made = templ;
        for (int i = 0; i < 1000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/vexmks-fuzz-%d-%d", std::rand(), i);
            std::error_code ec;
            if (std::filesystem::create_directory(base + name, ec)) {
                made = base + name;
                break;
            }
        }
        return made;
    }();
    return dir;
}

std::string writeWorkFile(const std::string &name, const std::uint8_t *data, std::size_t size) {
    std::string path = workDir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace fuzz
}  // namespace vexmks
