// The basic URL parser: the URL Standard's state machine, writing the URL's serialisation
// straight into its `href` buffer. The components are written in the order in which they
// appear in the serialisation, so each "set url's X" of the Standard is an append; the few
// places that change what is already written (shortening the path, copying from the base)
// only ever touch the end of the buffer.
//
// Where a state only gathers code points up to a delimiter (authority, host, port, query,
// fragment, each path segment), the delimiter is found first and the slice is handled whole;
// this is equivalent to the Standard's one-code-point-at-a-time loop.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/url/host.hpp"
#include "base/url/percent_encode.hpp"
#include "base/url/url.hpp"

namespace zentik::url::detail {
namespace {

constexpr int eof = -1;

enum class State {
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
  done,
};

struct SchemeInfo {
  bool special;
  std::optional<std::uint16_t> default_port;
};

// "A special scheme is a scheme listed below": ftp 21, file, http 80, https 443, ws 80, wss 443.
SchemeInfo scheme_info(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return {true, 80};
      break;
    case 3:
      if (scheme == "ftp") return {true, 21};
      if (scheme == "wss") return {true, 443};
      break;
    case 4:
      if (scheme == "http") return {true, 80};
      if (scheme == "file") return {true, std::nullopt};
      break;
    case 5:
      if (scheme == "https") return {true, 443};
      break;
    default:
      break;
  }
  return {false, std::nullopt};
}

bool is_ascii_alpha(int c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// "A Windows drive letter is two code points, of which the first is an ASCII alpha and the
// second is either U+003A (:) or U+007C (|)." The normalized form has ":".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "A string starts with a Windows drive letter if its length is greater than or equal to 2,
// its first two code points are a Windows drive letter, and its length is 2 or its third code
// point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#)."
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// "." or "%2e", ASCII case-insensitively.
bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

// "..", ".%2e", "%2e." or "%2e%2e", ASCII case-insensitively.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_single_dot(s.substr(1))) ||
             (s[3] == '.' && is_single_dot(s.substr(0, 3)));
    case 6:
      return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    default:
      return false;
  }
}

// Bytes that end a path segment or must be percent-encoded in one, for the path state's loop.
constexpr std::uint8_t segment_encode = 1;
constexpr std::uint8_t segment_end = 2;
constexpr std::uint8_t segment_end_if_special = 4;  // backslash

constexpr std::array<std::uint8_t, 256> make_segment_table() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::path)) t[c] = segment_encode;
  }
  t['/'] = t['?'] = t['#'] = segment_end;
  t['\\'] = segment_end_if_special;
  return t;
}

constexpr std::array<std::uint8_t, 256> segment_table = make_segment_table();

}  // namespace

class UrlWriter {
 public:
  UrlWriter(std::string_view input, const Url* base) : input_(input), base_(base) {}

  Result<Url> run();

 private:
  int at(std::size_t i) const {
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : eof;
  }
  int c() const { return at(p_); }
  std::string_view remaining_from_c() const {
    return p_ < input_.size() ? input_.substr(p_) : std::string_view();
  }
  bool is_slash(int ch) const { return ch == '/' || (url_.special_ && ch == '\\'); }

  void set_scheme(std::string_view lower_scheme);
  void begin_authority();
  void end_authority();
  void set_no_host();
  enum class Upto { scheme, authority, path, query };
  void copy_base(Upto upto);
  void shorten_path();

  Result<State> scheme_start();
  Result<State> no_scheme();
  State relative();
  State relative_slash();
  Result<State> authority();
  Result<void> host_and_port(std::string_view host_input);
  State file();
  State file_slash();
  Result<State> file_host();
  State path_start();
  State path(std::string_view first_segment_prefix);
  State opaque_path();
  State query();
  State fragment();
  void finish();

  std::string_view input_;
  const Url* base_;
  std::size_t p_ = 0;
  Url url_;
  std::string& out_ = url_.href_;
  std::optional<std::uint16_t> default_port_;
  bool is_file_ = false;
  // A Windows drive letter read in the file host state that begins the path instead.
  std::string_view drive_letter_host_;
};

