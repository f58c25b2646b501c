#!/bin/sh
# Checks what the built files say about themselves against the project's
# version: the version resource of each Windows file (exactly one, ours), or
# the SONAME and links of each Linux library; and `vexmks --version`.
# usage: check_identity.sh linux|win32 BIN_DIR VERSION
set -u
kind=$1 bin=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)
major=${version%%.*}
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if [ "$kind" = win32 ]; then
  for entry in "VexMks.dll|VexMks quantity normalisation library" \
               "kelCommon.dll|VexMks platform library" \
               "vexmks.exe|VexMks host: quantities to Ohm"; do
    file=${entry%%|*} description=${entry#*|}
    got=$(python3 "$here/peversion.py" "$bin/$file") || { bad "$file: unreadable"; continue; }
    for want in "resources 1" "ProductName=VexMks" "OriginalFilename=$file" \
                "FileDescription=$description" "FileVersion=$version" "ProductVersion=$version"; do
      echo "$got" | grep -qxF "$want" || bad "$file lacks '$want' in its version resource:
$got"
    done
  done
  out=$("$here/../../cmake/wine-run.sh" "$bin/vexmks.exe" --version | tr -d '\r')
else
  for lib in libVexMks libkelCommon; do
    soname=$(objdump -p "$bin/$lib.so.$version" 2>/dev/null | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "$lib.so.$major" ] || bad "$lib.so.$version has SONAME '$soname'"
    [ "$(readlink "$bin/$lib.so.$major")" = "$lib.so.$version" ] || bad "$lib.so.$major is no link to $lib.so.$version"
    [ "$(readlink "$bin/$lib.so")" = "$lib.so.$major" ] || bad "$lib.so is no link to $lib.so.$major"
  done
  # Whatever links the library records the versioned name.
  objdump -p "$bin/libVexMks.so.$version" | grep -q "NEEDED *libkelCommon.so.$major\$" ||
    bad "libVexMks.so does not need libkelCommon.so.$major"
  out=$("$bin/vexmks" --version)
fi
[ "$out" = "vexmks $version" ] || bad "vexmks --version printed '$out'"
[ $fail -eq 0 ] && echo "ok: identity $version"
exit $fail
