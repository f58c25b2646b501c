#!/bin/sh
# Runs one Windows program under Wine with a time limit, so that a hung Wine
# process can never hang a test run. The limit is VEXMKS_WINE_TIMEOUT seconds.
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG
exec timeout -k 10 "${VEXMKS_WINE_TIMEOUT:-600}" wine "$@"