void UrlWriter::set_scheme(std::string_view lower_scheme) {
  out_.assign(lower_scheme);
  out_.push_back(':');
  url_.scheme_end_ = static_cast<std::uint32_t>(lower_scheme.size());
  const SchemeInfo info = scheme_info(lower_scheme);
  url_.special_ = info.special;
  default_port_ = info.default_port;
  is_file_ = lower_scheme == "file";
  set_no_host();
}

void UrlWriter::set_no_host() {
  const auto end = static_cast<std::uint32_t>(url_.scheme_end_ + 1);
  url_.has_host_ = false;
  url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = end;
  url_.port_.reset();
}

void UrlWriter::begin_authority() {
  out_.resize(url_.scheme_end_ + 1);
  out_.append("//");
  url_.has_host_ = true;
  url_.username_end_ = url_.host_start_ = url_.host_end_ = static_cast<std::uint32_t>(out_.size());
}

void UrlWriter::end_authority() {
  url_.path_start_ = static_cast<std::uint32_t>(out_.size());
}

// Copies the base URL's components (its scheme always) up to and including `upto`. The path is
// copied without the "/." that keeps a host-less path starting with "//" from reading as an
// authority; finish() puts it back if it is still needed.
void UrlWriter::copy_base(Upto upto) {
  const Url& b = *base_;
  const std::size_t authority_end = b.has_host_ ? b.path_start_ : b.scheme_end_ + 1;
  out_.assign(b.href_, 0, upto == Upto::scheme ? b.scheme_end_ + 1 : authority_end);
  url_.scheme_end_ = b.scheme_end_;
  url_.special_ = b.special_;
  url_.opaque_path_ = false;
  url_.query_start_ = url_.fragment_start_ = Url::npos;
  default_port_ = scheme_info(b.scheme()).default_port;
  is_file_ = b.scheme() == "file";
  if (upto == Upto::scheme) {
    set_no_host();
    return;
  }
  url_.has_host_ = b.has_host_;
  url_.username_end_ = b.username_end_;
  url_.host_start_ = b.host_start_;
  url_.host_end_ = b.host_end_;
  url_.port_ = b.port_;
  url_.path_start_ = static_cast<std::uint32_t>(out_.size());
  if (upto == Upto::authority) return;
  const std::size_t base_path_end =
      b.query_start_ != Url::npos
          ? b.query_start_
          : (b.fragment_start_ != Url::npos ? b.fragment_start_ : b.href_.size());
  out_.append(b.href_, b.path_start_, base_path_end - b.path_start_);
  url_.opaque_path_ = b.opaque_path_;
  if (upto == Upto::path || b.query_start_ == Url::npos) return;
  const std::size_t base_query_end =
      b.fragment_start_ != Url::npos ? b.fragment_start_ : b.href_.size();
  url_.query_start_ = static_cast<std::uint32_t>(out_.size());
  out_.append(b.href_, b.query_start_, base_query_end - b.query_start_);
}

// "shorten a url's path": remove the last segment, except a lone normalized Windows drive
// letter of a file URL. The path is always the end of the buffer when this runs.
void UrlWriter::shorten_path() {
  const std::string_view path = std::string_view(out_).substr(url_.path_start_);
  if (is_file_ && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) return;
  const std::size_t last_slash = path.rfind('/');
  if (last_slash != std::string_view::npos) out_.resize(url_.path_start_ + last_slash);
}

Result<State> UrlWriter::scheme_start() {
  // "scheme start state": an ASCII alpha, then ASCII alphanumerics, "+", "-" or ".", then ":".
  if (is_ascii_alpha(c())) {
    std::size_t i = 1;
    while (i < input_.size()) {
      const auto ch = static_cast<unsigned char>(input_[i]);
      if (!(is_ascii_alpha(ch) || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' ||
            ch == '.')) {
        break;
      }
      ++i;
    }
    if (at(i) == ':') {
      std::string_view scheme = input_.substr(0, i);
      bool lower = true;
      for (char ch : scheme) lower = lower && !(ch >= 'A' && ch <= 'Z');
      if (lower) {
        set_scheme(scheme);
      } else {
        std::string lowered(scheme);
        for (char& ch : lowered) {
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
        }
        set_scheme(lowered);
      }
      p_ = i + 1;
      const std::string_view written = std::string_view(out_).substr(0, url_.scheme_end_);
      if (is_file_) return State::file;
      if (url_.special_ && base_ != nullptr && base_->scheme() == written) {
        return State::special_relative_or_authority;
      }
      if (url_.special_) return State::special_authority_slashes;
      if (c() == '/') {
        ++p_;
        return State::path_or_authority;
      }
      return State::opaque_path;
    }
  }
  // "Otherwise ... set state to no scheme state, and start over (from the first code point in
  // input)."
  p_ = 0;
  return State::no_scheme;
}

