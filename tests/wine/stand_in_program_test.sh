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
# copy's window loads the callback on APP_URL with the fragment as it was and is shown. Then the
# engine fails (through a commands file the stand-in reads): its browser process exits, and a new
# environment and view come at the page the window showed; the page's renderer exits and is
# reloaded; the browser process exits while no view can be made, and after a few tries the
# program says so and waits, until Open in the tray's menu brings the page back. Quit in the
# tray's menu writes the window-state file and ends the program with status 0. A second run
# sees the page hang (reloaded) and other processes fail (one line each). A third starts while the
# app cannot be reached and the app appears by itself. Last, a start in which
# no view can ever be made ends with "Failed to setup app: ", after one more try. The program's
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
scripts="$work/scripts"
rm -rf "$scripts"
mkdir -p "$scripts"
ZENTIK_STAND_IN_SCRIPTS=$(winepath -w "$scripts")
export ZENTIK_STAND_IN_SCRIPTS
commands="$work/commands"
: >"$commands"
ZENTIK_STAND_IN_COMMANDS=$(winepath -w "$commands")
export ZENTIK_STAND_IN_COMMANDS
# Waits up to a minute until the file has more than <count> lines matching the regex.
wait_for_count() {  # wait_for_count <what> <file> <regex> <count>
  local deadline=$((SECONDS + 60))
  until [ "$(grep -cE -- "$3" "$2" 2>/dev/null)" -gt "$4" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      check "$1" "more than $4 lines like [$3]" "$(grep -cE -- "$3" "$2")"
      return 1
    fi
    sleep 0.1
  done
  echo "ok: $1"
}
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
# The engine keeps no order among the scripts: in V8, run in the reverse of theirs, the top
# document gets the whole bridge over the message channel, and a sub-frame the channel alone.
registered=$(grep -c '^script ' "$log")
check "the window registers two document-start scripts" 2 "$registered"
in_v8=0
node "$here/webview2_stand_in/document_scripts.js" "$scripts"/script-00[12].js || in_v8=$?
check "the scripts work in any order on the top document and in frames" 0 "$in_v8"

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

callback="^navigate $url/auth/callback#a=1&b=%20x\$"
environments=$(grep -c '^environment ' "$log")
echo "process 0" >>"$commands"  # the browser process exits
wait_for_count "the browser process gone, a new environment starts" "$log" '^environment ' "$environments"
wait_for_count "and the new view shows the page the window showed" "$log" "$callback" 1
check "the scripts go in again before that page" yes \
  "$(awk '/^script /{last=NR} /^navigate /{nav=NR} END{print (last && nav > last) ? "yes" : "no"}' "$log")"
check "the scheme's requests are filtered again" 2 "$(grep -c '^filter http://ipc\.localhost/\*$' "$log")"
echo "process 1" >>"$commands"  # the page's renderer exits
wait_for_line "the page whose renderer went is reloaded" "$log" '^reload$'

controllers=$(grep -c '^filter ' "$log")
echo "fail controllers=1:-1" >>"$commands"
echo "process 0" >>"$commands"
wait_for_line "failing again and again, the program says it waits for the window" "$work/first.err" \
  'failed too often to try again before the window is shown'
check "no view came meanwhile" "$controllers" "$(grep -c '^filter ' "$log")"
echo "fail controllers=0:0" >>"$commands"
open=0
wine "$probe" open 60 || open=$?
check "Open is chosen in the tray's menu" 0 "$open"
wait_for_count "Open in the tray brings the page back" "$log" "$callback" 2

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
check "each failure of the engine is one line" 4 "$(grep -c '^the web view failed: ' "$work/first.err")"

# Another run for the failures the program mends without a new view: the page hung is reloaded;
# a frame's renderer, the GPU process and a utility process gone are one line each, the page
# left as it is.
: >"$log"
: >"$commands"
wine "$exe" --autostart >"$work/second-run.out" 2>"$work/second-run.err" &
first=$!
wait_for_line "the second run's first page is APP_URL" "$log" "^navigate $url/?\$"
for kind in 2 3 6 4; do echo "process $kind" >>"$commands"; done
wait_for_line "the page that hangs is reloaded" "$log" '^reload$'
wait_for_count "the other three are told" "$work/second-run.err" '^the web view failed: ' 3
check "the page that hung is reloaded once" 1 "$(grep -c '^reload$' "$log")"
check "and nothing else is made again" 1 "$(grep -c '^environment ' "$log")"
check "one line for the hang, saying so" 1 \
  "$(grep -c '^the web view failed: the page stopped responding; loading the page again' "$work/second-run.err")"
quit=0
wine "$probe" quit 60 || quit=$?
check "Quit is chosen in the second run's tray" 0 "$quit"
second_run=0
wait "$first" || second_run=$?
first=
check "the second run ends with status" 0 "$second_run"

# Started while the app cannot be reached (its first two loads fail as a server nobody answers):
# the window shows its own page, one line says so without the address, and the app appears by
# itself on the backoff's second try, about three seconds later.
: >"$log"
: >"$commands"
ZENTIK_STAND_IN_FAIL=navigations=1:2 wine "$exe" --autostart >"$work/offline.out" 2>"$work/offline.err" &
first=$!
wait_for_line "offline at the start, the first load fails" "$log" "^load failed $url/? 12\$"
wait_for_line "the window shows its own page" "$log" '^load string$'
wait_for_line "the app appears by itself" "$log" "^load loaded $url/?\$"
check "tried three times" 3 "$(grep -cE "^navigate $url/?\$" "$log")"
check "its own page twice" 2 "$(grep -c '^load string$' "$log")"
check "one line for the outage, without the address" 1 \
  "$(grep -cE $'^could not reach the page, trying again: cannot connect to the server\r?$' "$work/offline.err")"
quit=0
wine "$probe" quit 60 || quit=$?
check "Quit is chosen in the offline run's tray" 0 "$quit"
offline_run=0
wait "$first" || offline_run=$?
first=
check "the offline run ends with status" 0 "$offline_run"

# A start in which no view can be made: one more try with a fresh environment, then the start
# fails as a failed window build does.
: >"$log"
doomed=0
ZENTIK_STAND_IN_FAIL=controllers=1:-1 wine "$exe" >"$work/doomed.out" 2>"$work/doomed.err" || doomed=$?
check "a start without a view ends with status" 1 "$doomed"
check "after two environments" 2 "$(grep -c '^environment ' "$log")"
check "saying the setup failed" 1 "$(grep -c '^Failed to setup app: cannot create the web view: ' "$work/doomed.err")"

exit $((failures > 0))
