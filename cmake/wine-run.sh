#!/usr/bin/env bash
# Runs a Windows executable under Wine with the build's private prefix: the
# crossing emulator of both Windows toolchains.
#   cmake/wine-run.sh build/win64/bin/some_test.exe [args...]
# The prefix is KV_WINEPREFIX, else build/<arch>/wineprefix, where <arch>
# (KV_WINEARCH, else the executable's own: win32 or win64) also sets the kind
# of prefix created on first use. scripts/test.sh starts the prefix's server
# before CTest; see scripts/wine-prefix.sh.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/wine-prefix.sh
. "$here/scripts/wine-prefix.sh"

# The machine field of the PE header: 0x8664 for x86_64.
pe_arch() { # FILE
  local at machine
  at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  machine=$(od -An -tx2 -j$((${at:-0} + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
  if [ "$machine" = 8664 ]; then echo win64; else echo win32; fi
}

if [ $# -eq 0 ]; then
  echo "usage: cmake/wine-run.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
arch=${KV_WINEARCH:-$(pe_arch "$1")}
kv_wine_use "$arch" "${KV_WINEPREFIX:-$here/build/$arch/wineprefix}" || exit 2
kv_wine_boot || exit 2
exec wine "$@"
