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

# Makes sure a server runs for the prefix, with nothing of it holding a
# caller's output open. A server that a Windows program starts by itself
# inherits that program's standard handles, and so do the prefix's services
# (services.exe, winedevice.exe, ...) that the first program on a fresh
# server starts; outliving the program, they keep whoever reads its output
# (CTest, a CI log) waiting for its end. So the server is started on
# /dev/null, and a no-op program then brings the services up the same way.
# |seconds| is how long the server lingers when idle (empty: for ever).
# Fails, doing nothing, when a server is already running.
wine_start_server() {
  wineserver "-p${1:-}" </dev/null >/dev/null 2>&1 || return 1
  "$wine_bin" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
}
