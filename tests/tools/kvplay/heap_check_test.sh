#!/usr/bin/env bash
# kvplay under Wine's heap checks: the demo session played to no output and
# to a file must make Wine report no heap warning or error (a double free, a
# free of a pointer read from freed memory, an overrun). The runs' worker
# threads end inside them, so what a thread leaves to free at its exit is
# checked too. winedbg is off: a faulting run must end, not wait for it.
#   heap_check_test.sh EMULATOR KVPLAY_EXE AUDIO_COMPARE_EXE WORKDIR
set -u
emulator=$1 kvplay=$2 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
export WINEDEBUG=warn+heap WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe="
status=0
for run in "--null" "--out demo.wav"; do
  # shellcheck disable=SC2086 # the run's options are words
  $emulator "$kvplay" $run --quiet >out.txt 2>err.txt
  rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "FAILED: kvplay $run exited $rc"
    cat err.txt
    status=1
  fi
  if grep -qE "(warn|err):heap" err.txt; then
    echo "FAILED: kvplay $run: Wine's heap checks reported $(grep -cE "(warn|err):heap" err.txt) problems:"
    grep -E "(warn|err):heap" err.txt | sed "s/^[0-9a-f]*://" | sort | uniq -c
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "kvplay --null and --out: no heap warnings"
exit $status
