# Shared Wine settings: one prefix per build tree, booted once, quiet.
zorvan_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${ZORVAN_WINEPREFIX:-$zorvan_root/out/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine_bin=${ZORVAN_WINE:-/usr/lib/wine/wine64}
[ -x "$wine_bin" ] || wine_bin=$(command -v wine64 || command -v wine)

# Boots the prefix if it has never been booted. Safe to call from parallel
# test processes: the first one boots, the others wait on the lock.
wine_ensure_prefix() {
  [ -f "$WINEPREFIX/.zorvan-booted" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.zorvan-booted" ]; then
      "$wine_bin" wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.zorvan-booted"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# Makes sure a server runs for the prefix, started with its standard streams
# detached. A server that a Windows program starts by itself inherits that
# program's output pipes and, outliving it, keeps whoever reads them (CTest, a
# CI log) waiting for their end. |seconds| is how long it lingers when idle.
wine_start_server() {
  wineserver "-p${1:-}" </dev/null >/dev/null 2>&1
}
