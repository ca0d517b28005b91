#!/usr/bin/env bash
# The installed sample host, built against the installed SDK by
# sdk_installed_hosts, plays its two-track engine into Wine's DirectSound
# Renderer on a private PulseAudio null sink (44.1 kHz float stereo, the
# engine's own format); the sink's monitor is recorded and must hold every
# frame of the reference the host writes, bit for bit (audio_compare).
#   sample_renderer_test.sh EMULATOR SAMPLE_PLAYER_EXE AUDIO_COMPARE_EXE WORKDIR
set -u
emulator=$1 player=$2 compare=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../tools/kvplay/sound_server.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
kv_start_sound_server "$work"
kv_record_start recording.raw
"$emulator" "$player" renderer reference.wav >play.log 2>&1
rc=$?
kv_record_stop recording.raw
kv_stop_sound_server
grep -v '^ALSA lib' play.log
if [ "$rc" -ne 0 ]; then
  echo "FAIL: sample_player renderer exited $rc"
  exit 1
fi
"$emulator" "$compare" recording.raw reference.wav
