#!/usr/bin/env bash
# Runs a Windows executable under Wine with the build's private prefix.
# The prefix lives beside the build (KV_WINEPREFIX or build/win32/wineprefix)
# and is created on first use.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${KV_WINEPREFIX:-$here/build/win32/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win32
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The marker, not system.reg, tells a booted prefix: the server writes the
# registry files only when it saves them.
if [ ! -f "$WINEPREFIX/.kv-booted" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.kv-booted"
fi
exec wine "$@"
