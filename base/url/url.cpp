// Component getters: each is a slice of the serialisation, so reading one costs no parsing.
#include "base/url/url.hpp"
#include "base/url/percent_encode.hpp"

namespace zentik::url {
namespace {

std::string_view slice(const std::string& s, std::size_t begin, std::size_t end) {
  return std::string_view(s).substr(begin, end - begin);
}

}  // namespace

std::string_view Url::href_without_fragment() const {
  return std::string_view(href_).substr(0,
                                        fragment_start_ == npos ? href_.size() : fragment_start_);
}

std::string_view Url::scheme() const {
  return slice(href_, 0, scheme_end_);
}

std::string Url::protocol() const {
  return std::string(href_, 0, scheme_end_ + 1);
}

std::string_view Url::username() const {
  if (!has_host_) return {};
  return slice(href_, scheme_end_ + 3, username_end_);
}

std::string_view Url::password() const {
  // With credentials, username_end_ is the ":" before the password or the "@" before the host.
  if (!has_host_ || username_end_ + 1 >= host_start_ || href_[username_end_] != ':') return {};
  return slice(href_, username_end_ + 1, host_start_ - 1);
}

std::string Url::hostname() const {
  return has_host_ ? std::string(slice(href_, host_start_, host_end_)) : std::string();
}

std::string Url::host() const {
  // The port's text, when there is one, sits between the host and the path.
  return has_host_ ? std::string(slice(href_, host_start_, path_start_)) : std::string();
}

std::string Url::port_text() const {
  return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
  const std::size_t end = query_start_ != npos
                              ? query_start_
                              : (fragment_start_ != npos ? fragment_start_ : href_.size());
  return std::string(slice(href_, path_start_, end));
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == npos) return std::nullopt;
  return slice(href_, query_start_ + 1, fragment_start_ != npos ? fragment_start_ : href_.size());
}

std::string Url::search() const {
  const auto q = query();
  if (!q || q->empty()) return {};
  std::string out;
  out.reserve(q->size() + 1);
  out.push_back('?');
  out.append(*q);
  return out;
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == npos) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

std::string Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  std::string out;
  out.reserve(f->size() + 1);
  out.push_back('#');
  out.append(*f);
  return out;
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (fragment_start_ != npos) href_.resize(fragment_start_);
  if (!fragment) {
    fragment_start_ = npos;
    return;
  }
  // The same encoding as the parser's fragment state, so the result reads back unchanged.
  fragment_start_ = static_cast<std::uint32_t>(href_.size());
  href_.push_back('#');
  detail::percent_encode(*fragment, detail::EncodeSet::fragment, href_);
}

}  // namespace zentik::url
