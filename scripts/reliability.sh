#!/usr/bin/env bash
# The long reliability runs, on demand (CI runs the short forms through
# scripts/test.sh). Each step prints its result; the script exits non-zero
# if any step failed.
#
#   bash scripts/reliability.sh                 every step
#   bash scripts/reliability.sh soak fuzz       some steps
#
# Steps:
#   soak        the whole suite with KV_SOAK=1 (full loop counts) natively and
#               under Wine (each Windows build), and the
#               concurrency suite for KV_CONCURRENCY_SECONDS (60) under
#               ThreadSanitizer
#   fuzz        the DSS fuzz target for KV_FUZZ_SECONDS (600), then the new
#               inputs that add coverage merged into fuzz/corpus/dss and the
#               corpus digests rewritten (fuzz/corpus/dss.digest)
#   repeat      the whole native suite KV_REPEAT (20) times in shuffled
#               order, and each Windows build's whole suite under Wine
#               KV_WINE_REPEAT (3) times
#   heap        each Windows build's suite under WINEDEBUG=warn+heap,
#               counting Wine's heap warnings and errors
#
# The Wine steps run on both Windows builds, win32 (x86) and win64 (x64),
# each in a prefix of its own architecture; KV_REL_WINE="win32" (or
# "win64") runs one.
#
# Build folders: build/reliability-<preset>, Wine prefixes
# build/reliability-wine-<preset> (KV_REL_BUILD changes the stem).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/wine-prefix.sh
. scripts/jobs.sh
stem=${KV_REL_BUILD:-build/reliability}
jobs=$(kv_jobs)
steps=${*:-"soak fuzz repeat heap"}
wine_builds=${KV_REL_WINE:-"win32 win64"}
status=0
report=()

note() { # step result
  report+=("$1: $2")
  echo "=== $1: $2"
}

build() { # preset
  cmake --preset "$1" -B "$stem-$1" >"$stem-$1.log" 2>&1 &&
    cmake --build "$stem-$1" -j "$jobs" >>"$stem-$1.log" 2>&1 ||
    { tail -n 40 "$stem-$1.log"; return 1; }
}

start_wine() { # preset: win32 or win64
  export KV_WINEPREFIX=$root/$stem-wine-$1 KV_WINEARCH=$1
  kv_wine_use "$1" "$KV_WINEPREFIX"
  kv_wine_start
}

build_wine() { # every Windows build of the run
  local w
  for w in $wine_builds; do
    build "$w" || return 1
  done
}
trap kv_wine_stop EXIT

ctest_summary() { # log
  grep -E "tests passed|tests failed" "$1" | tail -n 1
}

