#!/usr/bin/env bash
# Start-up time and memory of a bare WebKitGTK window loading one local page: the baseline the
# program's own figures are compared with. Runs under a private X server (tests/e2e/xrun).
#
#   bench/bare_webkit.sh BUILD_DIR [RUNS]      e.g. bench/bare_webkit.sh build/bench 5
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: bare_webkit.sh BUILD_DIR [RUNS]}
runs=${2:-5}
program="$build/bench/bare_webkit"
[ -x "$program" ] || { echo "build the bench preset first: $program is missing" >&2; exit 1; }

page_dir=$(mktemp -d)
trap 'rm -rf "$page_dir"' EXIT
cp "$here/../tests/e2e/pages/popup.html" "$page_dir/index.html"
# The server ends when this script does: its standard input is our end of the pipe.
coproc SERVER { python3 "$here/../tests/e2e/page_server.py" --root "$page_dir"; }
read -r ports <&"${SERVER[0]}"
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["http"])' "$ports")

for _ in $(seq 1 "$runs"); do
  "$here/../tests/e2e/xrun" --timeout 60 -- "$program" "http://127.0.0.1:$port/index.html" 2>/dev/null |
    grep '^{'
done
