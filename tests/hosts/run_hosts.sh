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
# An installation without its marker: found on the search path, but broken.
mkdir -p "$work/broken/tools/pcb/bin"
cp "$example_bin/pcb.exe" "$work/broken/tools/pcb/bin/"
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

  # The host guide's hosts, as the guide shows them, on the example and on
  # a broken installation.
  guide=$src/docs/examples/hosts
  want=$(cat "$guide/host.out")
  # shellcheck disable=SC2046
  cc -o "$work/guide_host" "$guide/host.c" $(pkg-config --cflags --libs vexmks) -Wl,-rpath,"$libdir" ||
    bad "building the guide's C host"
  out=$(run "$work/guide_host" 10k "4.7 M" 470) && [ "$out" = "$want" ] || bad "guide's C host printed: $out"
  objdump -p "$work/guide_host" | grep -q "NEEDED *libVexMks.so.1\$" ||
    bad "the guide's C host does not record libVexMks.so.1"
  out=$(run python3 "$guide/host.py" "$libdir/libVexMks.so" 10k "4.7 M" 470) && [ "$out" = "$want" ] ||
    bad "guide's Python host printed: $out"
  env HOME="$work/home" PATH="$work/broken/tools/pcb/bin:/usr/bin:/bin" python3 "$guide/host.py" \
    "$libdir/libVexMks.so" 10k >"$work/out" 2>&1 && rc=0 || rc=$?
  [ $rc -eq 3 ] && grep -q "no usable installation" "$work/out" ||
    bad "guide's Python host on a broken installation: status $rc, $(cat "$work/out")"

  # The versioned names and the links to them, as the package files say.
  version=$(pkg-config --modversion vexmks)
  [ "$(readlink "$libdir/libVexMks.so")" = "libVexMks.so.${version%%.*}" ] &&
    [ "$(readlink "$libdir/libVexMks.so.${version%%.*}")" = "libVexMks.so.$version" ] &&
    [ -f "$libdir/libkelCommon.so.$version" ] || bad "installed library links for $version"
  grep -q "PACKAGE_VERSION \"$version\"" "$libdir/cmake/VexMks/VexMksConfigVersion.cmake" ||
    bad "the CMake package's version is not $version"
  for f in c_host.c win_host.c python_host.py; do
    [ -f "$prefix/share/vexmks/examples/hosts/$f" ] || bad "examples lack the host $f"
  done

  # The installed host finds the installed example installation by itself,
  # and says so.
  out=$(env HOME="$work/home" PATH=/usr/bin:/bin "$prefix/bin/vexmks" 10k 2>"$work/err") || bad "installed vexmks: $out"
  case "$out" in *"10000"*) note "ok installed vexmks: $out" ;; *) bad "installed vexmks printed: $out" ;; esac
  grep -qF "vexmks: using the bundled example installation at $prefix/bin/../share/vexmks/examples/install" "$work/err" ||
    bad "installed vexmks did not say it uses the example: $(cat "$work/err")"

  # A broken installation on PATH (its marker missing) is never passed over
  # for the example: the start-up fails on it.
  out=$(env HOME="$work/home" PATH="$work/broken/tools/pcb/bin:/usr/bin:/bin" "$prefix/bin/vexmks" 10k 2>&1) &&
    bad "vexmks on a broken installation succeeded: $out"
  case "$out" in
    *"bundled example"*|*10000*) bad "vexmks passed over the broken installation: $out" ;;
    *"Can't find Morvane env file"*) note "ok broken installation reported" ;;
    *) bad "vexmks on a broken installation printed: $out" ;;
  esac

  # With standard error closed, messages go to standard output.
  out=$(env HOME="$work/home" "$prefix/bin/vexmks" 5NOSUCHUNIT 2>&-) && bad "5NOSUCHUNIT converted"
  case "$out" in
    *"unit specifier 'NOSUCHUNIT' not found in UNITS environment"*) note "ok message without standard error" ;;
    *) bad "with standard error closed vexmks printed: $out" ;;
  esac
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
  for f in c_host.c win_host.c python_host.py; do
    [ -f "$prefix/share/vexmks/examples/hosts/$f" ] || bad "examples lack the host $f"
  done

  # With no installation named, the installed host uses the installed
  # example and says so; a broken one on the search path is never passed
  # over.
  out=$(env -u WINEPATH "$src/cmake/wine-run.sh" "$prefix/bin/vexmks.exe" 10k 2>"$work/err") || bad "installed vexmks.exe: $out"
  case "$out" in *"10000"*) note "ok installed vexmks.exe: $out" ;; *) bad "installed vexmks.exe printed: $out" ;; esac
  grep -q "vexmks: using the bundled example installation at .*share/vexmks/examples/install" "$work/err" ||
    bad "installed vexmks.exe did not say it uses the example: $(cat "$work/err")"
  out=$(WINEPATH="Z:$work/broken/tools/pcb/bin" "$src/cmake/wine-run.sh" "$prefix/bin/vexmks.exe" 10k 2>&1) &&
    bad "vexmks.exe on a broken installation succeeded: $out"
  case "$out" in
    *"bundled example"*|*10000*) bad "vexmks.exe passed over the broken installation: $out" ;;
    *"Can't find Morvane env file"*) note "ok broken installation reported" ;;
    *) bad "vexmks.exe on a broken installation printed: $out" ;;
  esac

  # The host guide's LoadLibraryExA host, loading the library from a plugin
  # folder, on the example and on a broken installation.
  guide=$src/docs/examples/hosts
  mkdir -p "$work/app" "$work/plugins"
  cp "$prefix/bin/VexMks.dll" "$prefix/bin/kelCommon.dll" "$work/plugins/"
  i686-w64-mingw32-gcc-posix -O2 -I"$prefix/include" -o "$work/app/host_win.exe" "$guide/host_win.c" -static-libgcc ||
    bad "building the guide's Windows host"
  out=$(WINEPATH="Z:$example_bin" "$src/cmake/wine-run.sh" "$work/app/host_win.exe" "Z:$work/plugins" 10k "4.7 M" 470 | tr -d '\r')
  [ "$out" = "$(cat "$guide/host.out")" ] || bad "guide's Windows host printed: $out"
  WINEPATH="Z:$work/broken/tools/pcb/bin" "$src/cmake/wine-run.sh" "$work/app/host_win.exe" "Z:$work/plugins" 10k \
    >"$work/out" 2>&1 && rc=0 || rc=$?
  [ $rc -eq 3 ] && grep -q "no usable installation" "$work/out" ||
    bad "guide's Windows host on a broken installation: status $rc, $(cat "$work/out")"

  # The installation named by morvane_install_dir or moxenv alone.
  share="Z:$prefix/share/vexmks/examples/install/share/pcb"
  for named in "morvane_install_dir=$share" "moxenv=$share/text/env"; do
    out=$(env -u WINEPATH "$named" "$src/cmake/wine-run.sh" "$prefix/bin/vexmks.exe" 10k 2>"$work/err") || true
    case "$out" in *10000*) ;; *) bad "vexmks.exe with $named printed: $out $(cat "$work/err")" ;; esac
    if grep -q "bundled example" "$work/err"; then bad "vexmks.exe used the example although $named"; fi
  done

  # Without standard error (a null handle), messages go to standard output.
  i686-w64-mingw32-gcc-posix -O2 -o "$work/no_stderr.exe" "$src/tests/hosts/no_stderr.c" -static-libgcc ||
    bad "building no_stderr.exe"
  out=$(env -u WINEPATH "$src/cmake/wine-run.sh" "$work/no_stderr.exe" "$prefix/bin/vexmks.exe" 5NOSUCHUNIT 2>/dev/null) &&
    bad "5NOSUCHUNIT converted"
  case "$out" in
    *"unit specifier 'NOSUCHUNIT' not found in UNITS environment"*) note "ok message without standard error" ;;
    *) bad "without standard error vexmks.exe printed: $out" ;;
  esac
fi
exit $fail
