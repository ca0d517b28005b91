#!/usr/bin/env bash
# The one test command: installs what it needs, checks the formatting, builds
# every preset and runs every test. Prints "N passed, N failed" last; exits
# non-zero on any failure.
#   bash scripts/test.sh            all presets
#   KV_PRESETS="host win32" bash scripts/test.sh   a subset
#   KV_JOBS=4 bash scripts/test.sh  at most 4 parallel jobs (default: every core)
# When both Windows builds are among the presets, the checks that compare
# them run last (scripts/cross-arch.sh).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/wine-prefix.sh
. scripts/jobs.sh

bash scripts/install-deps.sh || { echo "dependency install failed"; exit 1; }

presets=${KV_PRESETS:-"host host-tsan win32 win64 fuzz"}
jobs=$(kv_jobs)
passed=0
failed=0
status=0
built=" "

trap kv_wine_stop EXIT

count() { # ok|fail
  if [ "$1" = ok ]; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
}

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

# Static analysis: clang-tidy with .clang-tidy over every source of src/ in
# the host build's compile commands; non-zero on any finding.
run_tidy() {
  python3 - "$root/src/" build/host/compile_commands.json <<'EOF' |
import json, sys
files = sorted({c["file"] for c in json.load(open(sys.argv[2])) if c["file"].startswith(sys.argv[1])})
sys.stdout.write("".join(f + "\0" for f in files))
EOF
    xargs -0 -r -n 4 -P "$jobs" clang-tidy -p build/host --quiet
}

echo "=== clang-format"
mkdir -p build
sources() { # every C and C++ source of the tree, NUL-separated
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h'
  else
    find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0
  fi
}
if sources | xargs -0 -r clang-format --dry-run -Werror >build/clang-format.log 2>&1; then
  count ok
else
  head -n 40 build/clang-format.log
  echo "clang-format: the files above are not formatted (clang-format -i FILE)"
  count fail
fi

for p in $presets; do
  echo "=== $p: configure and build"
  if ! cmake --preset "$p" >build/$p.log 2>&1; then
    cat build/$p.log
    echo "configure of $p failed"
    count fail; continue
  fi
  if ! cmake --build --preset "$p" -j "$jobs" >>build/$p.log 2>&1; then
    tail -n 60 build/$p.log
    echo "build of $p failed"
    count fail; continue
  fi
  case $p in
    win32 | win64)
      # Each Windows build has a prefix of its own architecture.
      export KV_WINEPREFIX=$root/build/$p/wineprefix KV_WINEARCH=$p
      kv_wine_use "$p" "$KV_WINEPREFIX"
      if kv_wine_start; then
        run_ctest "$p"
        built+="$p "
      else
        count fail
      fi
      kv_wine_stop
      unset KV_WINEPREFIX KV_WINEARCH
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
          count ok
        else
          tail -n 40 build/fuzz/$name.log
          count fail
        fi
      done
      ;;
    host)
      run_ctest "$p"
      echo "=== clang-tidy (src/, the host build's compile commands)"
      if run_tidy >build/clang-tidy.log 2>&1; then
        count ok
      else
        grep -E -A3 '(warning|error): ' build/clang-tidy.log | head -n 60
        echo "clang-tidy: the findings above (.clang-tidy lists the checks, and why some are off)"
        count fail
      fi
      ;;
    *)
      run_ctest "$p"
      ;;
  esac
done

# The build option the README documents: the x86 build configures without
# the registering module too (configured only, in a folder of its own).
if [[ " $presets " == *" win32 "* ]]; then
  echo "=== win32 with KV_REGISTRATION=OFF: configure"
  if cmake --preset win32 -B build/win32-noreg -DKV_REGISTRATION=OFF \
       >build/win32-noreg.log 2>&1; then
    count ok
  else
    tail -n 30 build/win32-noreg.log
    echo "configure of win32 with KV_REGISTRATION=OFF failed"
    count fail
  fi
fi

if [[ $built == *" win32 "* && $built == *" win64 "* ]]; then
  echo "=== the two Windows builds compared"
  bash scripts/cross-arch.sh build/win32 build/win64 2>&1 | tee build/cross-arch.log
  rc=${PIPESTATUS[0]}
  ok=$(grep -c '^--- ok: ' build/cross-arch.log)
  bad=$(grep -c '^--- fail: ' build/cross-arch.log)
  if [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  passed=$((passed + ok))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
fi

echo
echo "${passed} passed, ${failed} failed"
exit $status
