/* An impostor of the platform library, planted where a careless loader
   would pick it up. As soon as its code runs in a process it leaves the
   file "planted-code-ran" in the current directory, and its kelPlat names a
   platform no real library would. */
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#define PLANTED_EXPORT __declspec(dllexport)
#else
#define PLANTED_EXPORT __attribute__((visibility("default")))
#endif

static void leaveMark(const char *where) {
    FILE *mark = fopen("planted-code-ran", "a");
    if (mark) {
        fprintf(mark, "%s\n", where);
        fclose(mark);
    }
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) leaveMark("loaded");
    return TRUE;
}
#else
__attribute__((constructor)) static void onLoad(void) {
    leaveMark("loaded");
}
#endif

PLANTED_EXPORT const char *kelPlat(void) {
    leaveMark("kelPlat");
    return "planted";
}

PLANTED_EXPORT int kelInit(int *argc, char **argv) {
    (void)argc;
    (void)argv;
    leaveMark("kelInit");
    return 0;
}