Result<State> UrlWriter::no_scheme() {
  if (base_ == nullptr) return fail("relative URL without a base");
  if (base_->opaque_path_) {
    if (c() != '#') return fail("relative URL with a base that cannot have one");
    // "set url's scheme to base's scheme, url's path to base's path, url's query to base's
    // query, url's fragment to the empty string, and set state to fragment state."
    copy_base(Upto::query);
    ++p_;
    return State::fragment;
  }
  if (base_->scheme() != "file") return State::relative;
  return State::file;
}

State UrlWriter::relative() {
  copy_base(Upto::scheme);
  const int ch = c();
  if (is_slash(ch)) {
    ++p_;
    return State::relative_slash;
  }
  // "Set url's username to base's username, ... url's path to a clone of base's path, and
  // url's query to base's query."
  if (ch == eof) {
    copy_base(Upto::query);
    return State::done;
  }
  if (ch == '#') {
    copy_base(Upto::query);
    ++p_;
    return State::fragment;
  }
  copy_base(Upto::path);
  if (ch == '?') {
    ++p_;
    return State::query;
  }
  // "Otherwise, if c is not the EOF code point: set url's query to null, shorten url's path,
  // set state to path state and decrease pointer by 1."
  shorten_path();
  return State::path;
}

State UrlWriter::relative_slash() {
  if (url_.special_ && (c() == '/' || c() == '\\')) {
    ++p_;
    return State::special_authority_ignore_slashes;
  }
  if (c() == '/') {
    ++p_;
    return State::authority;
  }
  // "set url's username to base's username, url's password to base's password, url's host to
  // base's host, url's port to base's port, state to path state, and then, decrease pointer."
  copy_base(Upto::authority);
  return State::path;
}

Result<State> UrlWriter::authority() {
  // The authority runs to the first "/", "?", "#" (or "\" for special URLs); the last "@" in it
  // ends the credentials.
  std::size_t end = p_;
  while (end < input_.size()) {
    const char ch = input_[end];
    if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && url_.special_)) break;
    ++end;
  }
  std::string_view authority = input_.substr(p_, end - p_);
  p_ = end;
  begin_authority();

  const std::size_t at_sign = authority.rfind('@');
  if (at_sign != std::string_view::npos) {
    // Every "@" before the last one is part of the credentials ("prepend "%40" to buffer"),
    // and the first ":" separates the username from the password.
    const std::string_view credentials = authority.substr(0, at_sign);
    const std::size_t colon = credentials.find(':');
    const std::string_view username = credentials.substr(0, colon);
    const std::string_view password =
        colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1);
    percent_encode(username, EncodeSet::userinfo, out_);
    url_.username_end_ = static_cast<std::uint32_t>(out_.size());
    if (!password.empty()) {
      out_.push_back(':');
      percent_encode(password, EncodeSet::userinfo, out_);
    }
    if (!username.empty() || !password.empty()) out_.push_back('@');
    authority.remove_prefix(at_sign + 1);
    // "If atSignSeen is true and buffer is the empty string, host-missing validation error,
    // return failure."
    if (authority.empty()) return fail("empty host");
  }
  url_.host_start_ = static_cast<std::uint32_t>(out_.size());
  if (auto hp = host_and_port(authority); !hp) return std::unexpected(hp.error());
  end_authority();
  return State::path_start;
}

