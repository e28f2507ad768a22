#!/usr/bin/env bash
# The setup program and the update road under Wine, in a Wine prefix of its own. Two releases of
# the program, 0.1.1 and 0.1.2, trust a signer made for the tests; each is in a setup program of
# its own, and the maker's tool (zentik-release, built for Windows) signs the newer one and writes
# its manifest. setup_probe follows every process a step starts, so the script sees each start
# with its command line and each exit with its status, and it presses the dialog a started
# program shows because Wine has no web view runtime.
#
#   a. A quiet install: files, Start-menu shortcut, Uninstall entry. The uninstaller, quiet,
#      removes them and what the program registered, and keeps the user's data unless asked.
#   b. A copy that runs is waited for: the setup program replaces nothing until it has ended.
#   c. A kept update whose package was altered is refused at start; nothing is installed.
#   d. The update road: 0.1.1 installed, 0.1.2 kept (written here as the update loop keeps one:
#      the manifest as sent and the package), the installed program started with --autostart
#      verifies it, hands off and ends; the setup program replaces the files and starts the
#      program again with --autostart.
#   e. The program's arguments pass through the setup program as they came, spaces and all.
#   f. A lock on the program's file that is never released: the setup program gives up (3),
#      changes nothing and starts the installed program again with its arguments.
#   g. A new file that cannot be put in place midway (the loader held by another process): the
#      old files are put back (4), still registered, and the old program is started again.
#   h. A sign-in link of 4,000 characters given at start with a kept update reaches the
#      restarted program byte for byte.
#
#   setup_test.sh <0.1.1 setup> <0.1.2 setup> <setup_probe.exe> <zentik-release.exe>
#                 <releases dir (signer.key, signer.pub)> <work dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
absolute() { realpath -m "$1"; }
older=$(absolute "$1") newer=$(absolute "$2") probe=$(absolute "$3")
release_tool=$(absolute "$4") releases=$(absolute "$5") work=$(absolute "$6")

if [ -z "${ZENTIK_SETUP_TEST_PREFIX:-}" ]; then
  mkdir -p "$work"
  export ZENTIK_SETUP_TEST_PREFIX="$work/prefix"
  # Start-menu shortcuts made in the prefix must not become menu entries of the machine's user.
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  # wine-env prepares the prefix (once) and a wineserver for it, and a display if there is none.
  WINEPREFIX=$ZENTIK_SETUP_TEST_PREFIX exec "$here/../../tools/windows/wine-env" "$here/setup_test.sh" \
    "$older" "$newer" "$probe" "$release_tool" "$releases" "$work"
fi

# A command that fails ends the script (set -e); say which, or the run ends without a word.
trap 'echo "setup_test: line $LINENO failed: $BASH_COMMAND" >&2' ERR

failures=0
check() {  # check <what> <expected> <actual>
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}

# A Windows environment variable's value. Starting a Wine process was seen to fail now and then
# at the start of a loaded run, so an answer without the value is asked for again.
windows_variable() {
  local value attempt
  for attempt in 1 2 3 4 5; do
    value=$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r') || true
    if [ -n "$value" ] && [ "$value" != "%$1%" ]; then
      echo "$value"
      return 0
    fi
  done
  echo "setup_test: no value for %$1% after $attempt tries" >&2
  return 1
}
unix_path() { winepath -u "$1" 2>/dev/null; }
windows_path() { winepath -w "$1" 2>/dev/null; }

# The data of one value (a DWORD in decimal); "" names the key's default value. Nothing when the
# key or the value is missing. The probe answers "missing" for that, so a start of it that failed
# (seen now and then on a loaded machine) is told apart and asked again.
reg_value() {
  local answer attempt
  for attempt in 1 2 3 4 5; do
    answer=$(wine "$probe" value "$1" ${2:+"$2"} 2>/dev/null | tr -d '\r') || true
    case $answer in
      missing) return 0 ;;
      "value "*)
        echo "${answer#value }"
        return 0
        ;;
    esac
  done
  echo "setup_test: no answer for $1 $2 after $attempt tries" >&2
  return 1
}
reg_key_exists() { wine reg query "$1" >/dev/null 2>&1 && echo yes || echo no; }
exists() { [ -e "$1" ] && echo yes || echo no; }

