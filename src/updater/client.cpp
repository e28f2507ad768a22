/*
 * Turns the settings and a list of endpoints into a client that finds a newer release and fetches
 * its package. build() vets its input once, so later calls can rely on the endpoints and the
 * running version. check() fills in the placeholders, asks the endpoints in turn and passes the
 * first manifest that reads to select(), which makes the decision. download() fetches the package
 * that result names but does not check its signature: verify() has to run on the bytes before they
 * are handed on.
 */
#include "src/updater/client.hpp"

#include <utility>

#include "base/http.hpp"
#include "src/updater/manifest.hpp"

namespace zentik::updater {
namespace {

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
// Reported when no endpoint gave a manifest and none left an error either, for example when each
// answered 404 or 500.
constexpr std::string_view kNoValidManifest =
    "Could not fetch a valid release JSON from the remote";

// Counts 204 as a success, so check() has to single that status out itself.
bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// The search resumes behind the inserted text, so a value that contains its own placeholder is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Everything but the URL's unreserved characters: "1.2.0+build" becomes "1.2.0%2Bbuild".
std::string percent_encode(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Without the unsigned cast a byte above 0x7F could be negative and index outside kHex. With
    // it "é", the bytes C3 A9, becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::span<const char> as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

namespace detail {

Result<url::Url> substitute(const url::Url& endpoint, const Settings& settings) {
  const std::string version = percent_encode(settings.current_version);
  const std::string bundle_type(
      settings.platform.installer_kind.value_or(std::string(kUnknownInstallerKind)));
  // These are views, so version and bundle_type must stay alive as locals until the replacing is
  // done.
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", version},
      {"target", settings.platform.target},
      {"arch", settings.platform.arch},
      {"bundle_type", bundle_type},
  };
  std::string text = endpoint.href();
  // A path keeps braces percent-encoded, a query keeps them as they are: both forms occur.
  for (const auto& [name, value] : values) {
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  // The filled-in text is parsed anew, so a value that spoils the URL comes back as an error.
  return url::Url::parse(text);
}

}  // namespace detail

Result<UpdateClient> UpdateClient::build(Settings settings,
                                         const std::vector<std::string>& endpoints) {
  std::vector<url::Url> parsed;
  for (const auto& text : endpoints) {
    auto endpoint = url::Url::parse(text);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    if (endpoint->scheme() != "https") return fail(std::string(kInsecureEndpoint));
    parsed.push_back(std::move(*endpoint));
  }
  if (parsed.empty()) return fail(std::string(kNoEndpoints));
  // Parsed only to reject a bad version early; the settings keep the text as given.
  if (auto version = semver::parse(settings.current_version); !version) {
    return std::unexpected(std::move(version.error()));
  }
  if (settings.http.user_agent.empty()) {
    settings.http.user_agent = std::string(kUserAgentProduct) + "/" + settings.current_version;
  }
  return UpdateClient(std::move(settings), std::move(parsed));
}

Result<std::optional<AvailableUpdate>> UpdateClient::check(std::stop_token stop) const {
  const http::Client client(settings_.http);
  std::optional<Error> last_error;
  std::optional<json::Document> manifest;

  for (const auto& endpoint : endpoints_) {
    auto target = detail::substitute(endpoint, settings_);
    if (!target) {
      last_error = std::move(target.error());
      continue;
    }
    // Declared inside the loop because the handler appends to body by reference: one endpoint's
    // answer must not run into the next one's.
    int status = 0;
    std::string body;
    const http::ResponseHandler handler{
        .on_head =
            [&](const http::Response& response) {
              status = response.status;
              // A 204 says "nothing new" whatever its body, and an error page is not ours to read.
              return status != 204 && is_success(status) ? http::Body::read : http::Body::skip;
            },
        .on_chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
          const auto chars = as_chars(chunk);
          body.append(chars.begin(), chars.end());
          return {};
        },
    };
    const http::Request request{
        .url = target->href(), .headers = {{"Accept", "application/json"}}, .stop = stop};
    if (auto response = client.get(request, handler); !response) {
      last_error = std::move(response.error());
      continue;
    }
    if (status == 204) return std::nullopt;
    // Records no error, so one from an earlier endpoint stands: a failed connection followed by a
    // 500 reports the connection.
    if (!is_success(status)) continue;

    auto document = json::parse_document(body);
    // Text that is not JSON ends the whole check, while JSON that read_manifest() rejects only
    // moves on to the next endpoint.
    if (!document) return fail("error decoding response body: " + document.error().message);
    if (auto read = read_manifest(document->root()); !read) {
      last_error = std::move(read.error());
      continue;
    }
    // Drops the errors of earlier endpoints; otherwise the test after the loop would return one
    // although a manifest was found.
    last_error.reset();
    manifest = std::move(*document);
    break;
  }

  if (last_error) return std::unexpected(std::move(*last_error));
  if (!manifest) return fail(std::string(kNoValidManifest));
  return select(settings_, manifest->root());
}

Result<std::vector<std::uint8_t>> UpdateClient::download(const AvailableUpdate& update,
                                                         std::stop_token stop) const {
  const http::Client client(settings_.http);
  int status = 0;
  std::vector<std::uint8_t> package;
  const http::ResponseHandler handler{
      .on_head =
          [&](const http::Response& response) {
            status = response.status;
            return is_success(status) ? http::Body::read : http::Body::skip;
          },
      .on_chunk = [&](std::span<const std::uint8_t> chunk) -> Result<void> {
        package.insert(package.end(), chunk.begin(), chunk.end());
        return {};
      },
  };
  const http::Request request{.url = update.download_url,
                              .headers = {{"Accept", "application/octet-stream"}},
                              .stop = std::move(stop)};
  if (auto response = client.get(request, handler); !response) {
    return std::unexpected(std::move(response.error()));
  }
  // The body of an error answer was skipped, so the status is all there is to report.
  if (!is_success(status)) {
    return fail("`Download request failed with status: " + http::status_text(status) + "`");
  }
  return package;
}

}  // namespace zentik::updater
