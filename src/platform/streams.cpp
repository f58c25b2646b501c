// streams.cpp - the stdio half of the file I/O seam, the same on every
// system: each call asks its fault point first, then the C library; only
// forcing data to disk is the system's own (system.h).
#include "platform/platform.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdio>

namespace vexmks {
namespace plat {

long streamRead(std::FILE *stream, void *buffer, std::size_t bytes) {
    std::size_t n = std::fread(buffer, 1, bytes, stream);
    if (n == 0 && std::ferror(stream)) return -1;
    return static_cast<long>(n);
}

std::size_t streamWrite(std::FILE *stream, const void *buffer, std::size_t bytes) {
    if (faultHit(Fault::Write)) {
        sys::setInjectedFailure();
        return 0;
    }
    return std::fwrite(buffer, 1, bytes, stream);
}

int streamSync(std::FILE *stream) {
    if (!stream) return -1;
    if (std::ferror(stream)) {
        errno = EIO;
        return -1;
    }
    if (faultHit(Fault::Flush)) {
        sys::setInjectedFailure();
        return -1;
    }
    if (std::fflush(stream) != 0) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    if (faultHit(Fault::Fsync)) {
        sys::setInjectedFailure();
        return -1;
    }
    return sys::forceStreamToDisk(stream);
}

int streamClose(std::FILE *stream) {
    if (!stream) return EOF;
    bool fail = faultHit(Fault::Close);
    int rc = std::fclose(stream);
    if (fail) {
        sys::setInjectedFailure();
        return EOF;
    }
    return rc;
}

}  // namespace plat
}  // namespace vexmks
