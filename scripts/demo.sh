#!/usr/bin/env bash
# The main job: installs what it needs, builds the DLL and kvplay, and plays
# the embedded demo session (or your own files: pass kvplay's arguments)
# through KvTrksRd.dll in Wine's DirectShow graph, writing a WAV file.
#   bash scripts/demo.sh                      the demo session -> kvplay-demo.wav
#   bash scripts/demo.sh --out mix.wav a.wav b.wav
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

bash scripts/install-deps.sh
cmake --preset win32 >build-demo.log 2>&1 || { cat build-demo.log; exit 1; }
cmake --build --preset win32 --target KvTrksRd kvplay -j "$(nproc)" >>build-demo.log 2>&1 ||
  { tail -n 40 build-demo.log; exit 1; }
rm -f build-demo.log

export WINEPREFIX=${KV_WINEPREFIX:-$root/build/win32/wineprefix} WINEDEBUG=-all WINEARCH=win32
export WINEDLLOVERRIDES=mscoree,mshtml=
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1 &
if [ ! -f "$WINEPREFIX/.kv-booted" ]; then
  wineboot -i </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.kv-booted"
fi
wineboot </dev/null >/dev/null 2>&1 # starts the prefix's services
wine "$root/build/win32/bin/kvplay.exe" "$@"
