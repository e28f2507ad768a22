#!/usr/bin/env bash
# Authenticode signatures on a release, in a Wine prefix of its own. The test makes a code-signing
# certificate (a CA and a code-signing leaf, with openssl, here and now) and an RFC 3161 timestamp
# server on the loopback interface; the maker's tool, built for this machine, signs the setup
# tests' two releases with them as a maker would.
#
#   a. A wrong password fails with a clear message, and nothing is written.
#   b. zentik-release signs 0.1.1 (password from a file) and 0.1.2 (from an environment
#      variable): the setup programs verify against the test's CA, timestamped; the password
#      appears in nothing the tool prints; the minisign signature is over the signed setup
#      program, not over the unsigned one it was built again from.
#   c. Signed 0.1.1 installs under Wine: the installed zentik.exe and uninstaller verify, and
#      WebView2Loader.dll is Microsoft's, as it came.
#   d. The update road with the signed 0.1.2: the installed program verifies the kept package,
#      hands off, and the signed setup program updates the install; the new files verify.
#
#   signing_test.sh <0.1.1 setup> <0.1.2 setup> <setup_probe.exe> <zentik-release (Linux)>
#                   <releases dir (signer.key, signer.pub)> <WebView2Loader.dll> <work dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
absolute() { realpath -m "$1"; }
older=$(absolute "$1") newer=$(absolute "$2") probe=$(absolute "$3")
release_tool=$(absolute "$4") releases=$(absolute "$5") loader=$(absolute "$6") work=$(absolute "$7")

if [ -z "${ZENTIK_SIGNING_TEST_PREFIX:-}" ]; then
  mkdir -p "$work"
  export ZENTIK_SIGNING_TEST_PREFIX="$work/prefix"
  # Start-menu shortcuts made in the prefix must not become menu entries of the machine's user.
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  WINEPREFIX=$ZENTIK_SIGNING_TEST_PREFIX exec "$here/../../tools/windows/wine-env" \
    "$here/signing_test.sh" "$older" "$newer" "$probe" "$release_tool" "$releases" "$loader" "$work"
fi

trap 'echo "signing_test: line $LINENO failed: $BASH_COMMAND" >&2' ERR

failures=0
check() {  # check <what> <expected> <actual>
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}
yes_no() { "$@" && echo yes || echo no; }

# What an earlier run left.
rm -rf "$work/pki" "$work/out" "$work/logs"
mkdir -p "$work/pki" "$work/out" "$work/logs"
pki="$work/pki" logs="$work/logs"

echo "== the certificate and the timestamp server"
(
  cd "$pki"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Zentik Test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  leaf() {  # leaf <name> <subject> <extended key usage>
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
      "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" \
      -days 2 -extfile "$1.ext" 2>/dev/null
  }
  leaf signer "/CN=Zentik Test Signer/O=zentik" codeSigning
  leaf tsa "/CN=Zentik Test Timestamps" critical,timeStamping
  # The maker's certificate file, as a certificate authority hands it out: key, certificate and
  # chain, behind a password.
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
    -passout "pass:correct horse battery"
  printf 'correct horse battery\n' >password.txt
  mkdir tsa-db
  echo 01 >tsa-db/serial
  cat >tsa.cnf <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $pki/tsa-db/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
)
# Off the test's own output, which it must never hold open after the test has ended.
python3 "$here/timestamp_server.py" "$pki" "$pki/tsa-port" </dev/null >"$logs/timestamp-server.log" 2>&1 &
timestamp_server=$!
trap 'kill "$timestamp_server" 2>/dev/null || true' EXIT
deadline=$((SECONDS + 30))
until [ -s "$pki/tsa-port" ]; do
  [ $SECONDS -lt $deadline ] || { echo "the timestamp server did not start" >&2; exit 1; }
  sleep 0.1
done
timestamp_url="http://127.0.0.1:$(cat "$pki/tsa-port")/"

