# Sourced, never run: the one way this project sets up a private Wine prefix,
# for scripts/test.sh, demo.sh, reliability.sh, bench/run and
# cmake/wine-run.sh.
#
#   kv_wine_use ARCH PREFIX   export the environment for PREFIX, a win32 or
#                             win64 prefix (WINEARCH only matters when the
#                             prefix is created; a 64-bit prefix runs 32-bit
#                             programs too)
#   kv_wine_boot              create the prefix on first use; non-zero, with
#                             a message, when wineboot fails
#   kv_wine_start             start the prefix's server and keep it for the
#                             run (replacing one already running), boot the
#                             prefix, start its services
#   kv_wine_stop              stop the prefix's server
#   kv_winpath PATH           PATH as the prefix's programs name it (Z:\...)
#
# The server is started before CTest (or any other caller that reads a
# program's output) so that Wine's background services do not inherit the
# caller's pipes, and so that the first start of a new prefix, which takes
# seconds, does not count against a test's discovery or timeout.

kv_wine_use() { # ARCH PREFIX
  case $1 in
    win32 | win64) ;;
    *)
      echo "kv_wine_use: unknown Wine architecture '$1' (win32 or win64)" >&2
      return 1
      ;;
  esac
  export WINEARCH=$1 WINEPREFIX=$2
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
}

kv_wine_boot() {
  mkdir -p "$WINEPREFIX" || return 1
  # The marker, not system.reg, tells a booted prefix: the server writes the
  # registry files only when it saves them.
  [ -f "$WINEPREFIX/.kv-booted" ] && return 0
  if ! wineboot -i </dev/null >/dev/null 2>&1; then
    echo "wineboot -i failed for the $WINEARCH prefix $WINEPREFIX" >&2
    return 1
  fi
  touch "$WINEPREFIX/.kv-booted"
}

kv_wine_start() {
  mkdir -p "$WINEPREFIX" || return 1
  # wineserver returns once its socket listens (the server goes on in the
  # background by itself), so no Wine program below can start first. One that
  # did would start a server of its own, which exits with its last client: the
  # next one (a test under CTest) then starts a new server and services that
  # hold its output pipes, and CTest waits on them until the timeout.
  local rc
  wineserver -p </dev/null >/dev/null 2>&1
  rc=$?
  if [ "$rc" -eq 2 ]; then
    # A server already runs for the prefix, perhaps one that exits with its
    # last client: replace it with one kept for the run.
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    rc=$?
  fi
  if [ "$rc" -ne 0 ]; then
    echo "kv_wine_start: wineserver -p failed (exit $rc) for the prefix $WINEPREFIX" >&2
    return 1
  fi
  kv_wine_boot || return 1
  # A plain boot on the running server starts the prefix's services (rpcss
  # among them); without it every COM process stalls for seconds.
  wineboot </dev/null >/dev/null 2>&1 || true
}

kv_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  fi
}

# A path of this machine as a Windows program in the prefix names it: on
# Wine's drive Z:, which maps the whole file system, with backslashes.
kv_winpath() { # PATH
  echo "Z:${1//\//\\}"
}
