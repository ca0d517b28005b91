#!/usr/bin/env bash
# The one test command: installs what it needs, builds every preset and runs
# every test. Prints "N passed, N failed" last; exits non-zero on any failure.
#   bash scripts/test.sh            all presets
#   KV_PRESETS="host win32" bash scripts/test.sh   a subset
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

bash scripts/install-deps.sh || { echo "dependency install failed"; exit 1; }

presets=${KV_PRESETS:-"host host-tsan win32 fuzz"}
jobs=$(nproc)
passed=0
failed=0
status=0

export KV_WINEPREFIX=$root/build/win32/wineprefix
stop_wine() {
  if [ -d "$KV_WINEPREFIX" ]; then
    WINEPREFIX=$KV_WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  fi
}
trap stop_wine EXIT

run_ctest() { # preset [ctest options...]
  local preset=$1
  shift
  local log=build/$preset/ctest.log
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local total nfail
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  nfail=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  total=${total:-0}
  nfail=${nfail:-0}
  if [ "$rc" -ne 0 ] && [ "$nfail" -eq 0 ]; then nfail=1; fi
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
  [ "$rc" -eq 0 ] || status=1
}

for p in $presets; do
  echo "=== $p: configure and build"
  mkdir -p build
  if ! cmake --preset "$p" >build/$p.log 2>&1; then
    cat build/$p.log
    echo "configure of $p failed"
    failed=$((failed + 1)); status=1; continue
  fi
  if ! cmake --build --preset "$p" -j "$jobs" >>build/$p.log 2>&1; then
    tail -n 60 build/$p.log
    echo "build of $p failed"
    failed=$((failed + 1)); status=1; continue
  fi
  case $p in
    win32)
      # The server is started before CTest so that Wine's background
      # services do not inherit CTest's pipes and the first start of a new
      # prefix does not count against test discovery.
      mkdir -p "$KV_WINEPREFIX"
      export WINEPREFIX=$KV_WINEPREFIX WINEDEBUG=-all WINEARCH=win32
      export WINEDLLOVERRIDES=mscoree,mshtml=
      wineserver -p </dev/null >/dev/null 2>&1 &
      if [ ! -f "$KV_WINEPREFIX/.kv-booted" ]; then
        wineboot -i </dev/null >/dev/null 2>&1 && touch "$KV_WINEPREFIX/.kv-booted"
      fi
      # A plain boot on the running server starts the prefix's services
      # (rpcss among them); without it every COM process stalls for seconds.
      wineboot </dev/null >/dev/null 2>&1
      # Under load, Wine now and then crashes a test process while it exits,
      # after every case in it has passed: such a case is run again (at most
      # twice more). A case that fails its checks every time still fails.
      run_ctest win32 --repeat until-pass:3
      stop_wine
      ;;
    fuzz)
      # The fuzz targets run for a bounded time here; longer on demand.
      for f in build/fuzz/fuzz/*_fuzz; do
        [ -x "$f" ] || continue
        name=$(basename "$f")
        corpus=fuzz/corpus/${name%_fuzz}
        mkdir -p "build/fuzz/corpus-$name"
        echo "--- $name (${KV_FUZZ_SECONDS:-20} s)"
        if "$f" -max_total_time="${KV_FUZZ_SECONDS:-20}" -print_final_stats=0 \
             "build/fuzz/corpus-$name" "$corpus" >build/fuzz/$name.log 2>&1; then
          passed=$((passed + 1))
        else
          tail -n 40 build/fuzz/$name.log
          failed=$((failed + 1)); status=1
        fi
      done
      ;;
    *)
      run_ctest "$p"
      ;;
  esac
done

echo
echo "${passed} passed, ${failed} failed"
exit $status