# release <output dir> <setup program> <signing options>...: the maker's step for a release.
release() {
  local out=$1 setup=$2
  shift 2
  "$release_tool" windows --seckey "$releases/signer.key" --pubkey "$releases/signer.pub" \
    --base-url https://127.0.0.1:9/desktop/ --output-dir "$out" "$setup" \
    --sign-with "$pki/signer.p12" --timestamp-url "$timestamp_url" "$@"
}
# verify <file>: osslsigncode's verdict against the test's CA, for code and for timestamps.
verify() { osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$1" 2>&1; }
# signed_by <file>: "<signer subject> | <timestamp verdict> | <signature verdict>" when it verifies.
signed_by() {
  local text
  text=$(verify "$1") || { echo "not verified: $(printf '%s' "$text" | tail -n 3 | tr '\n' ' ')"; return; }
  printf '%s' "$text" | awk '
    /^Signer.s certificate:/ { in_signer = 1 }
    in_signer && /Subject:/ && !subject { sub(/^[ \t]*Subject: /, ""); subject = $0 }
    /^Timestamp Server Signature verification:/ { sub(/^Timestamp Server Signature verification: /, ""); ts = $0 }
    /^Signature verification:/ { sub(/^Signature verification: /, ""); sig = $0 }
    END { printf "%s | timestamp %s | %s", subject, ts, sig }'
}
expected_signer="/CN=Zentik Test Signer/O=zentik | timestamp ok | ok"

echo "== a. a wrong password"
mkdir -p "$work/out/wrong"
before=$(sha256sum <"$newer")
status=0
ZENTIK_TEST_PASSWORD="Tr0ub4dor&3" release "$work/out/wrong" "$newer" \
  --password-env ZENTIK_TEST_PASSWORD >"$logs/wrong.out" 2>"$logs/wrong.err" || status=$?
cat "$logs/wrong.err"
check "the tool fails with status" 1 "$status"
check "it says the password is wrong" yes \
  "$(yes_no grep -q "the password for the certificate $pki/signer.p12 is wrong" "$logs/wrong.err")"
check "it does not echo the password" no "$(yes_no grep -qF 'Tr0ub4dor&3' "$logs/wrong.out" "$logs/wrong.err")"
check "nothing is written" "" "$(ls -A "$work/out/wrong")"
check "the setup program it was given is unchanged" "$before" "$(sha256sum <"$newer")"

echo "== b. the signed releases"
mkdir -p "$work/out/0.1.1" "$work/out/0.1.2"
release "$work/out/0.1.1" "$older" --password-file "$pki/password.txt" >"$logs/sign-0.1.1.out" 2>&1 ||
  { cat "$logs/sign-0.1.1.out"; check "0.1.1 is signed" 0 "failed"; }
ZENTIK_TEST_PASSWORD="correct horse battery" release "$work/out/0.1.2" "$newer" \
  --password-env ZENTIK_TEST_PASSWORD >"$logs/sign-0.1.2.out" 2>&1 ||
  { cat "$logs/sign-0.1.2.out"; check "0.1.2 is signed" 0 "failed"; }
cat "$logs/sign-0.1.2.out"
signed_older="$work/out/0.1.1/$(basename "$older")"
signed_newer="$work/out/0.1.2/$(basename "$newer")"
check "the tool's output does not hold the password" no \
  "$(yes_no grep -qF 'correct horse battery' "$logs/sign-0.1.1.out" "$logs/sign-0.1.2.out")"
check "the outputs of 0.1.2" "Zentik_0.1.2_x64-setup.exe Zentik_0.1.2_x64-setup.exe.minisig latest.json" \
  "$(ls -A "$work/out/0.1.2" | tr '\n' ' ' | sed 's/ $//')"
check "the signed 0.1.1 setup program" "$expected_signer" "$(signed_by "$signed_older")"
check "the signed 0.1.2 setup program" "$expected_signer" "$(signed_by "$signed_newer")"
verify "$signed_newer" >"$logs/verify-setup-0.1.2.txt" || true
echo "--- osslsigncode verify, the signed 0.1.2 setup program:"
cat "$logs/verify-setup-0.1.2.txt"
check "a SHA-256 signature" 2 "$(grep -c '^Message digest algorithm *: *SHA256$\|^Message digest algorithm: SHA256$' "$logs/verify-setup-0.1.2.txt")"
check "the unsigned setup program has no signature" no \
  "$(verify "$newer" >/dev/null && echo yes || echo no)"
check "minisign: the signature is over the signed setup program" yes \
  "$(yes_no minisign -Vq -m "$signed_newer" -p "$releases/signer.pub" -x "$signed_newer.minisig")"
check "minisign: and not over the unsigned one" no \
  "$(yes_no minisign -Vq -m "$newer" -p "$releases/signer.pub" -x "$signed_newer.minisig" 2>/dev/null)"
release_json=$(python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])), separators=(",", ":")), end="")' "$work/out/0.1.2/latest.json")

