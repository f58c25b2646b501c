// mapped.cpp - mapping files into memory: set-up, the list of open mappings,
// release with the cut to the final length, error reports and traces.
#include "fileops/mapped.h"

#include "core/memory.h"
#include "core/messages.h"
#include "env/store.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace vexmks {

namespace {

struct MapState {
    MappedFile *head = nullptr;   // open mappings, newest first
    int lastStatus = DBIO_OK;
} state;

constexpr int kTraceOk = MSG_DIAGNOSTIC | MSG_URGENT;   // successful steps
constexpr int kTraceFailed = MSG_ERROR;                 // failed steps

bool tracing() {
    return envHasText("dbg_mmap");
}

// Traces are formatted here (the texts hold handles and 64-bit lengths) and
// sent as one finished text.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void trace(bool on, int level, const char *format, ...) {
    if (!on) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    msgReport(level, "%s", text);
}

int levelOf(int failed) {
    return failed ? kTraceFailed : kTraceOk;
}

std::uintptr_t hex(plat::MapHandle handle) {
    return static_cast<std::uintptr_t>(handle);
}

std::uintptr_t hex(const void *address) {
    return reinterpret_cast<std::uintptr_t>(address);
}

int statusOf(int code) {
    return plat::isDiskFullError(code) ? DBIO_DISK_FULL : DBIO_FAILED;
}

// The longest view in bytes. Kept 64-bit: 5000 MiB does not fit 32 bits.
std::uint64_t chunkBytes() {
    int mib = DBIO_CHUNK_DEFAULT_MIB;
    envGetIntRange("dbio_chunk_size", &mib, DBIO_CHUNK_MIN_MIB, DBIO_CHUNK_MAX_MIB,
                   DBIO_CHUNK_DEFAULT_MIB);
    return static_cast<std::uint64_t>(mib) * 1048576u;
}

// The view length for a mapping of mapLength bytes: 0 (the whole mapping)
// when asked for or when it fits the chunk length. A chunk length beyond the
// address space (only on a 32-bit host) also asks for the whole mapping,
// which then fails and takes the retry.
std::size_t viewLengthFor(std::uint64_t mapLength, int flags) {
    if (flags & DBIO_MAP_WHOLE) return 0;
    std::uint64_t chunk = chunkBytes();
    if (mapLength <= chunk) return 0;
    if (chunk > static_cast<std::uint64_t>(static_cast<std::size_t>(-1))) return 0;
    return static_cast<std::size_t>(chunk);
}

std::size_t usableLength(const MappedFile *record) {
    return record->chunk ? record->chunk : static_cast<std::size_t>(record->size);
}

}  // namespace

void dbioReportSystemError(int code) {
    if (code == 0) code = plat::systemLastError();
    if (code == 0) return;
    char text[1024];
    plat::systemErrorText(code, text, sizeof text);
    msgReport(MSG_ERROR, "File save problem: %s", text);
}

std::int64_t dbioFileSize(const char *name) {
    return plat::mapFileSize(name);
}

namespace {
void *mapFile(const char *name, int flags, std::size_t length, std::int64_t knownSize);
}  // namespace

void *dbioMapFile(const char *name, int flags, std::size_t length) {
    return mapFile(name, flags, length, -1);
}

void *dbioMapFileOfSize(const char *name, int flags, std::int64_t size) {
    return mapFile(name, flags & ~DBIO_MAP_WRITABLE, 0, size < 0 ? 0 : size);
}

