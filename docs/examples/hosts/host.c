/* The smallest host: linked with the library, it converts its arguments.
   cc -o host host.c $(pkg-config --cflags --libs vexmks) */
#include <VexMks.h>

#include <stdio.h>

int main(int argc, char **argv) {
    initForMks();   /* ends the process when no installation is usable */
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        double value;
        char unit[VEXMKS_UNIT_BUFFER_SIZE];
        if (normalizeUnit(argv[i], &value, unit))
            printf("%s = %.15g Ohm (unit text '%s')\n", argv[i], value, unit);
        else
            failed = 1;   /* the reason is on standard error already */
    }
    return failed;
}