# watch <log> [--hold <file>] <program> <arguments>...: runs it under setup_probe, its standard
# error into <log>.err, and the probe's events into <log>.
watch() {
  local log=$1
  shift
  local hold=()
  if [ "$1" == "--hold" ]; then
    hold=(--hold "$(windows_path "$2")")
    shift 2
  fi
  wine "$probe" watch "${hold[@]}" 240 "$@" >"$log" 2>"$log.err" || true
  echo "--- $(basename "$log"):"
  cat "$log"
  if [ -s "$log.err" ]; then
    echo "--- its error output:"
    cat "$log.err"
  fi
}
# The processes a step started are known by their order, Wine's own programs (from C:\windows,
# such as the desktop process Wine starts on demand) left out: "number <log> <k>" is the probe's
# number of the k-th one.
number() {
  awk -F'\t' -v k="$2" '$2 == "start" && tolower($4) !~ /^c:\\windows\\/ { if (++i == k) { print $3; exit } }' "$1"
}
started_count() { awk -F'\t' '$2 == "start" && tolower($4) !~ /^c:\\windows\\/' "$1" | wc -l; }
# event <log> <kind> <k>: the rest of the line of that event of the k-th process.
event() {
  local n
  n=$(number "$1" "$3")
  awk -F'\t' -v kind="$2" -v n="${n:-none}" '$2 == kind && $3 == n { $1 = $2 = $3 = ""; sub(/^\t+/, ""); print; exit }' OFS='\t' "$1"
}
event_time() {
  local n
  n=$(number "$1" "$3")
  awk -F'\t' -v kind="$2" -v n="${n:-none}" '$2 == kind && $3 == n { print $1; exit }' "$1"
}
installed_version() { wine "$probe" version "$(windows_path "$programs/zentik.exe")" | tr -d '\r' | sed -n 's/^text //p'; }
# Waits, up to four minutes, for a line matching <pattern> in <file>.
wait_for_line() {
  local deadline=$((SECONDS + 240))
  until grep -q "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

local_data=$(unix_path "$(windows_variable LOCALAPPDATA)")
roaming=$(unix_path "$(windows_variable APPDATA)")
temp=$(unix_path "$(windows_variable TEMP)")
programs="$local_data/Programs/Zentik"
install_dir=$(windows_path "$programs")
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Zentik.lnk"
profile="$local_data/com.zentik.desktop"
kept="$profile/update"
window_state="$roaming/com.zentik.desktop/.window-state.json"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentik'
scheme_key='HKCU\Software\Classes\com.zentik.desktop'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
approval_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'
program="$install_dir\\zentik.exe"

# What an earlier run left in the prefix.
rm -rf "$programs" "$profile" "$(dirname "$window_state")" "$shortcut" "$temp"/Zentik-*-updater-* \
  "$work"/logs
for key in "$uninstall_key" "$scheme_key"; do wine reg delete "$key" /f >/dev/null 2>&1 || true; done
for key in "$run_key" "$approval_key"; do wine reg delete "$key" /v Zentik /f >/dev/null 2>&1 || true; done
logs="$work/logs"
mkdir -p "$logs"

echo "== a. a quiet install, and the uninstaller"
watch "$logs/install" "$(windows_path "$older")" /S
check "the setup program ends with status" 0 "$(event "$logs/install" exit 1)"
check "the program is installed" yes "$(exists "$programs/zentik.exe")"
check "its version" 0.1.1 "$(installed_version)"
check "the uninstaller is installed" yes "$(exists "$programs/uninstall.exe")"
check "the Start-menu shortcut" yes "$(exists "$shortcut")"
check "Uninstall entry: name" Zentik "$(reg_value "$uninstall_key" DisplayName)"
check "Uninstall entry: version" 0.1.1 "$(reg_value "$uninstall_key" DisplayVersion)"
check "Uninstall entry: publisher" zentik "$(reg_value "$uninstall_key" Publisher)"
check "Uninstall entry: icon" "$program,0" "$(reg_value "$uninstall_key" DisplayIcon)"
check "Uninstall entry: folder" "$install_dir" "$(reg_value "$uninstall_key" InstallLocation)"
check "Uninstall entry: uninstaller" "\"$install_dir\\uninstall.exe\"" \
  "$(reg_value "$uninstall_key" UninstallString)"
size=$(reg_value "$uninstall_key" EstimatedSize)
check "Uninstall entry: a size in KiB" yes "$([ $((size)) -gt 0 ] && echo yes || echo "no ($size)")"

# The program registers its link scheme at start (and then stops at its window here); the
# start-at-login entry is written as its tray would; and the user has data.
watch "$logs/first-start" "$program"
check "the installed program registered its link scheme" "\"$program\" \"%1\"" \
  "$(reg_value "$scheme_key\\shell\\open\\command" "")"
wine reg add "$run_key" /v Zentik /t REG_SZ /d "$program --autostart" /f >/dev/null
wine reg add "$approval_key" /v Zentik /t REG_BINARY /d 020000000000000000000000 /f >/dev/null
mkdir -p "$profile/EBWebView/Default" "$kept" "$(dirname "$window_state")"
echo cookies >"$profile/EBWebView/Default/Cookies"
echo '{}' >"$window_state"
echo MZ >"$kept/package.bin"

watch "$logs/uninstall" "$install_dir\\uninstall.exe" /S
check "the uninstaller and its copy end with status 0" "0 0" \
  "$(event "$logs/uninstall" exit 1) $(event "$logs/uninstall" exit 2)"
check "the program's folder is removed" no "$(exists "$programs")"
check "the shortcut is removed" no "$(exists "$shortcut")"
check "the Uninstall entry is removed" no "$(reg_key_exists "$uninstall_key")"
check "the link scheme is removed" no "$(reg_key_exists "$scheme_key")"
check "start at login is removed" "" "$(reg_value "$run_key" Zentik)"
check "its approval is removed" "" "$(reg_value "$approval_key" Zentik)"
check "a kept update is removed" no "$(exists "$kept")"
check "the web view's profile stays" yes "$(exists "$profile/EBWebView/Default/Cookies")"
check "the window-state file stays" yes "$(exists "$window_state")"

watch "$logs/reinstall" "$(windows_path "$older")" /S
watch "$logs/uninstall-all" "$install_dir\\uninstall.exe" /S /REMOVEDATA
check "with /REMOVEDATA: the program's folder is removed" no "$(exists "$programs")"
check "with /REMOVEDATA: the profile is removed" no "$(exists "$profile")"
check "with /REMOVEDATA: the window-state file is removed" no "$(exists "$window_state")"

echo "== b. a running copy is waited for"
watch "$logs/install" "$(windows_path "$older")" /S
# The installed program stays up (its dialog unpressed) until the setup program has said that it
# waits; then its dialog is pressed and it ends. Its dialog is up only once it holds its instance
# lock, which is what the setup program looks for: started before that, the setup program would
# rightly find no running copy.
watch "$logs/running" --hold "$logs/let-go" "$program" &
running=$!
wait_for_line "$logs/running" $'\tdialog\t1\t' || check "the program holds its instance lock" yes no
watch "$logs/waiting" "$(windows_path "$newer")" /P &
waiting=$!
if wait_for_line "$logs/waiting" 'Waiting for Zentik to end'; then
  check "the setup program waits for the running copy" yes yes
else
  check "the setup program waits for the running copy" yes no
fi
check "nothing is replaced while it runs" 0.1.1 "$(installed_version)"
touch "$logs/let-go"
wait "$running" "$waiting"
check "the setup program ends with status" 0 "$(event "$logs/waiting" exit 1)"
ended=$(event_time "$logs/running" exit 1)
finished=$(event_time "$logs/waiting" exit 1)
check "it ends after the running copy" yes "$([ "${finished:-0}" -gt "${ended:-0}" ] && echo yes || echo no)"
check "then the files are replaced" 0.1.2 "$(installed_version)"

echo "== the release: zentik-release signs 0.1.2"
watch "$logs/installed-again" "$(windows_path "$older")" /S
mkdir -p "$work/release"
wine "$release_tool" windows --seckey "$(windows_path "$releases/signer.key")" \
  --pubkey "$(windows_path "$releases/signer.pub")" --base-url https://127.0.0.1:9/desktop/ \
  --notes "The road's release" --output-dir "$(windows_path "$work/release")" \
  "$(windows_path "$newer")" | tr -d '\r'
manifest="$work/release/latest.json"
cat "$manifest"
release_json=$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])), separators=(",", ":")), end="")' "$manifest")
check "the manifest names the Windows keys" "windows-x86_64 windows-x86_64-nsis" \
  "$(python3 -c 'import json, sys; print(" ".join(sorted(json.load(open(sys.argv[1]))["platforms"])))' "$manifest")"