namespace {
// dbioMapFile; knownSize is the size of a file mapped read-only when the
// caller has taken it (else -1).
void *mapFile(const char *name, int flags, std::size_t length, std::int64_t knownSize) {
    const bool on = tracing();
    const bool writable = (flags & DBIO_MAP_WRITABLE) != 0;

    std::uint64_t mapLength = 0;
    if (writable) {
        const std::uint64_t page = plat::mapSystemPageSize();
        // A length that cannot be rounded up stays 0, which no mapping accepts.
        if (static_cast<std::uint64_t>(length) <= UINT64_MAX - (page - 1))
            mapLength = (static_cast<std::uint64_t>(length) + page - 1) / page * page;
    } else {
        std::int64_t size = knownSize >= 0 ? knownSize : dbioFileSize(name);
        mapLength = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }

    plat::MapHandle file = plat::kNoMapHandle;
    const bool createNew = writable && (flags & DBIO_MAP_CREATE_NEW);
    int code = createNew ? plat::mapCreateNewFile(name, &file)
                         : plat::mapOpenFile(name, writable, &file);
    trace(on, levelOf(code), "CreateFile hndl=%" PRIxPTR, hex(file));
    if (code && createNew && plat::isExistsError(code)) {
        // Someone else's name: the caller picks another one.
        state.lastStatus = DBIO_NAME_TAKEN;
        return nullptr;
    }
    if (code) {
        dbioReportSystemError(code);
        trace(on, kTraceFailed, "CreateFile failed; %s err=%d", name ? name : "", code);
        state.lastStatus = statusOf(code);
        return nullptr;
    }

    plat::MapHandle mapping = plat::kNoMapHandle;
    code = plat::mapCreate(file, writable, mapLength, &mapping);
    // A failed mapping step has no handle: the system's mapping call gives
    // null there (unlike the file open, whose failure is the invalid handle).
    trace(on, levelOf(code), "CreateFileMap hndl=%" PRIxPTR,
          code ? static_cast<std::uintptr_t>(0) : hex(mapping));
    if (code) {
        dbioReportSystemError(code);
        trace(on, kTraceFailed, "CreateFileMapping failed; len=%" PRIu64 " err=%d", mapLength,
              code);
        state.lastStatus = statusOf(code);
        plat::mapCloseHandle(file);
        if (writable) plat::mapDeleteFile(name);
        return nullptr;
    }

    std::size_t viewLength = viewLengthFor(mapLength, flags);
    void *view = nullptr;
    code = plat::mapView(mapping, writable, mapLength, viewLength, &view);
    trace(on, levelOf(code), "CreateMap1 addr=%" PRIxPTR " chunkSize=%" PRIu64, hex(view),
          static_cast<std::uint64_t>(viewLength));
    if (code) {
        // The retry never asks for more than the mapping holds.
        viewLength = mapLength > DBIO_RETRY_CHUNK ? DBIO_RETRY_CHUNK : 0;
        code = plat::mapView(mapping, writable, mapLength, viewLength, &view);
        trace(on, levelOf(code), "CreateMap2 addr=%" PRIxPTR " chunkSize=%" PRIu64, hex(view),
              static_cast<std::uint64_t>(viewLength));
    }

    MappedFile *record = nullptr;
    if (!code) {
        record = static_cast<MappedFile *>(memCalloc(1, sizeof(MappedFile)));
        if (!record) plat::mapUnmapView(view, viewLength ? viewLength
                                                         : static_cast<std::size_t>(mapLength));
    }
    if (!record) {
        if (code) {
            dbioReportSystemError(code);
            trace(on, kTraceFailed,
                  "MapViewOfFile failed; size=%" PRIu64 " chunk=%" PRIu64 " err=%d", mapLength,
                  static_cast<std::uint64_t>(viewLength), code);
        }
        state.lastStatus = code ? statusOf(code) : DBIO_FAILED;
        plat::mapCloseHandle(file);
        plat::mapCloseHandle(mapping);
        if (writable) plat::mapDeleteFile(name);
        return nullptr;
    }

    record->writable = writable ? 1 : 0;
    record->size = mapLength;
    record->view = view;
    record->fileHandle = file;
    record->mappingHandle = mapping;
    record->viewAccess = writable ? DBIO_VIEW_WRITE : DBIO_VIEW_READ;
    record->chunk = viewLength;
    record->next = state.head;
    state.head = record;
    state.lastStatus = DBIO_OK;
    return view;
}

}  // namespace

int dbioUnmapFile(void *view, std::size_t finalLength) {
    const bool on = tracing();
    MappedFile **link = &state.head;
    while (*link && (*link)->view != view) link = &(*link)->next;
    if (!view || !*link) return -1;
    MappedFile *record = *link;
    *link = record->next;

    int count = 0;
    int code;
    const std::size_t viewLength = usableLength(record);
    if (record->writable && (code = plat::mapFlushView(view, viewLength)) != 0) {
        dbioReportSystemError(code);
        count = -1;
    }
    if ((code = plat::mapUnmapView(view, viewLength)) != 0) {
        dbioReportSystemError(code);
        count = -1;
    }
    trace(on, levelOf(count), "Unmap addr=%" PRIxPTR ", stat=%d", hex(view), count);

    if (record->writable && (code = plat::mapFlushFile(record->fileHandle)) != 0) {
        dbioReportSystemError(code);
        --count;
    }
    if (record->mappingHandle != plat::kNoMapHandle &&
        (code = plat::mapCloseHandle(record->mappingHandle)) != 0) {
        dbioReportSystemError(code);
        --count;
    }
    trace(on, levelOf(count), "CloseMap hndl=%" PRIxPTR ", stat=%d", hex(record->mappingHandle),
          count);

    // The mapping is closed first: the system refuses to cut a file that is
    // still mapped.
    if (record->writable &&
        (code = plat::mapSetFileLength(record->fileHandle, finalLength)) != 0)
        dbioReportSystemError(code);

    if (record->fileHandle != plat::kNoMapHandle &&
        (code = plat::mapCloseHandle(record->fileHandle)) != 0) {
        dbioReportSystemError(code);
        --count;
    }
    trace(on, levelOf(count), "CloseFile hndl=%" PRIxPTR ", stat=%d", hex(record->fileHandle),
          count);

    memFree(record);
    state.lastStatus = count ? DBIO_FAILED : DBIO_OK;
    return count ? -1 : 0;
}

int dbioLastStatus() {
    return state.lastStatus;
}

std::size_t dbioViewLength(const void *view) {
    for (const MappedFile *record = state.head; record; record = record->next)
        if (record->view == view) return usableLength(record);
    return 0;
}

plat::MapHandle dbioFileHandle(const void *view) {
    for (const MappedFile *record = state.head; record; record = record->next)
        if (record->view == view) return record->fileHandle;
    return plat::kNoMapHandle;
}

const MappedFile *dbioMappings() {
    return state.head;
}

void fopsMappedResetForTests() {
    while (state.head) {
        MappedFile *record = state.head;
        dbioUnmapFile(record->view, static_cast<std::size_t>(record->size));
    }
    state.lastStatus = DBIO_OK;
}

}  // namespace vexmks
