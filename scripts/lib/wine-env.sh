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
