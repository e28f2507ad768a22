// Origins of URLs, and their equality ("same origin").
#include <atomic>

#include "base/url/url.hpp"

namespace zentik::url {

Origin Origin::make_opaque() {
  // Each opaque origin is distinct: a fresh identity that only its copies share.
  static std::atomic<std::uint64_t> next_id{1};
  Origin origin;
  origin.opaque_id_ = next_id.fetch_add(1, std::memory_order_relaxed);
  return origin;
}

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Origin origin;
  origin.scheme_ = std::move(scheme);
  origin.host_ = std::move(host);
  origin.port_ = port;
  return origin;
}

std::string Origin::serialize() const {
  if (opaque()) return "null";
  std::string out = scheme_;
  out.append("://").append(host_);
  if (port_) out.append(":").append(std::to_string(*port_));
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque() || b.opaque()) return a.opaque_id_ == b.opaque_id_;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

Origin Url::origin() const {
  const std::string_view s = scheme();
  // "blob": the origin of the URL in its path, when that is an http(s) URL.
  if (s == "blob") {
    const auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return inner->origin();
    }
    return Origin::make_opaque();
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    return Origin::make_tuple(std::string(s), hostname(), port_);
  }
  // "file" is left to the implementation; like browsers, it is opaque here.
  return Origin::make_opaque();
}

}  // namespace zentik::url
