#!/bin/sh
# Installs the build into a temporary prefix and runs the hosts against it:
#   linux: a C host through find_package and through pkg-config, a Python
#          host through ctypes, and the installed vexmks host;
#   win32: checks the copyable install tree and the DLL's imports, then runs
#          a LoadLibraryA host and the installed vexmks.exe under Wine.
# usage: run_hosts.sh linux|win32 BUILD_DIR SOURCE_DIR
set -eu
kind=$1 build=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir -p "$work/home"
cmake --install "$build" --prefix "$prefix" >/dev/null
example_bin=$prefix/share/vexmks/examples/install/tools/pcb/bin
fail=0
note() { echo "$*"; }
bad() { echo "FAIL: $*"; fail=1; }

if [ "$kind" = linux ]; then
  libdir=$prefix/lib
  run() { env HOME="$work/home" PATH="$example_bin:$PATH" "$@"; }

  cmake -S "$src/tests/hosts" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/cmake-host" >/dev/null
  run "$work/cmake-host/c_host" || bad "C host built with find_package"

  PKG_CONFIG_PATH=$libdir/pkgconfig
  export PKG_CONFIG_PATH
  # shellcheck disable=SC2046
  cc -o "$work/pc_host" "$src/tests/hosts/c_host.c" $(pkg-config --cflags --libs vexmks) -lm \
     -Wl,-rpath,"$libdir" || bad "C host built with pkg-config"
  [ -x "$work/pc_host" ] && { run "$work/pc_host" || bad "C host built with pkg-config"; }

  run python3 "$src/tests/hosts/python_host.py" "$libdir/libVexMks.so" || bad "Python host"

  # The installed host finds the installed example installation by itself.
  out=$(env HOME="$work/home" "$prefix/bin/vexmks" 10k) || bad "installed vexmks: $out"
  case "$out" in *"10000"*) note "ok installed vexmks: $out" ;; *) bad "installed vexmks printed: $out" ;; esac
else
  for f in bin/VexMks.dll bin/kelCommon.dll bin/vexmks.exe include/VexMks.h lib/VexMks.def; do
    [ -f "$prefix/$f" ] || bad "install tree lacks $f"
  done
  ls "$prefix"/lib/*VexMks*.a >/dev/null 2>&1 || bad "install tree lacks the import library"

  imports=$(i686-w64-mingw32-objdump -p "$prefix/bin/VexMks.dll" | awk '/DLL Name:/ { print $3 }')
  for dll in $imports; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll|user32.dll|msvcrt.dll|dbghelp.dll|advapi32.dll|ntdll.dll|api-ms-win-*) ;;
      *) bad "VexMks.dll imports $dll" ;;
    esac
  done
  # kelCommon.dll is loaded by full path from VexMks.dll's own folder: an
  # import would also be looked for in the current directory.
  echo "$imports" | grep -qi '^kelCommon.dll$' && bad "VexMks.dll imports kelCommon.dll"
  note "VexMks.dll imports:" $imports

  i686-w64-mingw32-gcc-posix -O2 -o "$prefix/bin/win_host.exe" "$src/tests/hosts/win_host.c" -static-libgcc \
    || bad "building the Windows host"
  export WINEDEBUG=-all
  "$src/cmake/wine-run.sh" "$prefix/bin/win_host.exe" "Z:$example_bin" || bad "Windows host"
  out=$("$src/cmake/wine-run.sh" "$prefix/bin/vexmks.exe" 10k) || bad "installed vexmks.exe: $out"
  case "$out" in *"10000"*) note "ok installed vexmks.exe: $out" ;; *) bad "installed vexmks.exe printed: $out" ;; esac
fi
exit $fail
