/* Runs a program with no standard error at all (a null handle), the way a
   process without a console starts its children, and passes its exit status
   on. usage: no_stderr.exe PROGRAM [ARGUMENT ...] */
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    char line[8192] = "";
    size_t used = 0;
    for (int i = 1; i < argc; ++i) {
        int n = snprintf(line + used, sizeof line - used, "%s\"%s\"", i > 1 ? " " : "", argv[i]);
        if (n < 0 || (size_t)n >= sizeof line - used) return 98;
        used += (size_t)n;
    }
    STARTUPINFOA start;
    PROCESS_INFORMATION child;
    memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = NULL;
    if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &start, &child)) return 99;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    return (int)status;
}
