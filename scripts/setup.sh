#!/bin/sh
# Installs what the build and the tests need, from Debian's packages by name.
# Does nothing for packages that are there already; needs root otherwise.
set -eu

packages="cmake g++ make pkg-config python3 googletest libgtest-dev libgmock-dev g++-mingw-w64-i686 wine wine32:i386 $*"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "setup: installing$missing"
if [ "$(id -u)" != 0 ]; then
  echo "setup: these packages are missing and this is not root:$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
case "$missing" in
  *:i386*) dpkg --add-architecture i386 ;;
esac
apt-get update -q </dev/null
apt-get install -y -q --no-install-recommends $missing </dev/null
