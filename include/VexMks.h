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

/* Sets the library up: the installation it ships with is located through
   PATH, that installation's environment files are executed and its
   file-type catalogue is read. Only the first call does this work; any later
   call returns straight away. The result is always 1. Without PATH, or with
   no readable environment file, the host process is ended (status 1 or 2).
   Threads: concurrent calls are safe. One caller does the set-up, the
   others block until it is complete and then get 1 as well. */
unsigned char initForMks(void);

/* Converts a quantity such as "10k", "4.7 M" or "2.2u" into Ohm.
   text:    NUL-terminated quantity: a decimal number, then a unit text.
   value:   required; set to 0.0 at entry, to the value in Ohm on success.
   unitOut: NULL, or a buffer of at least VEXMKS_UNIT_BUFFER_SIZE bytes; set to "" at entry, then
            to the unit text exactly as written and trimmed ("M" for "4.7 M").
   Returns 1 on success and 0 on failure; on failure *value stays 0.0 and the
   reason is written to standard error (an identical repeat is not printed).
   Threads: once initForMks has returned, any number of threads may call it
   at the same time. Each call then behaves as if the calls had been made
   one after another: the same results, each message a whole line written
   by the calling thread before the call returns, the repeat rule applied in
   that order, and the UNITS file read once by whichever call needs it first
   (a read that failed is tried again by a later call). A quantity whose
   unit text has been converted before, or is one alias name (prefixed or
   not) whose alias has been used before, runs side by side with other
   calls, taking no lock; the others (another new unit text, a failure, the
   first UNITS read) are served one at a time. Never call it re-entrantly
   (from a signal handler, say), nor while another thread is still inside
   initForMks. The library keeps nothing per thread, so it may be unloaded
   while threads that called it are still running (once no call is in
   progress).

   Nothing else in the library (the environment language, the file
   operations the start-up reaches) may be used from more than one thread. */
int normalizeUnit(const char *text, double *value, char *unitOut);

#ifdef __cplusplus
}
#endif

#endif /* VEXMKS_H */
