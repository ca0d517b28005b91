#!/usr/bin/env bash
# kvplay in a terminal, as a user has it: a long --out run in a private tmux
# server with stderr on a pane 40 columns wide.
#  - The progress bar fits the pane: one line, however long the run (not a
#    new line per redraw). (kvplay asks the console's width at every redraw;
#    Wine 8's console keeps the width it started with when the terminal is
#    resized, so a resize is shown on Windows only.)
#  - Ctrl-C (the key, sent to the pane) stops the run: exit 130, "interrupted
#    after" on the pane, and --out is a complete WAV of what was delivered
#    (its RIFF and data sizes match the file, kvplay plays it back whole).
# Both pipelines: the filter's graph and the media source's reader.
#   terminal_interrupt_test.sh EMULATOR KVPLAY_EXE AUDIO_COMPARE_EXE WORKDIR
set -u
emulator=$1 kvplay=$2 compare=$3 work=$4

if ! command -v tmux >/dev/null; then
  echo "SKIPPED: tmux is not installed"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
tmux_socket=kvplay-interrupt-$$
trap 'tmux -L "$tmux_socket" kill-server 2>/dev/null' EXIT
failures=()
fail() { echo "FAIL: $*"; failures+=("$*"); }
pane() { tmux -L "$tmux_socket" capture-pane -p 2>/dev/null; }
# Lines of the pane showing a part of the bar.
bar_lines() { pane | tr '\r' '\n' | grep -c -e '3601\.00 s' -e '^\[[#.]*\]' -e '^ *[0-9.]* / '; }
bar() { pane | tr '\r' '\n' | grep '3601\.00 s' | tail -n 1; }
wait_until() { # DESCRIPTION TEST...: polls for 60 s at most
  local what=$1 i
  shift
  for i in $(seq 300); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  fail "timed out waiting for $what"
  echo "--- pane:"; pane | grep -v '^$' | tail -n 5
  exit 1
}
"$emulator" "$compare" --make-ramp ramp.wav 1 || { echo "FAIL: no ramp"; exit 1; }

one_run() { # PIPELINE
  local pipeline=$1
  # An hour stacked from two one-second ramps, in 1 ms buffers: minutes of
  # work under Wine, so the run is still going when the keys come.
  printf -v run '%q ' "$emulator" "$kvplay" ramp.wav ramp.wav --offset 2:3600 --buffer-ms 1 \
    --out big.wav --pipeline "$pipeline"
  rm -f rc out.txt big.wav
  tmux -L "$tmux_socket" new-session -d -x 40 -y 40 "$run >out.txt; echo \$? >rc; sleep 600"
  has_bar() { [ -n "$(bar)" ]; }
  wait_until "$pipeline: the progress bar" has_bar
  sleep 2
  [ "$(bar_lines)" -eq 1 ] || fail "$pipeline: the bar takes $(bar_lines) lines of a 40-column pane"
  [ "$(bar | wc -L)" -le 39 ] || fail "$pipeline: the bar is wider than the pane: '$(bar)'"
  tmux -L "$tmux_socket" send-keys C-c
  wait_until "$pipeline: kvplay to end" test -f rc
  tr -d '\r' <out.txt >summary.txt
  cat summary.txt
  [ "$(cat rc)" = 130 ] || fail "$pipeline: Ctrl-C: kvplay exited $(cat rc), not 130"
  pane | tr -d '\r' | grep -q 'kvplay: interrupted after' || fail "$pipeline: Ctrl-C: no 'interrupted after' line"
  size=$(stat -c %s big.wav 2>/dev/null || echo 0)
  le32() { od -A n -t u4 -j "$1" -N 4 big.wav | tr -d ' '; }
  [ "$size" -gt 80 ] || fail "$pipeline: Ctrl-C: big.wav holds $size bytes"
  if [ "$size" -gt 80 ]; then
    # RIFF, JUNK (28 bytes), fmt, then data.
    fmt=$(le32 52)
    at=$((56 + fmt + fmt % 2))
    riff=$(le32 4) data=$(le32 $((at + 4)))
    echo "big.wav: $size bytes, RIFF size $riff, data size $data"
    [ "$riff" = $((size - 8)) ] || fail "$pipeline: Ctrl-C: RIFF size $riff in a file of $size bytes"
    [ "$data" -gt 0 ] && [ $((at + 8 + data + data % 2)) = "$size" ] ||
      fail "$pipeline: Ctrl-C: data size $data in a file of $size bytes"
    back=$("$emulator" "$kvplay" --quiet --null big.wav | tr -d '\r' |
           sed -n 's/^delivered: *[0-9]* pieces, \([0-9]*\) bytes.*/\1/p')
    [ "$back" = "$data" ] || fail "$pipeline: Ctrl-C: kvplay reads back ${back:-nothing} of $data bytes"
  fi
  tmux -L "$tmux_socket" kill-server 2>/dev/null
}
for pipeline in dshow mf; do
  one_run "$pipeline"
done
[ ${#failures[@]} -eq 0 ] || exit 1
echo "OK: the bar fits the pane, and Ctrl-C left a complete file"