windows_variable() {
  local value attempt
  for attempt in 1 2 3 4 5; do
    value=$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r') || true
    if [ -n "$value" ] && [ "$value" != "%$1%" ]; then
      echo "$value"
      return 0
    fi
  done
  echo "signing_test: no value for %$1% after $attempt tries" >&2
  return 1
}
unix_path() { winepath -u "$1" 2>/dev/null; }
windows_path() { winepath -w "$1" 2>/dev/null; }
# watch <log> <program> <arguments>...: under setup_probe, which follows every process started.
watch() {
  local log=$1
  shift
  wine "$probe" watch 240 "$@" >"$log" 2>"$log.err" || true
  echo "--- $(basename "$log"):"
  cat "$log"
}
# The exit status of the k-th process a step started (Wine's own programs left out).
exit_status() {
  awk -F'\t' -v k="$2" '
    $2 == "start" && tolower($4) !~ /^c:\\windows\\/ && ++i == k { n = $3 }
    $2 == "exit" && n != "" && $3 == n { print $4; exit }' "$1"
}
installed_version() { wine "$probe" version "$(windows_path "$programs/zentik.exe")" | tr -d '\r' | sed -n 's/^text //p'; }

local_data=$(unix_path "$(windows_variable LOCALAPPDATA)")
programs="$local_data/Programs/Zentik"
kept="$local_data/com.zentik.desktop/update"
rm -rf "$programs" "$local_data/com.zentik.desktop"
wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentik' /f >/dev/null 2>&1 || true

echo "== c. the signed 0.1.1 installs"
watch "$logs/install" "$(windows_path "$signed_older")" /S
check "the setup program ends with status" 0 "$(exit_status "$logs/install" 1)"
check "its version" 0.1.1 "$(installed_version)"
check "the installed zentik.exe" "$expected_signer" "$(signed_by "$programs/zentik.exe")"
check "the installed uninstaller" "$expected_signer" "$(signed_by "$programs/uninstall.exe")"
check "WebView2Loader.dll is installed as Microsoft made it" yes \
  "$(yes_no cmp -s "$loader" "$programs/WebView2Loader.dll")"
check "and its signer is Microsoft" "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation" \
  "$(osslsigncode verify -in "$programs/WebView2Loader.dll" 2>&1 | awk '/^Signer.s certificate:/ { s = 1 } s && /Subject:/ { sub(/^[ \t]*Subject: /, ""); print; exit }')"

echo "== d. the signed 0.1.2 updates it, through the program's own road"
mkdir -p "$kept"
cp "$signed_newer" "$kept/package.bin"
printf '%s' "$release_json" >"$kept/release.json"
program="$(windows_path "$programs")\\zentik.exe"
watch "$logs/road" "$program" --autostart
check "the installed program verifies the kept update and hands off" 0 "$(exit_status "$logs/road" 1)"
check "with nothing on its error output" "" "$(cat "$logs/road.err")"
check "the signed setup program ends with status" 0 "$(exit_status "$logs/road" 2)"
check "the installed program is now" 0.1.2 "$(installed_version)"
check "the kept update is gone" no "$(yes_no test -e "$kept")"
check "the updated zentik.exe" "$expected_signer" "$(signed_by "$programs/zentik.exe")"
check "the updated uninstaller" "$expected_signer" "$(signed_by "$programs/uninstall.exe")"

exit $((failures > 0))
