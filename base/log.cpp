/*
 * Sends each line to standard error and, once a path is set, appends a stamped and redacted copy
 * to a log file that is moved aside before it grows past a limit. write_line drives this: it locks
 * the one shared sink, which holds the path and the registered secrets, then runs redact, stamp
 * and append_rotating. Redaction treats the whole line first and its single tokens after that. A
 * secret must be registered before a line that holds it is written, since lines already in the
 * file are not revisited.
 */
#include "base/log.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace zentik::log {

namespace {

constexpr std::string_view kRemoved = "[removed]";

// The mutex guards both other members. Until open_file succeeds, file is empty and write_line
// stops after standard error.
struct Sink {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
  std::vector<std::string> secrets;
};

Sink& sink() {
  static Sink instance;  // never destroyed before a last line from a static's destructor
  return instance;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where a URL written into a line ends: at white space or a quote around it.
bool ends_token(char c) {
  return is_space(c) || c == '"' || c == '\'' || c == '<' || c == '>';
}

// Works byte by byte, so the result has the length of the input and an offset found in it is valid
// in the original. The cast matters because std::tolower is undefined for negative char values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return out;
}

// Only the text is folded, so the words must be given in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  const std::string folded = lower(text);
  return std::ranges::any_of(
      words, [&](std::string_view word) { return folded.find(word) != std::string::npos; });
}

// A query pair or a field by this name carries a credential.
bool credential_name(std::string_view name) {
  // "code" has to be the whole name, so "zipcode" is kept, while the other words match anywhere:
  // "api_key" and "X-Signature" both count.
  return lower(name) == "code" ||
         contains_any(name, {"token", "key", "secret", "password", "passwd", "sig", "auth",
                             "session", "credential"});
}

// "scheme:" at the start: letters, digits, "+", "-", "." after a first letter.
bool starts_with_scheme(std::string_view token) {
  if (token.empty() || !std::isalpha(static_cast<unsigned char>(token[0]))) return false;
  for (std::size_t i = 1; i < token.size(); ++i) {
    const char c = token[i];
    if (c == ':') return i > 1;  // one letter is a drive, not a scheme
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return false;
}

// Turns "app:cb?code=1&x=2#f" into "app:cb?code=[removed]&x=2#[removed]". Names and harmless pairs
// stay readable.
std::string redact_url(std::string_view url) {
  std::string_view fragment;
  // The fragment comes off first, so that a "?" or "&" inside it is not taken for part of the
  // query.
  if (const auto hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  std::string out;
  const auto question = url.find('?');
  out += url.substr(0, question);
  if (question != std::string_view::npos) {
    out += '?';
    std::string_view query = url.substr(question + 1);
    bool first = true;
    while (true) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      if (!first) out += '&';
      first = false;
      const auto equals = pair.find('=');
      if (equals != std::string_view::npos && credential_name(pair.substr(0, equals))) {
        out += pair.substr(0, equals + 1);
        out += kRemoved;
      } else {
        out += pair;
      }
      if (amp == std::string_view::npos) break;
      query = query.substr(amp + 1);
    }
  }
  if (!fragment.empty()) {
    out += '#';
    out += kRemoved;
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position and the loop would not end.
  if (from.empty()) return;
  // The search resumes behind the inserted text; otherwise replacing "secret" with "[secret]"
  // would find its own output again and again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// "Bearer <token>", "Basic <credentials>": the word after the scheme name goes.
void remove_authorization_values(std::string& text) {
  for (std::string_view scheme : {"bearer ", "basic "}) {
    std::string folded = lower(text);
    for (auto at = folded.find(scheme); at != std::string::npos; at = folded.find(scheme, at + 1)) {
      const auto start = at + scheme.size();
      auto end = start;
      while (end < text.size() && !ends_token(text[end])) ++end;
      if (end == start) continue;
      text.replace(start, end - start, kRemoved);
      // The replacement shifts everything behind it, so the folded copy is rebuilt to keep its
      // offsets in step with text.
      folded = lower(text);
    }
  }
}

// A line that speaks of a key or a token may quote one: it keeps none of its quoted texts.
void remove_quoted_when_credential(std::string& text) {
  if (!contains_any(text, {"key", "token"})) return;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') {
      out += text[i];
      continue;
    }
    // A backslash skips the character after it, so an escaped quote does not end the quoted text.
    // Without a closing quote, everything to the end of the line is dropped.
    auto close = i + 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    out += kRemoved;
    // A backslash as the last character can push close one past the end, hence the clamp. The
    // loop's own increment then steps over the closing quote.
    i = std::min(close, text.size());
  }
  text = std::move(out);
}

std::string flattened(std::string_view line) {
  std::string out(line);
  std::ranges::replace(out, '\n', ' ');
  std::ranges::replace(out, '\r', ' ');
  return out;
}

void write_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string redact(std::string_view line, std::span<const std::string> secrets) {
  std::string text = flattened(line);
  // Secrets go first, while the line still has its original wording; the later steps could cut one
  // in half and leave a rest that no longer matches.
  for (const auto& secret : secrets) replace_all(text, secret, "[secret]");
  remove_quoted_when_credential(text);
  remove_authorization_values(text);

  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (ends_token(text[i])) {
      out += text[i++];
      continue;
    }
    auto end = i;
    while (end < text.size() && !ends_token(text[end])) ++end;
    const std::string_view token = std::string_view(text).substr(i, end - i);
    out += starts_with_scheme(token) ? redact_url(token) : std::string(token);
    i = end;
  }
  return out;
}

