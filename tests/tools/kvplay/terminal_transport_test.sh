#!/usr/bin/env bash
# kvplay --play's transport, driven through a terminal: kvplay runs in a
# private tmux server with stdin and stderr on its pane and plays a 40 s ramp
# (each frame tells its index) into a private PulseAudio null sink, recorded
# from the sink's monitor. Space pauses and resumes, right and left seek, q
# stops; the progress bar shows the position. Each of two pauses must be
# heard to stop at a frame the resume goes on from, the next one, and the
# position the transport logs for it must lead what was heard by the same
# (the device's latency, at most 0.5 s), not by more at each pause. The
# recording must then hold three stretches of the ramp: from frame 0, with
# the pauses' silence in it; from the right seek's target; from the left
# seek's target; each seek starting at exactly the frame the summary names.
# From each resume on, for the device's latency (0.5 s: what was buffered at
# the pause plays then), every frame must follow the one before, but for
# Wine's renderer's loss: when paused while writing a piece into its buffer
# it drops the rest of that piece, heard as a skip of less than a piece
# about 0.2 s (what it had buffered) after the resume, to the start of the
# next piece; it is printed. Elsewhere inside a stretch the ramp goes
# forward; the small skips there (the renderer falling behind on a loaded
# machine) are printed, not failed. A jump back, or forward by more than the
# device's latency allowance (0.5 s), starts a new stretch.
#   terminal_transport_test.sh EMULATOR KVPLAY_EXE AUDIO_COMPARE_EXE WORKDIR
set -u
emulator=$1 kvplay=$2 compare=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/sound_server.sh"

if ! command -v tmux >/dev/null; then
  echo "SKIPPED: tmux is not installed"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
tmux_socket=kvplay-transport-$$
stop_all() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null
  kv_stop_sound_server
}
kv_start_sound_server "$work"
trap stop_all EXIT
"$emulator" "$compare" --make-ramp ramp.wav 40 || { echo "FAIL: no ramp"; exit 1; }

fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  tmux -L "$tmux_socket" capture-pane -p 2>/dev/null | grep -v '^$' | tail -n 5
  exit 1
}
# The bar's last drawing: "[###...]   12.34 / 40.00 s  x1.0 paused".
bar() {
  tmux -L "$tmux_socket" capture-pane -p 2>/dev/null | tr '\r' '\n' | grep ' / 40.00 s' | tail -n 1
}
position() {
  bar | sed -n 's/.*\] *\([0-9.]*\) \/ 40.00 s.*/\1/p'
}
# wait_until DESCRIPTION TEST...: polls the pane until TEST holds (60 s at
# most: Wine's console takes its first key only after about 12 s here).
wait_until() {
  local what=$1 i
  shift
  for i in $(seq 300); do
    if "$@"; then return 0; fi
    [ -f rc ] && fail "kvplay ended while waiting for $what"
    sleep 0.2
  done
  fail "timed out waiting for $what"
}
at_least() { local p; p=$(position); [ -n "$p" ] && awk -v p="$p" -v m="$1" 'BEGIN { exit !(p >= m) }'; }
below() { local p; p=$(position); [ -n "$p" ] && awk -v p="$p" -v m="$1" 'BEGIN { exit !(p < m) }'; }
paused() { bar | grep -q 'paused'; }
running() { ! paused && at_least "$1"; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }

kv_record_start recording.raw
printf -v run '%q ' "$emulator" "$kvplay" ramp.wav --play
tmux -L "$tmux_socket" new-session -d -x 100 -y 5 "$run >play.out; echo \$? >rc"

wait_until "the progress bar" at_least 0.5
for pause in 1 2; do
  tmux -L "$tmux_socket" send-keys Space
  wait_until "pause $pause" paused
  sleep 1
  p=$(position)
  tmux -L "$tmux_socket" send-keys Space
  wait_until "resume $pause" running "$(plus "$p" 0.5)"
  p=$(position)
done
tmux -L "$tmux_socket" send-keys Right
wait_until "the seek forward" at_least "$(plus "$p" 4)"
p=$(position)
wait_until "play after the seek" at_least "$(plus "$p" 1)"
p=$(position)
tmux -L "$tmux_socket" send-keys Left
wait_until "the seek back" below "$(plus "$p" -3)"
p=$(position)
wait_until "play after the seek back" at_least "$(plus "$p" 1)"
tmux -L "$tmux_socket" send-keys q
wait_until "kvplay to stop" test -f rc
kv_record_stop recording.raw
stop_all

