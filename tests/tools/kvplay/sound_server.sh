# Sourced by the sound-server tests: starts a private PulseAudio with a
# 44.1 kHz float32 stereo null sink on a socket of its own, and stops it
# again on exit. Exits 77 (skipped) when no server can be started.
#   kv_start_sound_server DIR    exports PULSE_SERVER; sink "kvnull"
#   kv_record_start FILE         parec of the sink's monitor into FILE
#   kv_record_stop FILE
kv_pa_pid=
kv_rec_pid=

kv_stop_sound_server() {
  if [ -n "$kv_rec_pid" ]; then kill "$kv_rec_pid" 2>/dev/null; wait "$kv_rec_pid" 2>/dev/null; fi
  if [ -n "$kv_pa_pid" ]; then kill "$kv_pa_pid" 2>/dev/null; wait "$kv_pa_pid" 2>/dev/null; fi
  kv_rec_pid=
  kv_pa_pid=
}

kv_start_sound_server() {
  local dir=$1
  if ! command -v pulseaudio >/dev/null || ! command -v parec >/dev/null; then
    echo "SKIPPED: no sound server can be started here (pulseaudio and parec are not installed)"
    exit 77
  fi
  mkdir -p "$dir/runtime"
  rm -f "$dir/pulse.sock"
  XDG_RUNTIME_DIR=$dir/runtime HOME=$dir pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --log-target=file:"$dir/pulseaudio.log" \
    -L "module-null-sink sink_name=kvnull rate=44100 format=float32le channels=2" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse.sock" \
    </dev/null >/dev/null 2>&1 &
  kv_pa_pid=$!
  trap kv_stop_sound_server EXIT
  export PULSE_SERVER=unix:$dir/pulse.sock
  local i
  for i in $(seq 100); do
    if pactl info >/dev/null 2>&1; then
      return 0
    fi
    if ! kill -0 "$kv_pa_pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "SKIPPED: no sound server can be started here (see $dir/pulseaudio.log):"
  tail -n 3 "$dir/pulseaudio.log" 2>/dev/null
  kv_stop_sound_server
  exit 77
}

kv_record_start() {
  parec -d kvnull.monitor --format=float32le --rate=44100 --channels=2 --raw \
    --latency-msec=20 >"$1" 2>/dev/null &
  kv_rec_pid=$!
  # Nothing played is missed once the server lists the stream and the sink
  # has caught up with the recording's low latency: an idle null sink renders
  # up to 2 s of silence ahead, and a stream joining then rewinds it, which
  # the monitor's recording cannot take back (the joining audio's start would
  # be missing).
  local i latency
  for i in $(seq 200); do
    latency=$(pactl list sinks 2>/dev/null | sed -n 's/^[[:space:]]*Latency: \([0-9]*\) usec.*/\1/p' |
              head -n 1)
    if pactl list short source-outputs 2>/dev/null | grep -q . &&
       [ -n "$latency" ] && [ "$latency" -le 100000 ]; then
      return 0
    fi
    sleep 0.05
  done
  echo "FAIL: the recording did not start (sink latency ${latency:-unknown} us)"
  exit 1
}

kv_record_stop() {
  # Whatever was played has reached the monitor once another half second of
  # it (silence) has been recorded after it: the null sink runs on.
  local want i
  want=$(($(stat -c %s "$1") + 176400))
  for i in $(seq 200); do
    [ "$(stat -c %s "$1")" -ge "$want" ] && break
    sleep 0.05
  done
  kill -INT "$kv_rec_pid" 2>/dev/null
  wait "$kv_rec_pid" 2>/dev/null
  kv_rec_pid=
}
