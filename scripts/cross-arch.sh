#!/usr/bin/env bash
# The checks that need both Windows builds, run by scripts/test.sh once both
# exist, in one 64-bit Wine prefix of their own (a 64-bit prefix runs the
# 32-bit programs too, as 64-bit Windows does):
#   - the same numbers: the x86 and the x64 kvplay write byte-identical audio,
#     pieces and time stamps (summary and timeline) for the demo session and
#     for an 8 kHz mono 8-bit file played with 1 ms buffers;
#   - side by side registration: each architecture's regsvr32 registers its
#     own KvTrksRdReg.dll, and a host of each architecture finds its own
#     through CoCreateInstance and the filter mapper, and nothing once its
#     own is unregistered.
# Prints "--- ok: CHECK" or "--- fail: CHECK" for each check; exits non-zero
# if any failed.
#   bash scripts/cross-arch.sh [WIN32_BUILD WIN64_BUILD]   (build/win32 build/win64)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
. scripts/wine-prefix.sh

b32=$(cd "${1:-build/win32}" && pwd) || exit 1
b64=$(cd "${2:-build/win64}" && pwd) || exit 1
work=$root/build/cross-arch
mkdir -p "$work"
status=0

result() { # ok|fail CHECK [DETAIL]
  if [ "$1" = ok ]; then
    echo "--- ok: $2"
  else
    echo "--- fail: $2${3:+: $3}"
    status=1
  fi
}
kv_wine_use win64 "$work/wineprefix"
trap kv_wine_stop EXIT
kv_wine_start || { result fail "64-bit Wine prefix"; exit 1; }

# --- the same numbers
# An 8 kHz mono 8-bit ramp of 2.5 s: short runs of 1 ms are where rounding
# in a buffer size or a time stamp shows first.
python3 bench/make_wav.py "$work/pcm8_mono_8k.wav" 2.5 8000 1 8 --ramp ||
  { result fail "8 kHz test file"; exit 1; }

play() { # BUILD NAME [kvplay args...]: the run's audio, summary and timeline
  local build=$1 name=$2
  shift 2
  (cd "$work" && wine "$build/bin/kvplay.exe" --quiet --out "$name.wav" --timeline "$name.svg" "$@" \
     >"$name.txt" 2>&1) || return 1
  # Wall time and file names differ by nature.
  grep -vE '^(wall time|written|timeline):' "$work/$name.txt" >"$work/$name.summary"
}

same_numbers() { # TAG CHECK [kvplay args...]
  local tag=$1 check=$2
  shift 2
  if ! play "$b32" "x86-$tag" "$@" || ! play "$b64" "x64-$tag" "$@"; then
    result fail "$check" "kvplay failed (see $work/*-$tag.txt)"
    return
  fi
  local differs=""
  for part in wav svg summary; do
    cmp -s "$work/x86-$tag.$part" "$work/x64-$tag.$part" || differs+=" $part"
  done
  if [ -z "$differs" ]; then
    result ok "$check: x86 and x64 identical ($(sed -n 's/^delivered: *//p' "$work/x64-$tag.summary"))"
  else
    result fail "$check" "x86 and x64 differ in:$differs (build/cross-arch/x86-$tag.* and x64-$tag.*)"
  fi
}

same_numbers demo "demo session"
same_numbers pcm8k "8 kHz mono 8-bit, 1 ms buffers" --buffer-ms 1 "$(kv_winpath "$work/pcm8_mono_8k.wav")"

# --- side by side registration
dll32=$(kv_winpath "$b32/bin/KvTrksRdReg.dll")
dll64=$(kv_winpath "$b64/bin/KvTrksRdReg.dll")
regsvr() { # 32|64 [/u] DLL
  local bits=$1
  shift
  if [ "$bits" = 32 ]; then
    wine 'C:\windows\syswow64\regsvr32.exe' /s "$@" >/dev/null 2>&1
  else
    wine 'C:\windows\system32\regsvr32.exe' /s "$@" >/dev/null 2>&1
  fi
}
probe() { # STEP EXPECTED32 EXPECTED64 (a DLL's Windows path or -)
  local step=$1 out32 out64
  out32=$(wine "$b32/bin/sdk_registration_probe.exe" "$2" 2>&1)
  local rc32=$?
  out64=$(wine "$b64/bin/sdk_registration_probe.exe" "$3" 2>&1)
  local rc64=$?
  if [ $rc32 -eq 0 ] && [ $rc64 -eq 0 ]; then
    result ok "side by side, $step"
  else
    result fail "side by side, $step" "$(printf '\n  %s' "$out32" "$out64")"
  fi
}

regsvr 32 /u "$dll32"
regsvr 64 /u "$dll64"
if regsvr 64 "$dll64"; then
  probe "x64 registered" - "$dll64"
  if regsvr 32 "$dll32"; then
    probe "both registered" "$dll32" "$dll64"
    regsvr 64 /u "$dll64" || result fail "side by side, x64 unregisters"
    probe "x64 unregistered" "$dll32" -
    regsvr 32 /u "$dll32" || result fail "side by side, x86 unregisters"
    probe "both unregistered" - -
  else
    result fail "side by side, the 32-bit regsvr32 registers the x86 DLL"
  fi
else
  result fail "side by side, the 64-bit regsvr32 registers the x64 DLL"
fi

exit $status
