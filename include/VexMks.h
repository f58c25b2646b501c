/* VexMks.h - public interface of the VexMks quantity normalisation library. */
#ifndef VEXMKS_H
#define VEXMKS_H

/* The library's version; the shared library's file name carries the same
   (libVexMks.so.1.0.0, and VexMks.dll in its version resource). */
#define VEXMKS_VERSION_MAJOR 1
#define VEXMKS_VERSION_MINOR 0
#define VEXMKS_VERSION_PATCH 0
#define VEXMKS_VERSION "1.0.0"

/* The size of the unit buffer normalizeUnit fills: a unit text of at most
   40 characters and its terminating NUL. */
#define VEXMKS_UNIT_BUFFER_SIZE 41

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
   unitOut: NULL, or a buffer of at least VEXMKS_UNIT_BUFFER_SIZE bytes; set to "" at entry, then
            to the unit text exactly as written and trimmed ("M" for "4.7 M").
   Returns 1 on success and 0 on failure; on failure *value stays 0.0 and the
   reason is written to standard error (an identical repeat is not printed).
   Not thread-safe: call from one thread at a time, never re-entrantly. */
int normalizeUnit(const char *text, double *value, char *unitOut);

#ifdef __cplusplus
}
#endif

#endif /* VEXMKS_H */