// "host state" and "port state", given the authority after the credentials.
Result<void> UrlWriter::host_and_port(std::string_view host_input) {
  // A ":" inside brackets belongs to an IPv6 address.
  std::size_t colon = std::string_view::npos;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < host_input.size(); ++i) {
    const char ch = host_input[i];
    if (ch == '[') inside_brackets = true;
    if (ch == ']') inside_brackets = false;
    if (ch == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view hostname = host_input.substr(0, colon);
  if (hostname.empty() && (colon != std::string_view::npos || url_.special_)) {
    return fail("empty host");
  }
  if (auto host = parse_host(hostname, !url_.special_, out_); !host) return host;
  url_.host_end_ = static_cast<std::uint32_t>(out_.size());
  if (colon == std::string_view::npos) return {};

  const std::string_view port_text = host_input.substr(colon + 1);
  std::uint32_t port = 0;
  for (char ch : port_text) {
    if (ch < '0' || ch > '9') return fail("invalid port number");
    port = port * 10 + static_cast<std::uint32_t>(ch - '0');
    if (port > 65535) return fail("invalid port number");
  }
  // An empty port is no port; the scheme's default port is no port either.
  if (port_text.empty() || port == default_port_) return {};
  url_.port_ = static_cast<std::uint16_t>(port);
  out_.push_back(':');
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + port % 10);
    port /= 10;
  } while (port != 0);
  while (n > 0) out_.push_back(digits[--n]);
  return {};
}

State UrlWriter::file() {
  // "Set url's scheme to "file". Set url's host to the empty string."
  set_scheme("file");
  const int ch = c();
  if (ch == '/' || ch == '\\') {
    ++p_;
    return State::file_slash;
  }
  if (base_ != nullptr && base_->scheme() == "file") {
    // "Set url's host to base's host, url's path to a clone of base's path, and url's query to
    // base's query."
    if (ch == eof) {
      copy_base(Upto::query);
      return State::done;
    }
    if (ch == '#') {
      copy_base(Upto::query);
      ++p_;
      return State::fragment;
    }
    copy_base(Upto::path);
    if (ch == '?') {
      ++p_;
      return State::query;
    }
    // "If the code point substring from pointer to the end of input does not start with a
    // Windows drive letter, then shorten url's path. Otherwise ... set url's path to « »."
    if (!starts_with_windows_drive_letter(remaining_from_c())) {
      shorten_path();
    } else {
      out_.resize(url_.path_start_);
    }
    return State::path;
  }
  begin_authority();
  end_authority();
  return State::path;
}

State UrlWriter::file_slash() {
  if (c() == '/' || c() == '\\') {
    ++p_;
    return State::file_host;
  }
  if (base_ != nullptr && base_->scheme() == "file") {
    copy_base(Upto::authority);
    // "If the code point substring from pointer to the end of input does not start with a
    // Windows drive letter and base's path[0] is a normalized Windows drive letter, then
    // append base's path[0] to url's path."
    const std::string_view base_path = std::string_view(base_->href_).substr(base_->path_start_);
    if (!starts_with_windows_drive_letter(remaining_from_c()) && base_path.size() >= 3 &&
        is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
        (base_path.size() == 3 || base_path[3] == '/' || base_path[3] == '?' ||
         base_path[3] == '#')) {
      out_.append(base_path.substr(0, 3));
    }
    return State::path;
  }
  begin_authority();
  end_authority();
  return State::path;
}

Result<State> UrlWriter::file_host() {
  std::size_t end = p_;
  while (end < input_.size()) {
    const char ch = input_[end];
    if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
    ++end;
  }
  const std::string_view buffer = input_.substr(p_, end - p_);
  p_ = end;
  begin_authority();
  // "If state override is not given and buffer is a Windows drive letter, file-invalid-
  // Windows-drive-letter-host validation error, set state to path state." The buffer is kept:
  // it becomes the first path segment.
  if (is_windows_drive_letter(buffer)) {
    end_authority();
    drive_letter_host_ = buffer;
    return State::path;
  }
  if (!buffer.empty()) {
    if (auto host = parse_host(buffer, false, out_); !host) return std::unexpected(host.error());
    // "If host is "localhost", then set host to the empty string."
    if (std::string_view(out_).substr(url_.host_start_) == "localhost") {
      out_.resize(url_.host_start_);
    }
  }
  url_.host_end_ = static_cast<std::uint32_t>(out_.size());
  end_authority();
  return State::path_start;
}

