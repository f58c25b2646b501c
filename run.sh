#!/bin/sh
# Converts quantities to Ohm with the vexmks host on the bundled example
# installation, building it first when needed.
# usage: ./run.sh 10k "4.7 M" 2.2u 1e3
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/scripts/setup.sh" >&2
if [ ! -x "$here/build/native/bin/vexmks" ] || [ -n "$(find "$here/src" "$here/include" "$here/kel" "$here/tools" -newer "$here/build/native/bin/vexmks" -type f 2>/dev/null | head -n 1)" ]; then
  (cd "$here" && cmake --preset native >/dev/null && cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target vexmks VexMks >&2)
fi
exec "$here/build/native/bin/vexmks" "$@"