check "the signature is pre-hashed and names the version" "ED version:0.1.2" \
  "$(python3 -c 'import base64, sys; t = open(sys.argv[1]).read().splitlines(); print(base64.b64decode(t[1])[:2].decode(), [f for f in t[2].split("\t") if f.startswith("version:")][0])' "$work/release/$(basename "$newer").minisig")"

keep() {  # keep <package file>: the kept update as the update loop writes it
  mkdir -p "$kept"
  cp "$1" "$kept/package.bin"
  printf '%s' "$release_json" >"$kept/release.json"
}

echo "== c. an altered kept update"
cp "$newer" "$work/altered.exe"
printf 'X' | dd of="$work/altered.exe" bs=1 seek=40000 conv=notrunc status=none
keep "$work/altered.exe"
watch "$logs/altered" "$program" --autostart
check "the program reports the kept update" 1 \
  "$(grep -c '^could not install the kept update: The signature verification failed' "$logs/altered.err")"
check "no other process starts" 1 "$(started_count "$logs/altered")"
check "the kept update is removed" no "$(exists "$kept")"
check "no installer is written" "" "$(ls -d "$temp"/Zentik-0.1.2-updater-* 2>/dev/null)"
check "the installed version stays" 0.1.1 "$(installed_version)"
check "the program starts normally (as far as Wine lets it)" 1 "$(event "$logs/altered" exit 1)"

