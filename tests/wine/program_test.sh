#!/usr/bin/env bash
# The whole program under Wine, in a Wine prefix of its own so that its registry entries and its
# instance lock never meet the other tests'. The program loads the web view SDK's real loader
# (WebView2Loader.dll beside it); Wine has no WebView2 runtime, so the loader reports none and a
# start goes as far as it can without one: it registers the link scheme, then tells the user the
# runtime is missing, and once that dialog is closed ends with status 1 and "Failed to setup
# app: ". A second start while the first is up hands its launch over and ends with status 0.
# Without its loader the program cannot start at all, and says which file it misses.
# The program is a GUI-subsystem program; Wine still hands a program started from a Unix shell
# that shell's streams as its standard handles, so its error line arrives in a redirected file
# (on Windows itself, likewise, only through handles its starter gives it).
#
#   program_test.sh <zentik.exe> <dialog_probe.exe> <work dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$1 probe=$2 work=$3

if [ -z "${ZENTIK_PROGRAM_TEST_PREFIX:-}" ]; then
  mkdir -p "$work"
  export ZENTIK_PROGRAM_TEST_PREFIX="$work/prefix"
  # wine-env prepares the prefix (once) and a wineserver for it, and a display if there is none.
  WINEPREFIX=$ZENTIK_PROGRAM_TEST_PREFIX exec "$here/../../tools/windows/wine-env" "$0" "$@"
fi

failures=0
check() {  # check <what> <expected> <actual>
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}

# The data of one REG_SZ value as reg.exe shows it; "" names the key's default value.
reg_value() {
  local key=$1 name=$2 selector=(/v "$2")
  [ -z "$name" ] && selector=(/ve)
  wine reg query "$key" "${selector[@]}" 2>/dev/null | tr -d '\r' |
    awk -F'    ' '$3 == "REG_SZ" { print $4 }'
}

scheme='HKCU\Software\Classes\com.zentik.desktop'
wine reg delete "$scheme" /f >/dev/null 2>&1 || true
program=$(winepath -w "$exe")

wine "$exe" >"$work/first.out" 2>"$work/first.err" &
first=$!

# The dialog is up once the start has got as far as the window.
wine "$probe" 120 >"$work/dialog.txt" || check "a dialog appears" "yes" "no"
cat "$work/dialog.txt"
grep -q '^text: .*The WebView2 Runtime could not be found' "$work/dialog.txt" ||
  check "the dialog says the runtime is missing" "yes" "no"

check "scheme name" "URL:com.zentik.desktop protocol" "$(reg_value "$scheme" "")"
check "URL Protocol" "" "$(reg_value "$scheme" "URL Protocol")"
check "default icon" "$program,0" "$(reg_value "$scheme\\DefaultIcon" "")"
check "open command" "\"$program\" \"%1\"" "$(reg_value "$scheme\\shell\\open\\command" "")"

second_status=0
wine "$exe" >"$work/second.out" 2>"$work/second.err" || second_status=$?
check "a second start hands over and ends with status" 0 "$second_status"

wine "$probe" 10 --press-ok >/dev/null
first_status=0
wait "$first" || first_status=$?
echo "first start's error output:"
cat "$work/first.err"
check "the first start ends with status" 1 "$first_status"
check "its error output says setup failed" 1 "$(grep -c '^Failed to setup app: ' "$work/first.err")"
# The window icon comes from the program's own resources.
check "the default window icon loads" 0 "$(grep -c 'default window icon' "$work/first.err")"

# The loader is part of the program: a copy without it ends at once, with no dialog.
check "the loader ships beside the program" yes "$([ -f "$(dirname "$exe")/WebView2Loader.dll" ] && echo yes)"
bare="$work/without-loader"
rm -rf "$bare" && mkdir -p "$bare" && cp "$exe" "$bare/zentik.exe"
bare_status=0
wine "$bare/zentik.exe" >"$work/bare.out" 2>"$work/bare.err" || bare_status=$?
echo "a start without the loader:"
cat "$work/bare.err"
check "a start without the loader ends with status" 1 "$bare_status"
check "it names the missing loader" 1 \
  "$(grep -c '^Failed to setup app: cannot load .*WebView2Loader.dll: ' "$work/bare.err")"

exit $((failures > 0))
