#!/usr/bin/env bash
# A second Wine prefix whose system DPI is not 96, for the tests that must hold at another
# display scale; the default prefix and its wineserver stay at 96 for every other test.
#
#   scaled_prefix.sh start <prefix> <dpi> <width>x<height>
#   scaled_prefix.sh stop <prefix>
#
# start makes the prefix once (as tools/windows/wine-prefix.sh makes the default one), sets its
# LogPixels, which Wine reads when its server starts, and gives it a virtual desktop of the size
# given: a monitor large enough for the scaled window (1200 x 800 logical pixels are 1800 x 1200
# at 144 DPI), which the display of tools/windows/wine-env is not. It then starts the prefix's own
# persistent wineserver and Wine's services with no streams of the caller's, so no test's output
# pipe is held open by them (see tools/windows/wine-env). stop ends that server and everything
# that runs in it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=$1 prefix=$2
export WINEPREFIX=$prefix

if [ "$action" = stop ]; then
  wineserver -k </dev/null >/dev/null 2>&1 || true
  exit 0
fi

dpi=$3 desktop=$4
# shellcheck source=../../tools/windows/wine-prefix.sh
. "$here/../../tools/windows/wine-prefix.sh"
zentik_wine_prefix_ready

# A server left by an interrupted run would keep the old settings.
wineserver -k </dev/null >/dev/null 2>&1 || true
stamp="$WINEPREFIX/.zentik-scale-$dpi-$desktop"
if [ ! -f "$stamp" ]; then
  rm -f "$WINEPREFIX"/.zentik-scale-*
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d Default /f \
    </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /t REG_SZ /d "$desktop" /f \
    </dev/null >/dev/null 2>&1
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  touch "$stamp"
fi
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
