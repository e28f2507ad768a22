// application/x-www-form-urlencoded parsing, as URLSearchParams reads a query.
#include "base/url/percent_encode.hpp"
#include "base/url/url.hpp"
#include "base/url/utf8.hpp"

namespace zentik::url {
namespace {

// "Replace any 0x2B (+) in name and value with 0x20 (SP)", percent-decode, and "UTF-8 decode
// without BOM or fail"... the latter with replacement, as the Standard's parser does.
std::string decode_part(std::string_view part) {
  std::string decoded;
  decoded.reserve(part.size());
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '+') continue;
    detail::percent_decode(part.substr(run_start, i - run_start), decoded);
    decoded.push_back(' ');
    run_start = i + 1;
  }
  detail::percent_decode(part.substr(run_start), decoded);
  return detail::utf8_replace_invalid(std::move(decoded));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    const std::size_t equals = sequence.find('=');
    const std::string_view name = sequence.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    pairs.emplace_back(decode_part(name), decode_part(value));
  }
  return pairs;
}

}  // namespace zentik::url
