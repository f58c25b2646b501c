/* A Windows host as Windows hosts are written: it loads VexMks.dll with
   LoadLibraryA, binds the two functions with GetProcAddress, and converts on
   the installation whose bin folder is given as the first argument. */
#include <windows.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Repeats the conversion checks through function pointers. main extends PATH, loads the library,
   fills init and normalize, and converts only after init has returned 1. expectValue reads the
   shared normalize pointer, so it must not run before that. Load, binding and init failures end
   the run at once, while mismatches are counted and decide the exit status. */
typedef unsigned char (*InitFn)(void);
typedef int (*NormalizeFn)(const char *, double *, char *);

static int failures;
static NormalizeFn normalize;

static void expectValue(const char *text, double want, const char *wantUnit) {
    double value = -1.0;
    char unit[64];
    int ok = normalize(text, &value, unit);
    /* The tolerance is relative: for 10000 it allows an error of 1e-8, for 2.2e-6 only 2.2e-18. */
    if (!ok || fabs(value - want) > fabs(want) * 1e-12 || strcmp(unit, wantUnit) != 0) {
        printf("FAIL %s: result %d, value %.17g (want %.17g), unit '%s'\n", text, ok, value, want, unit);
        ++failures;
    } else {
        printf("ok %s = %.17g Ohm\n", text, value);
    }
}

int main(int argc, char **argv) {
    if (argc > 1) {
        char path[4096];
        DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
        /* The call returns the needed size when the buffer is too small, and 0 when PATH is unset.
           Either way n is 0 here, and the new PATH holds just the argument, without a leading
           semicolon. */
        if (n >= sizeof path) n = 0;
        snprintf(path + n, sizeof path - n, "%s%s", n ? ";" : "", argv[1]);
        SetEnvironmentVariableA("PATH", path);
    }
    HMODULE dll = LoadLibraryA("VexMks.dll");
    if (!dll) {
        printf("FAIL LoadLibraryA(VexMks.dll): error %lu\n", GetLastError());
        return 1;
    }
    InitFn init = (InitFn)GetProcAddress(dll, "initForMks");
    normalize = (NormalizeFn)GetProcAddress(dll, "normalizeUnit");
    if (!init || !normalize) {
        printf("FAIL GetProcAddress\n");
        return 1;
    }
    if (init() != 1) {
        printf("FAIL initForMks did not return 1\n");
        return 1;
    }
    expectValue("10k", 10000.0, "k");
    expectValue("4.7 M", 4700000.0, "M");
    expectValue("2.2u", 2.2e-6, "u");

    double value = -1.0;
    char unit[64];
    if (normalize("5 NOSUCHUNIT", &value, unit) != 0 || value != 0.0 || strcmp(unit, "NOSUCHUNIT") != 0) {
        printf("FAIL failure path: value %.17g unit '%s'\n", value, unit);
        ++failures;
    } else {
        printf("ok failure path\n");
    }
    return failures ? 1 : 0;
}
