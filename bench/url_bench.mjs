// Node's built-in URL on the same corpus as url_bench, measured the same way: warm-up, then
// rounds of ~20 ms, the best round's ns per URL. Failing inputs throw, as the API does.
//   node url_bench.mjs <corpus.jsonl> [seconds]
import { readFileSync } from "node:fs";

const [, , path, secondsArg] = process.argv;
const seconds = Number(secondsArg ?? 3);
const corpus = readFileSync(path, "utf8")
  .split("\n")
  .filter((line) => line.length > 0)
  .map((line) => JSON.parse(line));

function parseAll() {
  let sink = 0;
  for (const [input, base] of corpus) {
    try {
      const url = base === null ? new URL(input) : new URL(input, base);
      sink += url.href.length;
    } catch {
      sink += 1;
    }
  }
  return sink;
}

const now = () => Number(process.hrtime.bigint());
let sink = 0;
const warmUntil = now() + (seconds / 4) * 1e9;
while (now() < warmUntil) sink += parseAll();

let best = Infinity;
let rounds = 0;
const until = now() + seconds * 1e9;
while (now() < until || rounds < 5) {
  let passes = 0;
  const start = now();
  let t = start;
  while (t - start < 20e6) {
    sink += parseAll();
    passes += 1;
    t = now();
  }
  best = Math.min(best, (t - start) / (passes * corpus.length));
  rounds += 1;
}
console.log(`node_url urls=${corpus.length} ns_per_url=${best.toFixed(1)} rounds=${rounds} sink=${sink % 10}`);
