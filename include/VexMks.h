/* VexMks.h - public interface of the VexMks quantity normalisation library. */
#ifndef VEXMKS_H
#define VEXMKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Brings up the environment of the design-tool installation that the library
   belongs to: finds the installation on the program search path, runs its
   environment files and loads its file-type catalogue. Call it once, before
   the first normalizeUnit; later calls return at once and change nothing.
   Always returns 1. When no environment file can be read, or the program
   search path is missing, it ends the host process (status 1 or 2). */
unsigned char initForMks(void);

/* Converts a quantity such as "10k", "4.7 M" or "2.2u" into Ohm.
   text:    NUL-terminated quantity: a decimal number, then a unit text.
   value:   required; set to 0.0 at entry, to the value in Ohm on success.
   unitOut: NULL, or a buffer of at least 41 bytes; set to "" at entry, then
            to the unit text exactly as written and trimmed ("M" for "4.7 M").
   Returns 1 on success and 0 on failure; on failure *value stays 0.0 and the
   reason is written to standard error (an identical repeat is not printed).
   Not thread-safe: call from one thread at a time, never re-entrantly. */
int normalizeUnit(const char *text, double *value, char *unitOut);

#ifdef __cplusplus
}
#endif

#endif /* VEXMKS_H */
