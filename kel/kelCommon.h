// kelCommon.h - the platform library: platform name and per-process set-up.
#ifndef KELCOMMON_H
#define KELCOMMON_H

#if defined(_WIN32)
#  ifdef KEL_BUILDING
#    define KEL_API __declspec(dllexport)
#  else
#    define KEL_API __declspec(dllimport)
#  endif
#else
#  define KEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A stable name of the platform the process runs on: "win32" or "linux". */
KEL_API const char *kelPlat(void);

/* Per-process initialisation; called once with {program path, NULL}. */
KEL_API int kelInit(int *argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
