# Sourced by tools/windows/wine-env and tests/wine/run: the private Wine prefix the Windows
# tests run in, made once and then reused.
#
# Nothing here may wait for a person: a crash must end the process (no crash dialog, which
# would hang CI) and windows stay unmanaged so no window manager is needed.

: "${WINEPREFIX:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/wine-prefix}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No Mono or Gecko install prompts while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

zentik_wine_prefix_ready() {
  local stamp="$WINEPREFIX/.zentik-ready"
  [ -f "$stamp" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Parallel test runs may all find the prefix missing; one makes it, the others wait.
  (
    flock 9
    [ -f "$stamp" ] && exit 0
    wineboot --init >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -w
    touch "$stamp"
  ) 9>"$WINEPREFIX.lock"
}