echo "== d. the update road"
rm "$shortcut"
wine reg add "$run_key" /v Zentik /t REG_SZ /d "$program --autostart" /f >/dev/null
keep "$newer"
watch "$logs/road" "$program" --autostart
check "1: the installed program, as started" "$program	$program --autostart" \
  "$(event "$logs/road" start 1)"
check "1: it verifies, hands off and ends with status" 0 "$(event "$logs/road" exit 1)"
check "1: with nothing on its error output" "" "$(cat "$logs/road.err")"
setup=$(event "$logs/road" start 2)
installer=$(printf '%s' "$setup" | cut -f1)
check "2: the setup program, from the kept package" \
  "$(windows_variable TEMP)\\Zentik-0.1.2-updater-XXXXXX\\Zentik-0.1.2-installer.exe" \
  "$(printf '%s' "$installer" | sed -E 's/-updater-[A-Za-z0-9]{6}\\/-updater-XXXXXX\\/')"
check "2: its command line" "\"$installer\" /P /UPDATE /R /ARGS --autostart" \
  "$(printf '%s' "$setup" | cut -f2)"
check "2: the package is the kept one" yes \
  "$(cmp -s "$(unix_path "$installer")" "$newer" && echo yes || echo no)"
check "2: the setup program ends with status" 0 "$(event "$logs/road" exit 2)"
check "3: the program is started again" "$install_dir\\zentik.exe	\"$install_dir\\zentik.exe\" --autostart" \
  "$(event "$logs/road" start 3)"
check "3: after the old copy ended" yes \
  "$([ "$(event_time "$logs/road" start 3)" -ge "$(event_time "$logs/road" exit 1)" ] && echo yes || echo no)"
check "3: it gets as far as its window" yes \
  "$(event "$logs/road" dialog 3 | grep -q 'WebView2 Runtime' && echo yes || echo no)"
check "no other process starts" 3 "$(started_count "$logs/road")"
check "the installed program is now" 0.1.2 "$(installed_version)"
check "the Uninstall entry's version" 0.1.2 "$(reg_value "$uninstall_key" DisplayVersion)"
check "the kept update is gone" no "$(exists "$kept")"
check "the shortcut the user removed stays removed" no "$(exists "$shortcut")"
check "start at login is left as it was" "$program --autostart" "$(reg_value "$run_key" Zentik)"
echo "== e. the program's arguments pass through as they came"
# As the hand-off quotes them: an argument with a space, an empty one and one with a quote.
watch "$logs/arguments" "$(windows_path "$newer")" /S /UPDATE /R /ARGS --autostart "a b" "" 'c"d'
check "the setup program's command line" '/S /UPDATE /R /ARGS --autostart "a b" "" "c\"d"' \
  "$(event "$logs/arguments" start 1 | cut -f2 | sed 's/^[^ ]* //')"
check "the program's, after it" "\"$program\" --autostart \"a b\" \"\" \"c\\\"d\"" \
  "$(event "$logs/arguments" start 2 | cut -f2)"

