#!/usr/bin/env bash
# cmake/wine-run.sh, read through a pipe as CTest reads it, must end when the
# Windows program ends, with its output and exit code, even though a helper
# the program started (as Wine starts explorer.exe or a server) still holds
# the program's output. Wine is replaced by a stub on PATH.
#   bash tests/support/wine_run_test.sh SCRATCH_DIR
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=${1:?usage: wine_run_test.sh SCRATCH_DIR}
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/prefix" || exit 1
touch "$scratch/prefix/.kv-booted"
cat >"$scratch/bin/wine" <<'STUB'
#!/usr/bin/env bash
echo "out: $*"
echo "err: $*" >&2
sleep 8 & # the helper: it inherits stdout and stderr, and outlives us
exit 3
STUB
chmod +x "$scratch/bin/wine"

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
start=$(date +%s)
got=$(PATH=$scratch/bin:$PATH KV_WINEPREFIX=$scratch/prefix KV_WINEARCH=win64 \
  bash "$here/cmake/wine-run.sh" prog.exe --flag 2>&1 | cat; echo "rc=${PIPESTATUS[0]}")
took=$(($(date +%s) - start))
# The helper lives 8 s; the program itself ends at once.
[ "$took" -lt 5 ] || fail "the run ended with the helper ($took s), not with the program"
[[ $got == *"out: prog.exe --flag"* ]] || fail "stdout lost: $got"
[[ $got == *"err: prog.exe --flag"* ]] || fail "stderr lost: $got"
[[ $got == *"rc=3"* ]] || fail "exit code not passed on: $got"
[ "$failed" -ne 0 ] || echo "ok: the run ends with the program, output and exit code passed on"
exit $failed
