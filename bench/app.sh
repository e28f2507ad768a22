#!/usr/bin/env bash
# Zentik against a bare WebKitGTK window: start-up to the page's load event, peak memory, and the
# page bridge's call round trip on both roads against the engine's own script messages. Builds
# the bench preset, then runs everything in one private X server (tests/e2e/xrun).
#
#   bench/app.sh [BUILD_DIR] [RUNS]      e.g. bench/app.sh build/bench 5
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/bench}
runs=${2:-5}

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" --target app_bench_zentik app_raw_roundtrip bare_webkit bare_process >/dev/null
port=$(sed -n 's/^ZENTIK_BENCH_APP_PORT:STRING=//p' "$build/CMakeCache.txt")

exec "$root/tests/e2e/xrun" --timeout 1800 -- \
  python3 "$here/app_bench.py" --build "$build" --port "$port" --runs "$runs"
