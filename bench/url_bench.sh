#!/usr/bin/env bash
# URL parsing throughput against Node's built-in URL, on the same corpora in the same run.
#   bench/url_bench.sh [build-dir] [seconds-per-measurement]
# The build directory must be configured with the bench preset (Release, ZENTIK_BENCH on);
# the default is build/bench. Prints ns per URL for both and the ratio node/zentik (>1: faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
seconds=${2:-3}
data="$root/../shared/testdata/url/urltestdata.json"

if [ ! -f "$build/CMakeCache.txt" ]; then cmake --preset bench -B "$build" >/dev/null; fi
cmake --build "$build" --target url_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kinds=(all valid app)
if [ ! -f "$data" ]; then
  echo "url_bench: $data not found; measuring the program's own URL shapes only"
  kinds=(app)
fi
echo "node $(node --version)"
for kind in "${kinds[@]}"; do
  python3 "$root/bench/url_corpus.py" "$kind" "$data" > "$work/$kind.jsonl"
  # Three alternating runs of each; the best of each counts, so a burst of load on this shared
  # machine during one run does not decide the ratio.
  ours_ns=1e300
  theirs_ns=1e300
  for _ in 1 2 3; do
    ours=$("$build/bench/url_bench" "$work/$kind.jsonl" "$seconds")
    theirs=$(node "$root/bench/url_bench.mjs" "$work/$kind.jsonl" "$seconds")
    ours_ns=$(python3 -c "print(min($ours_ns, $(sed -E 's/.*ns_per_url=([0-9.]+).*/\1/' <<<"$ours")))")
    theirs_ns=$(python3 -c "print(min($theirs_ns, $(sed -E 's/.*ns_per_url=([0-9.]+).*/\1/' <<<"$theirs")))")
  done
  urls=$(sed -E 's/.*urls=([0-9]+).*/\1/' <<<"$ours")
  ratio=$(python3 -c "print(f'{$theirs_ns / $ours_ns:.2f}')")
  python3 "$root/bench/results.py" record "URL parsing, $kind ($urls URLs)" "$ours_ns" "$theirs_ns" \
    ns/URL "Node URL" 1
  printf '%-6s %4s URLs  zentik_url %8s ns/URL  node URL %8s ns/URL  node/zentik %sx\n' \
    "$kind" "$urls" "$ours_ns" "$theirs_ns" "$ratio"
done
