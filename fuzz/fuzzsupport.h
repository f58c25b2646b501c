// fuzzsupport.h - shared set-up for the fuzz targets.
#ifndef VEXMKS_FUZZ_SUPPORT_H
#define VEXMKS_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexmks {
namespace fuzz {

// A private temporary folder for this fuzz process, created on first use
// and removed when the process ends normally.
const std::string &workDir();
// Makes workDir() the current directory, so that relative names an input
// may hold stay inside it.
void enterWorkDir();
// Writes data to workDir()/name (creating folders on the way) and returns
// the full path.
std::string writeWorkFile(const std::string &name, const std::uint8_t *data, std::size_t size);
std::string writeWorkFile(const std::string &name, const std::string &text);
// A file of the source tree ("" when it cannot be read).
std::string readSourceFile(const std::string &relative);
void makeExecutable(const std::string &path);
// Sets (value non-null) or removes a process environment variable.
void setEnv(const char *name, const char *value);
// The input as a text: up to its first NUL, as a C caller would see it.
std::string asText(const std::uint8_t *data, std::size_t size);
// Ends the run with a crash that libFuzzer records, after naming the broken
// property and the input's text.
[[noreturn]] void fail(const char *property, const std::string &input);

}  // namespace fuzz
}  // namespace vexmks

#endif
