/* A Windows host that loads the library at run time from a plugin folder:
   usage: host_win.exe PLUGIN_FOLDER QUANTITY...
   The folder holds VexMks.dll and kelCommon.dll. Before it converts, the
   host runs itself with --check, so that a broken installation ends that
   child and not the host. */
#include <windows.h>

#include <VexMks.h>
#include <stdio.h>
#include <string.h>

typedef unsigned char (*InitFn)(void);
typedef int (*NormalizeFn)(const char *, double *, char *);

static HMODULE loadFromFolder(const char *folder) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\VexMks.dll", folder);
    /* With a full path and this flag, Windows looks for kelCommon.dll in
       the plugin folder too; plain LoadLibraryA would not. */
    return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

/* Runs this program again with --check and tells whether it ended well. */
static int installationUsable(const char *folder) {
    char self[MAX_PATH], line[2 * MAX_PATH + 16];
    GetModuleFileNameA(NULL, self, sizeof self);
    snprintf(line, sizeof line, "\"%s\" --check \"%s\"", self, folder);
    STARTUPINFOA start = {sizeof start};
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &start, &child)) return 0;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return status == 0;
}

int main(int argc, char **argv) {
    int check = argc > 2 && strcmp(argv[1], "--check") == 0;
    const char *folder = check ? argv[2] : argc > 1 ? argv[1] : ".";
    HMODULE dll = loadFromFolder(folder);
    if (!dll) {
        fprintf(stderr, "cannot load %s\\VexMks.dll: error %lu\n", folder, GetLastError());
        return 2;
    }
    InitFn init = (InitFn)GetProcAddress(dll, "initForMks");
    NormalizeFn normalize = (NormalizeFn)GetProcAddress(dll, "normalizeUnit");
    if (!init || !normalize) return 2;
    if (check) {
        init();
        return 0;
    }
    if (!installationUsable(folder)) {
        fprintf(stderr, "no usable installation\n");
        return 3;
    }
    init();
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        double value;
        char unit[VEXMKS_UNIT_BUFFER_SIZE];
        if (normalize(argv[i], &value, unit))
            printf("%s = %.15g Ohm (unit text '%s')\n", argv[i], value, unit);
        else
            failed = 1;
    }
    return failed;
}