State UrlWriter::path_start() {
  url_.path_start_ = static_cast<std::uint32_t>(out_.size());
  const int ch = c();
  if (url_.special_) {
    if (ch == '/' || ch == '\\') ++p_;
    return State::path;
  }
  if (ch == '?') {
    ++p_;
    return State::query;
  }
  if (ch == '#') {
    ++p_;
    return State::fragment;
  }
  if (ch != eof) {
    if (ch == '/') ++p_;
    return State::path;
  }
  return State::done;
}

// "path state", one segment per turn of the loop: the segment is written percent-encoded after
// its "/", then looked at as the Standard's buffer would be.
State UrlWriter::path(std::string_view first_segment_prefix) {
  const bool special = url_.special_;
  while (true) {
    const std::size_t segment_start = out_.size();
    out_.push_back('/');
    out_.append(first_segment_prefix);
    first_segment_prefix = {};
    std::size_t i = p_;
    std::size_t run_start = i;
    const std::uint8_t end_mask = special ? segment_end | segment_end_if_special : segment_end;
    for (; i < input_.size(); ++i) {
      const auto ch = static_cast<unsigned char>(input_[i]);
      const std::uint8_t kind = segment_table[ch];
      if (kind == 0) continue;
      if ((kind & end_mask) != 0) break;
      if ((kind & segment_encode) != 0) {
        out_.append(input_.data() + run_start, i - run_start);
        percent_encode_byte(ch, out_);
        run_start = i + 1;
      }
    }
    out_.append(input_.data() + run_start, i - run_start);
    p_ = i;
    const int ch = c();
    const bool slash = ch == '/' || (ch == '\\' && special);
    const std::string_view segment = std::string_view(out_).substr(segment_start + 1);
    if (is_double_dot(segment)) {
      // "Shorten url's path, and then if neither c is U+002F (/), nor url is special and c is
      // U+005C (\), append the empty string to url's path."
      out_.resize(segment_start);
      shorten_path();
      if (!slash) out_.push_back('/');
    } else if (is_single_dot(segment)) {
      out_.resize(segment_start);
      if (!slash) out_.push_back('/');
    } else if (is_file_ && segment_start == url_.path_start_ && is_windows_drive_letter(segment)) {
      // "If url's scheme is "file", url's path is empty, and buffer is a Windows drive letter,
      // then replace the second code point in buffer with U+003A (:)."
      out_[segment_start + 2] = ':';
    }
    if (ch == eof) return State::done;
    ++p_;
    if (ch == '?') return State::query;
    if (ch == '#') return State::fragment;
  }
}

State UrlWriter::opaque_path() {
  url_.opaque_path_ = true;
  url_.path_start_ = static_cast<std::uint32_t>(out_.size());
  std::size_t i = p_;
  for (; i < input_.size(); ++i) {
    const auto ch = static_cast<unsigned char>(input_[i]);
    if (ch == '?' || ch == '#') break;
    // "If c is U+0020 SPACE: if remaining starts with "?" or "#", append "%20"; otherwise
    // append U+0020 SPACE." A trailing space would be lost when the query or fragment goes.
    if (ch == ' ') {
      const int next = at(i + 1);
      if (next == '?' || next == '#') {
        out_.append("%20");
      } else {
        out_.push_back(' ');
      }
    } else if (in_encode_set(ch, EncodeSet::c0_control)) {
      percent_encode_byte(ch, out_);
    } else {
      out_.push_back(static_cast<char>(ch));
    }
  }
  p_ = i;
  const int ch = c();
  if (ch == eof) return State::done;
  ++p_;
  return ch == '?' ? State::query : State::fragment;
}

State UrlWriter::query() {
  url_.query_start_ = static_cast<std::uint32_t>(out_.size());
  out_.push_back('?');
  const std::size_t hash = input_.find('#', p_);
  const std::size_t end = hash == std::string_view::npos ? input_.size() : hash;
  percent_encode(input_.substr(p_, end - p_),
                 url_.special_ ? EncodeSet::special_query : EncodeSet::query, out_);
  if (hash == std::string_view::npos) return State::done;
  p_ = hash + 1;
  return State::fragment;
}

