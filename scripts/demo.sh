#!/usr/bin/env bash
# The main job: installs what it needs, builds the DLL and kvplay, and plays
# the embedded demo session (or your own files: pass kvplay's arguments)
# through KvTrksRd.dll in Wine's DirectShow graph, writing a WAV file.
#   bash scripts/demo.sh                      the demo session -> kvplay-demo.wav
#   bash scripts/demo.sh --out mix.wav a.wav b.wav
# The build is the one that matches the machine's default Wine: win64 when
# 64-bit Wine is installed, else win32 (KV_DEMO_PRESET=win32 chooses).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/wine-prefix.sh
. scripts/jobs.sh

bash scripts/install-deps.sh
if [ -n "${KV_DEMO_PRESET:-}" ]; then
  preset=$KV_DEMO_PRESET
elif [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1; then
  preset=win64
else
  preset=win32
fi
case $preset in
  win32) echo "demo: the x86 (32-bit) build, in a 32-bit Wine prefix" ;;
  win64) echo "demo: the x64 (64-bit) build, in a 64-bit Wine prefix" ;;
  *) echo "demo: KV_DEMO_PRESET must be win32 or win64, not '$preset'" >&2; exit 2 ;;
esac
jobs=$(kv_jobs)
cmake --preset "$preset" >build-demo.log 2>&1 || { cat build-demo.log; exit 1; }
cmake --build --preset "$preset" --target KvTrksRd kvplay -j "$jobs" >>build-demo.log 2>&1 ||
  { tail -n 40 build-demo.log; exit 1; }
rm -f build-demo.log

kv_wine_use "$preset" "${KV_WINEPREFIX:-$root/build/$preset/wineprefix}"
trap kv_wine_stop EXIT
kv_wine_start
wine "$root/build/$preset/bin/kvplay.exe" "$@"
