/* A host that starts the library on the installation found on PATH and
   converts one quantity: the whole-process cost of the start-up. */
#include <VexMks.h>

int main(void) {
    double value = 0.0;
    char unit[64];
    initForMks();
    return normalizeUnit("10k", &value, unit) && value == 10000.0 ? 0 : 1;
}
