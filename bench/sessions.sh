#!/usr/bin/env bash
# Real-length sessions through `kvplay --null` in the 32-bit build under Wine:
#   - peak resident memory of 8 tracks x 2 hours of 48 kHz 24-bit stereo,
#     against the same 8 tracks cut to 10 seconds;
#   - the time to start playing each (a run of its first second);
#   - a 4-hour single file (4,147,200,044 bytes) played to the end.
# The WAV files are written for the run (real bytes, not sparse: about 21 GB
# for the defaults) and deleted at the end, also when it fails.
#
# Prints a markdown fragment and writes it to $KV_SESSIONS_MD
# (build/bench/sessions.md). Not a test: it measures and reports, and exits
# non-zero only when a run failed or the memory bound was missed.
#
#   bash bench/sessions.sh
#   KV_SESSION_TRACKS=2 KV_SESSION_HOURS=0.1 KV_LONG_HOURS=0.1 bash bench/sessions.sh   (a quick look)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/wine-prefix.sh

tracks=${KV_SESSION_TRACKS:-8}
hours=${KV_SESSION_HOURS:-2}
long_hours=${KV_LONG_HOURS:-4}
dir=${KV_SESSIONS_DIR:-$root/build/sessions}
md=${KV_SESSIONS_MD:-$root/build/bench/sessions.md}
bin=$root/build/win32/bin

fail() {
  echo "sessions.sh: $*" >&2
  exit 1
}

[ -f build/win32/build.ninja ] || cmake --preset win32 >/dev/null || fail "cannot configure win32"
cmake --build --preset win32 -j4 --target kvplay KvTrksRd >/dev/null || fail "cannot build kvplay and KvTrksRd.dll (win32)"
[ -f "$bin/kvplay.exe" ] || fail "no $bin/kvplay.exe after the build"

mkdir -p "$dir" "$(dirname "$md")"
wine_started=0
cleanup() {
  rm -f "$dir"/session-*.wav "$dir"/long-*.wav
  if [ "$wine_started" = 1 ]; then kv_wine_stop; fi
}
trap cleanup EXIT

# 288,000 bytes a second of 48 kHz 24-bit stereo; 10 GiB left over for
# whoever else uses the disk.
need=$(python3 -c "print(int((${tracks} * (${hours} * 3600 + 10) + ${long_hours} * 3600) * 288000) + 10 * 2**30)")
avail=$(df --output=avail -B1 "$dir" | tail -n 1)
[ "$avail" -gt "$need" ] ||
  fail "$dir: $((need >> 20)) MiB of disk needed (10 GiB of it left free), $((avail >> 20)) MiB free"

# A WAV file of real bytes: one second of a tone (each file its own) written
# again and again, the second's number stored in its first frame so that no
# two seconds are alike.
write_wav() { # path seconds tone_hz
  python3 bench/make_wav.py "$1" "$2" 48000 2 24 --hz "$3" --amplitude 4000000 --mark-seconds
}

short=() long=()
for i in $(seq 1 "$tracks"); do
  write_wav "$dir/session-short-$i.wav" 10 $((200 + 50 * i))
  write_wav "$dir/session-long-$i.wav" "$(python3 -c "print(int(${hours} * 3600))")" $((200 + 50 * i))
  short+=("$(kv_winpath "$dir/session-short-$i.wav")")
  long+=("$(kv_winpath "$dir/session-long-$i.wav")")
done
write_wav "$dir/long-single.wav" "$(python3 -c "print(int(${long_hours} * 3600))")" 440
long_bytes=$(stat -c %s "$dir/long-single.wav")

kv_wine_use win32 "$root/build/win32/wineprefix"
wine_started=1
kv_wine_start || fail "cannot start the win32 Wine prefix"

# One kvplay run: prints "<peak KiB> <wall s> <kvplay's summary...>" on one
# line; the peak is the process's own (its rusage as a waited child).
measure() {
  (cd "$bin" && python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
t = time.monotonic()
p = subprocess.run(["wine", "kvplay.exe", "--quiet", "--null"] + sys.argv[1:],
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
wall = time.monotonic() - t
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
summary = " | ".join(l.strip() for l in p.stdout.splitlines() if l.strip())
print(peak, "%.2f" % wall, p.returncode, summary)
EOF
  )
}

field() { echo "$1" | cut -d' ' -f"$2"; }
delivered() { echo "$1" | sed -n 's/.*delivered: *\([^|]*\) |.*/\1/p'; }
eos() { echo "$1" | sed -n 's/.*end of stream: *\([a-z]*\).*/\1/p'; }

run_short=$(measure --widest "${short[@]}")
run_long=$(measure --widest "${long[@]}")
start_short=$(measure --widest --stop 1 "${short[@]}")
start_long=$(measure --widest --stop 1 "${long[@]}")
run_single=$(measure "$(kv_winpath "$dir/long-single.wav")")

mib() { python3 -c "print('%.1f' % ($1 / 1024))"; }
peak_short=$(field "$run_short" 1)
peak_long=$(field "$run_long" 1)
growth=$(python3 -c "print('%.1f' % (($peak_long - $peak_short) / 1024))")
within=$(python3 -c "print('within' if $peak_long - $peak_short <= 64 * 1024 else 'NOT within')")
start_gap=$(python3 -c "print('%.2f' % ($(field "$start_long" 2) - $(field "$start_short" 2)))")

{
  echo "### Real-length sessions (bench/sessions.sh)"
  echo
  echo "\`kvplay --null\` in the 32-bit build under Wine, 48 kHz 24-bit stereo WAV files"
  echo "streamed from disk; tracks mixed (\`--widest\`). Peak resident memory is the"
  echo "kvplay process's own; wall time includes Wine's process start and exit."
  echo
  echo "| session | peak resident memory | wall time | exit | delivered | end of stream |"
  echo "|---|---|---|---|---|---|"
  for row in "${tracks} tracks x 10 s|$run_short" "${tracks} tracks x ${hours} h|$run_long" \
             "1 track x ${long_hours} h (${long_bytes}-byte file)|$run_single"; do
    label=${row%%|*}
    r=${row#*|}
    echo "| $label | $(mib "$(field "$r" 1)") MiB | $(field "$r" 2) s | $(field "$r" 3) |" \
         "$(delivered "$r") | $(eos "$r") |"
  done
  echo
  echo "- Memory: ${tracks} x ${hours} h peaks ${growth} MiB above ${tracks} x 10 s" \
       "(the bound is 64 MiB: ${within})."
  echo "- Start of play (a run of the first second, \`--stop 1\`): ${tracks} x ${hours} h" \
       "$(field "$start_long" 2) s, ${tracks} x 10 s $(field "$start_short" 2) s;" \
       "the longer session costs ${start_gap} s more to open and start."
} | tee "$md"

# The figures stand either way; a run that failed, or memory over the bound,
# makes the script fail too.
for r in "$run_short" "$run_long" "$start_short" "$start_long" "$run_single"; do
  [ "$(field "$r" 3)" = 0 ] || fail "a kvplay run failed: $r"
done
[ "$within" = within ] || fail "peak memory grew by $growth MiB, more than 64 MiB"
