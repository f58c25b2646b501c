// fuzzsupport.h - shared set-up for the fuzz targets.
#ifndef VEXMKS_FUZZ_SUPPORT_H
#define VEXMKS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexmks {
namespace fuzz {

// A private temporary folder for this fuzz process, created on first use.
const std::string &workDir();
// Writes data to workDir()/name and returns the full path.
std::string writeWorkFile(const std::string &name, const std::uint8_t *data, std::size_t size);

}  // namespace fuzz
}  // namespace vexmks

#endif
