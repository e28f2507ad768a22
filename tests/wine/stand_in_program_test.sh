#!/usr/bin/env bash
# The whole Windows program on the stand-in web view runtime (a test build of zentik.exe whose web
# view factory makes the stand-in, tests/wine/webview2_stand_in), under Wine in a prefix of its
# own. The stand-in writes what the binding does (navigations, visibility, scripts, filters) to a
# log, and a probe acts as the user on the tray icon. The program's APP_URL and update manifest
# are on a loopback port nothing listens on (the update client refuses the manifest's plain-http
# address before it would connect).
#
# Started with the start-at-login argument, the window stays hidden; setup still runs to its end:
# the first page loads, the link scheme is registered, the tray icon is added and the update loop
# makes its first check. A second copy started with a sign-in link hands it over; the first
# copy's window loads the callback on APP_URL with the fragment as it was and is shown. Quit in
# the tray's menu writes the window-state file and ends the program with status 0. The program's
# error lines also land, stamped, in its log under the local data folder.
#
#   stand_in_program_test.sh <zentik.exe> <tray_probe.exe> <work dir> <APP_URL>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$1 probe=$2 work=$3 app_url=$4

if [ -z "${ZENTIK_STAND_IN_TEST_PREFIX:-}" ]; then
  mkdir -p "$work"
  export ZENTIK_STAND_IN_TEST_PREFIX="$work/prefix"
  WINEPREFIX=$ZENTIK_STAND_IN_TEST_PREFIX exec "$here/../../tools/windows/wine-env" "$0" "$@"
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

# Waits up to a minute for a line matching the extended regular expression in the file.
wait_for_line() {  # wait_for_line <what> <file> <regex>
  local deadline=$((SECONDS + 60))
  until grep -qE -- "$3" "$2" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      check "$1" "a line like [$3]" "none"
      return 1
    fi
    sleep 0.1
  done
  echo "ok: $1"
}

regex_quote() { printf '%s' "$1" | sed 's/[][\.^$*+?(){}|/]/\\&/g'; }

reg_value() {
  local key=$1 name=$2 selector=(/v "$2")
  [ -z "$name" ] && selector=(/ve)
  wine reg query "$key" "${selector[@]}" 2>/dev/null | tr -d '\r' |
    awk -F'    ' '$3 == "REG_SZ" { print $4 }'
}

first=
finish() {
  # A failed step must not leave the program waiting for a quit that never comes.
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then kill "$first" 2>/dev/null || true; fi
}
trap finish EXIT

scheme='HKCU\Software\Classes\com.zentik.desktop'
wine reg delete "$scheme" /f >/dev/null 2>&1 || true
# %APPDATA%\com.zentik.desktop\.window-state.json, under the prefix's user folder.
state_files() { find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/com.zentik.desktop/.window-state.json'; }
state_files | while read -r file; do rm -f "$file"; done
# %LOCALAPPDATA%\com.zentik.desktop\logs\zentik.log: where the error lines go on Windows, whose
# GUI programs' standard error reaches nobody.
log_files() { find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/com.zentik.desktop/logs/zentik.log'; }
log_files | while read -r file; do rm -f "$file"; done
log="$work/stand-in.log"
rm -f "$log"
: >"$log"
ZENTIK_STAND_IN_LOG=$(winepath -w "$log")
export ZENTIK_STAND_IN_LOG
program=$(winepath -w "$exe")
url=$(regex_quote "$app_url")

wine "$exe" --autostart >"$work/first.out" 2>"$work/first.err" &
first=$!

wait_for_line "the program's web view is the stand-in" "$log" '^stand-in runtime$'
wait_for_line "the profile is in the local application data" "$log" \
  '^environment .*\\AppData\\Local\\com\.zentik\.desktop$'
wait_for_line "the first page is APP_URL" "$log" "^navigate $url/?\$"
check "the scheme's requests are filtered" 1 "$(grep -c '^filter http://ipc\.localhost/\*$' "$log")"
# Every document-start script is in place before the first page loads.
check "the scripts go in before the first page" yes \
  "$(awk '/^script /{last=NR} /^navigate /{if (!nav) nav=NR} END{print (last && nav > last) ? "yes" : "no"}' "$log")"
check "started at login, the window stays hidden" "visible 0" "$(grep '^visible' "$log" | tail -1)"

tray=0
wine "$probe" present 60 || tray=$?
check "the tray icon is added" 0 "$tray"
check "scheme name" "URL:com.zentik.desktop protocol" "$(reg_value "$scheme" "")"
check "open command" "\"$program\" \"%1\"" "$(reg_value "$scheme\\shell\\open\\command" "")"
# The loop's first check comes after its wait, and the update client refuses the loopback
# manifest's plain-http address: a line only a check that ran writes (a bad updater
# configuration would say so at once, in other words).
wait_for_line "the update loop makes its first check" "$work/first.err" \
  '^update check failed: The configured updater endpoint must use a secure protocol'
program_log=$(log_files | head -1)
check "the same line is in the log under the local data folder, stamped" 1 \
  "$(grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z update check failed: The configured updater endpoint must use a secure protocol' \
    "${program_log:-/dev/null}")"

second_status=0
wine "$exe" 'com.zentik.desktop://auth/callback#a=1&b=%20x' \
  >"$work/second.out" 2>"$work/second.err" || second_status=$?
check "the second copy hands the link over and ends with status" 0 "$second_status"
wait_for_line "the window loads the callback with its fragment unchanged" "$log" \
  "^navigate $url/auth/callback#a=1&b=%20x\$"
wait_for_line "the window is shown" "$log" '^visible 1$'

quit=0
wine "$probe" quit 60 || quit=$?
check "Quit is chosen in the tray's menu" 0 "$quit"
first_status=0
wait "$first" || first_status=$?
first=
echo "the program's log:"
cat "$log"
echo "its error output:"
cat "$work/first.err"
check "the program ends with status" 0 "$first_status"
state_file=$(state_files | head -1)
check "the window-state file is written" yes "$([ -n "$state_file" ] && [ -s "$state_file" ] && echo yes || echo no)"
if [ -n "$state_file" ]; then cat "$state_file"; echo; fi
check "its setup did not fail" 0 "$(grep -c '^Failed to setup app' "$work/first.err")"
check "the view is closed with the window" 1 "$(grep -c '^close$' "$log")"

exit $((failures > 0))