for step in $steps; do
  case $step in
    soak)
      build host && build host-tsan && build_wine || { note soak "build failed"; status=1; continue; }
      KV_SOAK=1 ctest --test-dir "$stem-host" -j "$jobs" --output-on-failure \
        >"$stem-soak-host.log" 2>&1 || status=1
      note "soak, native" "$(ctest_summary "$stem-soak-host.log")"
      for w in $wine_builds; do
        start_wine "$w"
        KV_SOAK=1 ctest --test-dir "$stem-$w" -j "$jobs" --output-on-failure \
          >"$stem-soak-$w.log" 2>&1 || status=1
        kv_wine_stop
        note "soak, Wine $w" "$(ctest_summary "$stem-soak-$w.log")"
      done
      KV_CONCURRENCY_SECONDS=${KV_CONCURRENCY_SECONDS:-60} \
        "$stem-host-tsan/tests/reliability/reliability_concurrency_test" \
        >"$stem-concurrency.log" 2>&1 || status=1
      reports=$(grep -c "WARNING: ThreadSanitizer" "$stem-concurrency.log")
      note "concurrency under TSan" "$(grep -c '^\[       OK' "$stem-concurrency.log") passed, \
$(grep -c '^\[  FAILED' "$stem-concurrency.log") failed, $reports TSan reports"
      grep "figures" "$stem-concurrency.log"
      ;;
    fuzz)
      build fuzz || { note fuzz "build failed"; status=1; continue; }
      scratch=$stem-fuzz-corpus
      mkdir -p "$scratch"
      seconds=${KV_FUZZ_SECONDS:-600}
      if "$stem-fuzz/fuzz/dss_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
           "$scratch" fuzz/corpus/dss >"$stem-fuzz.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$stem-fuzz.log")
        before=$(ls fuzz/corpus/dss | wc -l)
        "$stem-fuzz/fuzz/dss_fuzz" -merge=1 fuzz/corpus/dss "$scratch" >>"$stem-fuzz.log" 2>&1
        after=$(ls fuzz/corpus/dss | wc -l)
        note fuzz "$seconds s, $runs inputs, 0 crashes; corpus $before -> $after files"
        build host >/dev/null &&
          KV_CORPUS_DIGEST_OUT=$root/fuzz/corpus/dss.digest \
            "$stem-host/tests/reliability/reliability_corpus_replay_test" >/dev/null 2>&1
        note "corpus digests" "rewritten for $after files (commit fuzz/corpus)"
      else
        tail -n 40 "$stem-fuzz.log"
        note fuzz "crash or invariant failure, see $stem-fuzz.log"
        status=1
      fi
      ;;
    repeat)
      build host && build_wine || { note repeat "build failed"; status=1; continue; }
      n=${KV_REPEAT:-20}
      failures=0
      for i in $(seq "$n"); do
        ctest --test-dir "$stem-host" -j "$jobs" --schedule-random >"$stem-repeat.log" 2>&1 ||
          { failures=$((failures + 1)); cp "$stem-repeat.log" "$stem-repeat-failed-$i.log"; }
      done
      note "repeat, native" "$n shuffled runs of $(ctest_summary "$stem-repeat.log" | \
sed 's/.*out of //') tests, $failures failing runs"
      [ "$failures" -eq 0 ] || status=1
      for w in $wine_builds; do
        start_wine "$w"
        n=${KV_WINE_REPEAT:-3}
        failures=0
        log=$stem-repeat-$w.log
        for i in $(seq "$n"); do
          ctest --test-dir "$stem-$w" -j "$jobs" --schedule-random >"$log" 2>&1 ||
            { failures=$((failures + 1)); cp "$log" "$stem-repeat-$w-failed-$i.log"; }
        done
        kv_wine_stop
        note "repeat, Wine $w" "$n shuffled runs of $(ctest_summary "$log" | \
sed 's/.*out of //') tests, $failures failing runs"
        [ "$failures" -eq 0 ] || status=1
      done
      ;;
    heap)
      build_wine || { note heap "build failed"; status=1; continue; }
      # Every test's output is kept (-V): Wine writes its heap warnings to
      # the tests' stderr. winedbg off: a failing process must end, not wait
      # for a debugger.
      for w in $wine_builds; do
        export WINEDEBUG=warn+heap
        start_wine "$w"
        export WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe="
        ctest --test-dir "$stem-$w" -j "$jobs" -V >"$stem-heap-$w.log" 2>&1 || status=1
        kv_wine_stop
        unset WINEDLLOVERRIDES
        export WINEDEBUG=-all
        heap=$(grep -cE "(warn|err):heap" "$stem-heap-$w.log")
        note "Wine heap check, $w" "$(ctest_summary "$stem-heap-$w.log"); $heap heap warnings or errors"
        if [ "$heap" -ne 0 ]; then
          # -V prefixes each line of a test's output with its number.
          echo "tests with heap warnings or errors:"
          for n in $(grep -E "^[0-9]+: .*(warn|err):heap" "$stem-heap-$w.log" | cut -d: -f1 | sort -un); do
            grep -m1 -E "Start +$n: " "$stem-heap-$w.log" | sed 's/.*Start *//'
          done
          status=1
        fi
      done
      ;;
    *)
      echo "unknown step: $step"
      status=1
      ;;
  esac
done

echo
printf '%s\n' "${report[@]}"
exit $status
