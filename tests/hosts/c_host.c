/* A C host linked against the installed library: converts three quantities
   and checks the values, then checks what a failed conversion leaves. */
#include <VexMks.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Calls the library through its C interface and compares the value and the unit text with expected
   ones. main needs initForMks to return 1 before it converts. After that a mismatch only adds to
   this counter, so the later checks still run and the exit status becomes 1 at the end. */
static int failures;

static void expectValue(const char *text, double want, const char *wantUnit) {
    double value = -1.0;
    char unit[64];
    int ok = normalizeUnit(text, &value, unit);
    if (!ok || fabs(value - want) > fabs(want) * 1e-12 || strcmp(unit, wantUnit) != 0) {
        printf("FAIL %s: result %d, value %.17g (want %.17g), unit '%s' (want '%s')\n",
               text, ok, value, want, unit, wantUnit);
        ++failures;
    } else {
        printf("ok %s = %.17g Ohm\n", text, value);
    }
}

static void expectFailure(const char *text, const char *wantUnit) {
    /* Starting at -1.0 shows that the failed call itself stored 0.0; an untouched value would
       count as a failure. */
    double value = -1.0;
    char unit[64];
    int ok = normalizeUnit(text, &value, unit);
    if (ok != 0 || value != 0.0 || strcmp(unit, wantUnit) != 0) {
        printf("FAIL %s: result %d, value %.17g, unit '%s' (want 0, 0, '%s')\n",
               text, ok, value, unit, wantUnit);
        ++failures;
    } else {
        printf("ok %s fails as it should\n", text);
    }
}

int main(void) {
    if (initForMks() != 1) {
        printf("FAIL initForMks did not return 1\n");
        return 1;
    }
    expectValue("10k", 10000.0, "k");
    expectValue("4.7 M", 4700000.0, "M");
    expectValue("2.2u", 2.2e-6, "u");
    expectFailure("k10", "");
    expectFailure("5 NOSUCHUNIT", "NOSUCHUNIT");
    return failures ? 1 : 0;
}