# What the install is registered as: the Uninstall entry, the link scheme, the shortcut.
registration() {
  echo "version $(reg_value "$uninstall_key" DisplayVersion)," \
    "uninstaller $(reg_value "$uninstall_key" UninstallString)," \
    "scheme $(reg_value "$scheme_key\\shell\\open\\command" "")," \
    "shortcut $(exists "$shortcut")"
}
installed_files() { (cd "$programs" && md5sum -- *); }
# hold <file> <log>: another process holds <file> (setup_probe hold) until let_go <log>.
hold() {
  wine "$probe" hold "$(windows_path "$1")" "$(windows_path "$2.let-go")" >"$2" 2>&1 &
  holder=$!
  wait_for_line "$2" '^held' || check "$(basename "$1") is held" yes no
}
let_go() {
  touch "$1.let-go"
  wait "$holder" || true
}

echo "== f. a lock that is never released"
watch "$logs/installed-older" "$(windows_path "$older")" /S
registered=$(registration)
files=$(installed_files)
hold "$programs/zentik.exe" "$logs/hold-program"
watch "$logs/locked" "$(windows_path "$newer")" /P /UPDATE /R /ARGS --autostart
let_go "$logs/hold-program"
check "f: the setup program gives up with status" 3 "$(event "$logs/locked" exit 1)"
check "f: it starts the installed program again, with its arguments" \
  "$install_dir\\zentik.exe	\"$install_dir\\zentik.exe\" --autostart" "$(event "$logs/locked" start 2)"
check "f: which gets as far as its window" yes \
  "$(event "$logs/locked" dialog 2 | grep -q 'WebView2 Runtime' && echo yes || echo no)"
check "f: the installed files are as they were" "$files" "$(installed_files)"
check "f: and registered as they were" "$registered" "$(registration)"

echo "== g. a file that cannot be put in place midway"
# zentik.exe is swapped in first; the loader, held, cannot move aside.
hold "$programs/WebView2Loader.dll" "$logs/hold-loader"
watch "$logs/midway" "$(windows_path "$newer")" /S /UPDATE /R /ARGS --autostart
let_go "$logs/hold-loader"
check "g: the setup program puts the old files back and ends with status" 4 \
  "$(event "$logs/midway" exit 1)"
check "g: it starts the old program again, with its arguments" \
  "$install_dir\\zentik.exe	\"$install_dir\\zentik.exe\" --autostart" "$(event "$logs/midway" start 2)"
check "g: which gets as far as its window" yes \
  "$(event "$logs/midway" dialog 2 | grep -q 'WebView2 Runtime' && echo yes || echo no)"
check "g: the installed files are as they were, nothing left beside them" "$files" "$(installed_files)"
check "g: and registered as they were" "$registered" "$(registration)"
check "g: the installed version" 0.1.1 "$(installed_version)"

echo "== h. a sign-in link of 4,000 characters, given at start with a kept update"
link=$(python3 -c '
import string
alphabet = string.ascii_letters + string.digits + "-_"
head = "com.zentik.desktop://auth/callback#access_token="
tail = "&refresh_token=r%2Ffr3sh&token_type=bearer&state=s1"
print(head + "".join(alphabet[(7 * i + 3) % 64] for i in range(4000 - len(head) - len(tail))) + tail)')
check "h: the link's length" 4000 "${#link}"
# From 0.1.1, whatever g left.
[ "$(installed_version)" == 0.1.1 ] || watch "$logs/installed-older-again" "$(windows_path "$older")" /S
keep "$newer"
watch "$logs/long-link" "$program" "$link"
# Told by their length and digest: a difference in 4,000 characters is hard to see.
digest() { printf '%s' "$1" | md5sum | { read -r sum _ && echo "${#1} characters, MD5 $sum"; }; }
check "h: the setup program is started with it" "$(digest "/P /UPDATE /R /ARGS $link")" \
  "$(digest "$(event "$logs/long-link" start 2 | cut -f2 | sed 's/^[^ ]* //')")"
check "h: the restarted program's command line, byte for byte" \
  "$(digest "\"$install_dir\\zentik.exe\" $link")" "$(digest "$(event "$logs/long-link" start 3 | cut -f2)")"
check "h: the installed program is now" 0.1.2 "$(installed_version)"

for file in "$older" "$newer"; do echo "size of $(basename "$file"): $(stat -c %s "$file") bytes"; done

exit $((failures > 0))