tr -d '\r' <play.out >summary.txt # Windows line ends
cat summary.txt
[ "$(cat rc)" = 0 ] || { echo "FAIL: kvplay exited $(cat rc)"; exit 1; }
grep -q '^end of stream: no (stopped)' summary.txt || { echo "FAIL: q did not stop the run"; exit 1; }
mapfile -t targets < <(sed -n 's/^transport: *seek to \([0-9.]*\) s$/\1/p' summary.txt)
mapfile -t pauses < <(sed -n 's/^transport: *pause at \([0-9.]*\) s$/\1/p' summary.txt)
[ ${#pauses[@]} -eq 2 ] || { echo "FAIL: expected two pauses in the summary"; exit 1; }
[ ${#targets[@]} -eq 2 ] || { echo "FAIL: expected two seeks in the summary"; exit 1; }
runs=$("$emulator" "$compare" --ramp-runs recording.raw | tr -d '\r') || { echo "$runs"; exit 1; }
echo "$runs"
# Stretches: "stretch FIRST LAST SILENT_INSIDE".
mapfile -t stretch < <(echo "$runs" | awk '
  $1 == "run" {
    if (n > 0 && $2 > last && $2 <= last + 22050) {
      if ($2 != last + 1) print "skipped " $2 - last - 1 " frames after frame " last > "/dev/stderr"
      last = $3; silent += $4; next
    }
    if (n > 0) print "stretch", first, last, silent
    n++; first = $2; last = $3; silent = 0
  }
  END { if (n > 0) print "stretch", first, last, silent }')
# The pauses: the first two silences of 50 ms or more after the first run;
# "pause HEARD_LAST RESUMED_FIRST".
mapfile -t heard < <(echo "$runs" | awk '
  $1 == "run" { if (n++ > 0 && $4 >= 2205 && k++ < 2) print "pause", last, $2; last = $3 }')
[ ${#heard[@]} -eq 2 ] || { echo "FAIL: the two pauses are not both in the recording"; exit 1; }
# After each resume, for 0.5 s (a jump of more than that is the seek that
# follows): a frame played twice fails, and so does a loss unless it is
# Wine's renderer's (see above): one per resume, shorter than a piece, and
# going on at the start of the next one (the pieces are a sixteenth of a
# second, 2756 frames, from frame 0: no seek precedes the pauses).
mapfile -t broken < <(echo "$runs" | awk '
  $1 == "run" {
    if (n++ > 0 && $4 >= 2205 && k < 2) { k++; resumed = $2; drops = 0 }
    else if (k > 0 && last < resumed + 22050 && $2 > last - 22050 && $2 <= last + 22050) {
      at = sprintf("frame %d, %.1f ms after the resume of pause %d", last, (last - resumed) / 44.1, k)
      if ($2 <= last) print "FAIL: " last - $2 + 1 " frames played twice after " at
      else if ($2 != last + 1 && ($2 - last - 1 >= 2756 || $2 % 2756 != 0 || drops++ > 0))
        print "FAIL: " $2 - last - 1 " frames lost after " at
      else if ($2 != last + 1) print "renderer: " $2 - last - 1 " frames lost after " at
    }
    last = $3
  }')
if [ ${#broken[@]} -gt 0 ]; then
  printf '%s\n' "${broken[@]}"
  printf '%s\n' "${broken[@]}" | grep -q '^FAIL' && exit 1
fi
lead0=
for i in 0 1; do
  read -r _ last resumed <<<"${heard[$i]}"
  [ "$resumed" = $((last + 1)) ] ||
    { echo "FAIL: pause $((i + 1)) was heard to stop after frame $last, the resume went on at frame $resumed"; exit 1; }
  lead=$(awk -v p="${pauses[$i]}" -v f="$last" 'BEGIN { printf "%.3f", p - f / 44100 }')
  echo "pause $((i + 1)): logged at ${pauses[$i]} s, heard to stop at frame $last (the log leads by $lead s)"
  awk -v l="$lead" 'BEGIN { exit !(l >= -0.02 && l <= 0.5) }' ||
    { echo "FAIL: pause $((i + 1)) is logged $lead s from where it was heard"; exit 1; }
  lead0=${lead0:-$lead}
  awk -v a="$lead0" -v b="$lead" 'BEGIN { d = a - b; exit !(d < 0.1 && d > -0.1) }' ||
    { echo "FAIL: the position drifted from what was heard: pause 1 led by $lead0 s, pause $((i + 1)) by $lead s"; exit 1; }
done
[ ${#stretch[@]} -eq 3 ] || { echo "FAIL: expected three stretches of the ramp, got ${#stretch[@]}"; exit 1; }
frame() { awk -v s="$1" 'BEGIN { printf "%d", s * 44100 + 0.5 }'; }
read -r _ first _ silent <<<"${stretch[0]}"
[ "$first" = 0 ] || { echo "FAIL: the recording does not start at frame 0"; exit 1; }
# The pause: at least 50 ms of silence (it lasts until the pane shows it).
[ "$silent" -ge 2205 ] || { echo "FAIL: no silence while paused ($silent frames)"; exit 1; }
for i in 0 1; do
  read -r _ first _ _ <<<"${stretch[$((i + 1))]}"
  [ "$first" = "$(frame "${targets[$i]}")" ] ||
    { echo "FAIL: the seek to ${targets[$i]} s landed on frame $first"; exit 1; }
done
echo "OK: the pause was heard and both seeks landed on their frames"
