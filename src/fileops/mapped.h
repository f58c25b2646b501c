// mapped.h - whole files as memory: read-only views of what exists, and
// writable views of files being made, cut to their real length on release.
//
// Each open mapping is one MappedFile record. A failing system step is
// reported with the system's own text (dbioReportSystemError), and the
// variable dbg_mmap turns on a trace of every step.
#ifndef VEXMKS_FILEOPS_MAPPED_H
#define VEXMKS_FILEOPS_MAPPED_H

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

namespace vexmks {

// dbioMapFile flags.
enum : int {
    DBIO_MAP_WRITABLE = 1,   // create or overwrite the file through a writable view
    DBIO_MAP_WHOLE = 2,      // one view of the whole mapping, whatever its size
    DBIO_MAP_CREATE_NEW = 4  // with DBIO_MAP_WRITABLE: the name must be free (see below)
};

// View access of a record.
enum : int { DBIO_VIEW_READ = 4, DBIO_VIEW_WRITE = 2 };

// Last status values.
enum : int { DBIO_OK = 0, DBIO_FAILED = 1, DBIO_DISK_FULL = 2, DBIO_NAME_TAKEN = 3 };

// View lengths: the default longest view (MiB, from dbio_chunk_size, which is
// clamped to 20 ... 5000) and the length of the one retry.
constexpr int DBIO_CHUNK_DEFAULT_MIB = 200;
constexpr int DBIO_CHUNK_MIN_MIB = 20;
constexpr int DBIO_CHUNK_MAX_MIB = 5000;
constexpr std::size_t DBIO_RETRY_CHUNK = 33554432;

// One open mapping. size is 64-bit so that a file above 4 GiB can be mapped
// in views on a 32-bit host without the length wrapping.
struct MappedFile {
    MappedFile *next;            // next record, newest first
    int writable;                // 1 writable, 0 read-only
    std::uint64_t size;          // mapping length: file size, or the request rounded to pages
    void *view;                  // start of the view: the key of the release
    plat::MapHandle fileHandle;
    plat::MapHandle mappingHandle;
    int viewAccess;              // DBIO_VIEW_READ or DBIO_VIEW_WRITE
    std::size_t chunk;           // view length in bytes; 0 = the whole mapping
};

// Maps name. flags: DBIO_MAP_WRITABLE creates or empties the file and maps
// length bytes (rounded up to the page size) for writing; otherwise the
// existing file is mapped read-only at its size and length is ignored.
// DBIO_MAP_WHOLE maps one view of the whole mapping; without it a mapping
// longer than the chunk length gets a view of the chunk length only (ask
// dbioViewLength). A view that cannot be mapped is retried once at 32 MiB.
// Returns the view, or null with the failure reported and the last status
// set (1, or 2 when the disk is full). A writable mapping that fails leaves
// no file behind. With DBIO_MAP_CREATE_NEW the file is created owner-only
// and anything already under the name (a file, a link) is left alone: the
// map fails quietly with the last status DBIO_NAME_TAKEN.
void *dbioMapFile(const char *name, int flags, std::size_t length);

// dbioMapFile of an existing file read-only, for a caller that has just
// taken its size (dbioFileSize): the size is not taken a second time.
void *dbioMapFileOfSize(const char *name, int flags, std::int64_t size);

// Releases the mapping whose view is view: flushes and unmaps the view,
// closes the mapping, cuts a writable file to finalLength bytes, and closes
// the file. Returns 0, or -1 when view is not an open mapping (nothing
// happens) or any step failed (every later step still runs, the record is
// freed). Sets the last status to 0 or 1.
int dbioUnmapFile(void *view, std::size_t finalLength);

// The outcome of the latest map or release: DBIO_OK, DBIO_FAILED,
// DBIO_DISK_FULL (a map refused for want of space) or DBIO_NAME_TAKEN.
int dbioLastStatus();

// Reports "File save problem: %s" at level 3 with the system's text for code
// (0: the last system error; nothing when that is 0 too).
void dbioReportSystemError(int code);

// The file's size in bytes, or -1 when its status cannot be taken.
std::int64_t dbioFileSize(const char *name);

// The number of bytes of an open view that may be used (its length, which is
// shorter than the mapping when the mapping was split into views), or 0 when
// view is not an open mapping.
std::size_t dbioViewLength(const void *view);

// The file handle of the open mapping whose view is view, or kNoMapHandle.
plat::MapHandle dbioFileHandle(const void *view);

// The list of open mappings, newest first (for tests and diagnostics).
const MappedFile *dbioMappings();

// Releases every open mapping and clears the last status.
void fopsMappedResetForTests();

}  // namespace vexmks

#endif
