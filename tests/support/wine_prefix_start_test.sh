#!/usr/bin/env bash
# kv_wine_start (scripts/wine-prefix.sh) must leave the prefix with the server
# it keeps for the run, however late that server gets going on a loaded
# machine and whatever server already ran. Wine is replaced by stubs on PATH
# that model the server's one rule that matters here: the first start for a
# prefix wins, and a server started by a Wine program (wineboot) rather than
# by `wineserver -p` exits with its last client.
#   bash tests/support/wine_prefix_start_test.sh SCRATCH_DIR
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=${1:?usage: wine_prefix_start_test.sh SCRATCH_DIR}
rm -rf "$scratch"
mkdir -p "$scratch/bin" || exit 1

# The state of the prefix's server: no file (none), "kept" (started by
# wineserver -p) or "ends" (started by a Wine program).
cat >"$scratch/bin/wineserver" <<'EOF'
#!/usr/bin/env bash
state=$KV_STUB_DIR/server
case $* in
  -p)
    # A late start: the process is scheduled after its caller moved on.
    sleep "${KV_STUB_LATE:-0}"
    [ -f "$state" ] && exit 2 # a server already runs for the prefix
    echo kept >"$state"
    ;;
  -k) rm -f "$state" ;;
  -w) ;;
  *) exit 1 ;;
esac
EOF
cat >"$scratch/bin/wineboot" <<'EOF'
#!/usr/bin/env bash
[ -f "$KV_STUB_DIR/server" ] || echo ends >"$KV_STUB_DIR/server"
EOF
chmod +x "$scratch/bin/wineserver" "$scratch/bin/wineboot"

failed=0
check() { # name late-seconds state-before
  local dir=$scratch/$1 got
  mkdir -p "$dir/prefix"
  touch "$dir/prefix/.kv-booted"
  [ -z "$3" ] || echo "$3" >"$dir/server"
  got=$(
    export PATH=$scratch/bin:$PATH KV_STUB_DIR=$dir KV_STUB_LATE=$2
    . "$here/scripts/wine-prefix.sh"
    kv_wine_use win64 "$dir/prefix"
    kv_wine_start || echo "kv_wine_start failed"
    wait # a server start left running in the background
    cat "$dir/server" 2>/dev/null || echo none
  )
  if [ "$got" = kept ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: the prefix's server after kv_wine_start is '$got', not the one kept for the run"
    failed=1
  fi
}

check "server starts at once" 0 ""
check "server starts late" 0.5 ""
check "a server that ends with its last client already runs" 0 ends
check "the kept server already runs" 0 kept
exit $failed