State UrlWriter::fragment() {
  url_.fragment_start_ = static_cast<std::uint32_t>(out_.size());
  out_.push_back('#');
  percent_encode(remaining_from_c(), EncodeSet::fragment, out_);
  return State::done;
}

void UrlWriter::finish() {
  // "If url's host is null, url does not have an opaque path, url's path's size is greater
  // than 1, and url's path[0] is the empty string, then append U+002F (/) followed by U+002E
  // (.) to output."
  if (url_.has_host_ || url_.opaque_path_) return;
  const std::size_t path_end =
      url_.query_start_ != Url::npos
          ? url_.query_start_
          : (url_.fragment_start_ != Url::npos ? url_.fragment_start_ : out_.size());
  if (path_end - url_.path_start_ < 2 || out_[url_.path_start_] != '/' ||
      out_[url_.path_start_ + 1] != '/') {
    return;
  }
  out_.insert(url_.path_start_, "/.");
  url_.path_start_ += 2;
  if (url_.query_start_ != Url::npos) url_.query_start_ += 2;
  if (url_.fragment_start_ != Url::npos) url_.fragment_start_ += 2;
}

Result<Url> UrlWriter::run() {
  // Offsets into href are 32-bit; percent-encoding at most triples the input, so a bound of
  // 1 GiB on input and base together keeps every offset in range.
  constexpr std::size_t max_size = std::size_t{1} << 30;
  if (input_.size() + (base_ != nullptr ? base_->href_.size() : 0) > max_size) {
    return fail("URL too long");
  }
  out_.reserve(input_.size() + 8);
  Result<State> state = scheme_start();
  while (state && *state != State::done) {
    switch (*state) {
      case State::no_scheme:
        state = no_scheme();
        break;
      case State::special_relative_or_authority:
        if (c() == '/' && at(p_ + 1) == '/') {
          p_ += 2;
          state = State::special_authority_ignore_slashes;
        } else {
          state = State::relative;
        }
        break;
      case State::path_or_authority:
        if (c() == '/') {
          ++p_;
          state = State::authority;
        } else {
          state = State::path;
        }
        break;
      case State::relative:
        state = relative();
        break;
      case State::relative_slash:
        state = relative_slash();
        break;
      case State::special_authority_slashes:
        if (c() == '/' && at(p_ + 1) == '/') p_ += 2;
        state = State::special_authority_ignore_slashes;
        break;
      case State::special_authority_ignore_slashes:
        while (c() == '/' || c() == '\\') ++p_;
        state = State::authority;
        break;
      case State::authority:
        state = authority();
        break;
      case State::file:
        state = file();
        break;
      case State::file_slash:
        state = file_slash();
        break;
      case State::file_host:
        state = file_host();
        break;
      case State::path_start:
        state = path_start();
        break;
      case State::path:
        state = path(drive_letter_host_);
        drive_letter_host_ = {};
        break;
      case State::opaque_path:
        state = opaque_path();
        break;
      case State::query:
        state = query();
        break;
      case State::fragment:
        state = fragment();
        break;
      case State::done:
        break;
    }
  }
  if (!state) return std::unexpected(state.error());
  finish();
  return std::move(url_);
}

}  // namespace zentik::url::detail

namespace zentik::url {
namespace {

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // "Remove any leading and trailing C0 control or space from input."
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // "Remove all ASCII tab or newline from input." Copy only when there is one.
  if (std::none_of(input.begin(), input.end(), is_tab_or_newline)) {
    return detail::UrlWriter(input, base).run();
  }
  std::string cleaned;
  cleaned.reserve(input.size());
  std::copy_if(input.begin(), input.end(), std::back_inserter(cleaned),
               [](char c) { return !is_tab_or_newline(c); });
  return detail::UrlWriter(cleaned, base).run();
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto base_url = parse(base);
  if (!base_url) return fail("invalid base URL: " + base_url.error().message);
  return parse(input, &*base_url);
}

}  // namespace zentik::url