std::string stamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // floor rounds down even before 1970, so the time of day is never negative: one millisecond
  // before the epoch gives 23:59:59.999 on the previous day.
  const auto millis = floor<milliseconds>(at);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss time{millis - day};
  std::array<char, 40> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text.data();
}

Result<void> append_rotating(const std::filesystem::path& file, std::string_view text,
                             std::uintmax_t rotate_at) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // A missing file reports an error here and is simply created below. With a limit of 100 and 90
  // bytes present, 10 more still fit and 11 rotate. An empty file is not rotated, so a single line
  // longer than the limit is still written.
  if (!error && size > 0 && size + text.size() > rotate_at) {
    auto older = file;
    older += ".1";
    // Only one older file is kept. A failure here is not checked, because the rename sets error
    // anew and decides the outcome.
    std::filesystem::remove(older, error);
    std::filesystem::rename(file, older, error);
    if (error) return fail("the log file could not be moved aside: " + error.message());
  }
  // Opened for each line: lines are few, and another copy of the program may rotate the file
  // between two of them.
  std::ofstream stream(file, std::ios::binary | std::ios::app);
  if (!stream) return fail("the log file could not be opened");
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered bytes may reach the disk only on close, so the stream is tested after it.
  stream.close();
  if (!stream) return fail("the log file could not be written");
  return {};
}

void write_line(std::string_view line) noexcept {
  try {
    write_stderr(line);
    auto& state = sink();
    // Held through the append, so that threads cannot rotate or write the file at the same time.
    std::scoped_lock lock(state.mutex);
    if (!state.file) return;
    const std::string text =
        stamp(std::chrono::system_clock::now()) + redact(line, state.secrets) + "\n";
    // A log that cannot be written must not take its lines' program with it: they reached
    // standard error.
    (void)append_rotating(*state.file, text);
  } catch (...) {
  }
}

// Only makes the folder and stores the path; the file itself is created by the first line written.
// On failure the previous path stays in use.
Result<void> open_file(std::filesystem::path file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error)
    return fail("could not make the log folder " + file.parent_path().string() + ": " +
                error.message());
  auto& state = sink();
  std::scoped_lock lock(state.mutex);
  state.file = std::move(file);
  return {};
}

void open_default_file(std::string_view identifier) noexcept {
  try {
    auto file = default_file(identifier);
    if (file) {
      auto opened = open_file(*std::move(file));
      if (opened) return;
      // Puts the second failure where the first would be, so one message below serves both.
      file = std::unexpected(opened.error());
    }
    write_stderr("could not open the log file: " + file.error().message);
  } catch (...) {
  }
}

void keep_out(std::string secret) {
  if (secret.empty()) return;
  auto& state = sink();
  std::scoped_lock lock(state.mutex);
  state.secrets.push_back(std::move(secret));
}

}  // namespace zentik::log
