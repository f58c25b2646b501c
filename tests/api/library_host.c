/* A host that loads the shared library by its full path (the first
   argument) from a folder of its own, converts "10k" and writes
   "<result> <value>" to the file named by the second argument. */
#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

typedef unsigned char (*InitFn)(void);
typedef int (*NormalizeFn)(const char *, double *, char *);

static void *symbol(void *library, const char *name) {
#if defined(_WIN32)
    return (void *)GetProcAddress((HMODULE)library, name);
#else
    return dlsym(library, name);
#endif
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
#if defined(_WIN32)
    void *library = (void *)LoadLibraryA(argv[1]);
#else
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
#endif
    if (!library) return 3;
    InitFn init = (InitFn)symbol(library, "initForMks");
    NormalizeFn normalize = (NormalizeFn)symbol(library, "normalizeUnit");
    if (!init || !normalize) return 4;
    init();
    double value = 0.0;
    int ok = normalize("10k", &value, NULL);
    FILE *out = fopen(argv[2], "wb");
    if (!out) return 5;
    fprintf(out, "%d %.17g\n", ok, value);
    fclose(out);
    return 0;
}
