// URL parsing throughput: parses every URL of a corpus (one JSON array [input, base|null] a
// line) many times and prints ns per URL. bench/url_bench.sh runs it beside Node's URL on the
// same corpus. Each parse does what a caller does: parse the input against the base's text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/url/url.hpp"

namespace {

struct Entry {
  std::string input;
  std::optional<std::string> base;
};

std::size_t parse_all(const std::vector<Entry>& corpus) {
  std::size_t sink = 0;
  for (const Entry& e : corpus) {
    const auto url = e.base ? zentik::url::Url::parse(e.input, *e.base)
                            : zentik::url::Url::parse(e.input);
    sink += url ? url->href().size() : 1;
  }
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: url_bench <corpus.jsonl> [seconds]\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<Entry> corpus;
  for (std::string line; std::getline(in, line);) {
    const auto row = nlohmann::json::parse(line);
    corpus.push_back({row[0].get<std::string>(),
                      row[1].is_null() ? std::nullopt
                                       : std::optional<std::string>(row[1].get<std::string>())});
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "url_bench: empty corpus\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::stod(argv[2]) : 3.0;
  using clock = std::chrono::steady_clock;

  // Warm-up: caches, branch predictors, the allocator's free lists.
  std::size_t sink = 0;
  const auto warm_until = clock::now() + std::chrono::duration<double>(seconds / 4);
  while (clock::now() < warm_until) sink += parse_all(corpus);

  // Rounds of ~20 ms; the best round is the figure (least disturbed by other processes).
  double best_ns = 1e300;
  std::size_t rounds = 0;
  const auto until = clock::now() + std::chrono::duration<double>(seconds);
  while (clock::now() < until || rounds < 5) {
    std::size_t passes = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(20)) {
      sink += parse_all(corpus);
      ++passes;
      now = clock::now();
    }
    const double ns = std::chrono::duration<double, std::nano>(now - start).count() /
                      static_cast<double>(passes * corpus.size());
    best_ns = std::min(best_ns, ns);
    ++rounds;
  }
  std::printf("zentik_url urls=%zu ns_per_url=%.1f rounds=%zu sink=%zu\n", corpus.size(), best_ns,
              rounds, sink % 10);
  return 0;
}
