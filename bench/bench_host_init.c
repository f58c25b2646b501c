/* A host that starts the library on the installation found on PATH and
   converts one quantity: the whole-process cost of the start-up. With any
   argument it only starts the library. */
#include <VexMks.h>

int main(int argc, char **argv) {
    double value = 0.0;
    char unit[64];
    (void)argv;
    initForMks();
    if (argc > 1) return 0;
    return normalizeUnit("10k", &value, unit) && value == 10000.0 ? 0 : 1;
}
