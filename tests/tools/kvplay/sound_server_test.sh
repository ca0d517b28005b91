#!/usr/bin/env bash
# kvplay --play is heard to the end: the demo session played through a real
# sound server (a private PulseAudio null sink) is recorded from the sink's
# monitor and must hold every frame of --out of the same session, bit for
# bit, the last 200 ms included. An underrun on a loaded machine (the server
# inserts silence, Wine's renderer then skips a few milliseconds) is printed,
# not failed, outside the last 200 ms (audio_compare.cpp).
#   sound_server_test.sh EMULATOR KVPLAY_EXE AUDIO_COMPARE_EXE WORKDIR
set -u
emulator=$1 kvplay=$2 compare=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/sound_server.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
kv_start_sound_server "$work"

"$emulator" "$kvplay" --quiet --out reference.wav >out.log 2>&1 || {
  cat out.log; echo "FAIL: kvplay --out"; exit 1; }
kv_record_start recording.raw
"$emulator" "$kvplay" --quiet --play >play.log 2>&1
rc=$?
kv_record_stop recording.raw
kv_stop_sound_server
grep -v '^ALSA lib' play.log
if [ "$rc" -ne 0 ]; then
  echo "FAIL: kvplay --play exited $rc"
  exit 1
fi
grep -q '^end of stream: yes' play.log || { echo "FAIL: no end of stream"; exit 1; }
"$emulator" "$compare" recording.raw reference.wav
