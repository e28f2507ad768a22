/*
 * Parses key-file text into a list of Line records in file order, looks values up in it, edits it
 * and writes it back. Each record holds the original text beside the decoded group, key and raw
 * value; lookups use the decoded parts while to_string writes only the text, so an edit must
 * change both together. Reading takes a raw value first and then unescapes it, and set_string
 * escapes before it hands over to set_raw. When a key is repeated, the last occurrence is the one
 * read.
 */
#include "desktop/freedesktop/key_file.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace zentik::desktop::freedesktop {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

bool is_blank_line(std::string_view text) {
  // A carriage return counts as blank because Line::text keeps the one from a CRLF ending. Empty
  // text is blank too.
  return std::ranges::all_of(text, [](char c) { return is_blank(c) || c == '\r'; });
}

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

KeyFile KeyFile::parse(std::string_view text) {
  KeyFile file;
  std::string group;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A final line feed leaves nothing to parse, so "a\nb" and "a\nb\n" both give two lines, and
    // to_string ends both with a line feed.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    Line line;
    line.text = std::string(raw);
    line.group = group;
    std::string_view content = raw;
    // Dropped only from the view being parsed; line.text has its copy already and keeps the
    // carriage return.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    const std::string_view stripped = trim_left(content);
    // Both brackets must be there, so the header has at least two characters and size() - 2 below
    // cannot wrap. "[]" gives an empty group name.
    if (stripped.starts_with('[') && trim_right(stripped).ends_with(']')) {
      const std::string_view header = trim_right(stripped);
      group = std::string(header.substr(1, header.size() - 2));
      line.group = group;
      line.header = true;
    } else if (!stripped.empty() && stripped.front() != '#') {
      // Only the first "=" splits: "Exec=run --x=1" has the key "Exec" and the value "run --x=1".
      // Blanks around the "=" go, while those at the end of the value stay. A line such as "=x"
      // gets an empty key, which raw_value skips.
      if (const std::size_t eq = stripped.find('='); eq != std::string_view::npos) {
        line.key = std::string(trim_right(stripped.substr(0, eq)));
        line.value = std::string(trim_left(stripped.substr(eq + 1)));
      }
    }
    file.lines_.push_back(std::move(line));
  }
  return file;
}

std::optional<std::string> KeyFile::raw_value(std::string_view group, std::string_view key) const {
  std::optional<std::string> found;
  for (const Line& line : lines_) {
    if (!line.header && !line.key.empty() && line.group == group && line.key == key) {
      // No early exit: a later occurrence overwrites an earlier one, even from a second block of
      // the same group.
      found = line.value;
    }
  }
  return found;
}

Result<std::optional<std::string>> KeyFile::string_value(std::string_view group,
                                                         std::string_view key) const {
  auto raw = raw_value(group, key);
  // An absent key is a success that holds nullopt; only a bad escape gives an error.
  if (!raw) return std::optional<std::string>{};
  auto value = unescape_value(*raw);
  if (!value) return fail("key `" + std::string(key) + "`: " + value.error().message);
  return std::optional<std::string>(std::move(*value));
}

Result<std::optional<bool>> KeyFile::bool_value(std::string_view group,
                                                std::string_view key) const {
  auto raw = raw_value(group, key);
  if (!raw) return std::optional<bool>{};
  // parse keeps blanks at the end of a value, so "true " needs this trim to count as true.
  const std::string_view text = trim_right(*raw);
  if (text == "true" || text == "1") return std::optional<bool>(true);
  if (text == "false" || text == "0") return std::optional<bool>(false);
  return fail("key `" + std::string(key) + "` holds `" + *raw + "`, not a boolean");
}

// Splits the value while it is still escaped and decodes each element on its own. The raw text
// "a\;b;c;" gives "a;b" and "c". An empty element between separators is kept, so "a;;b" gives
// three items, while an empty value gives an empty list.
Result<std::optional<std::vector<std::string>>> KeyFile::list_value(std::string_view group,
                                                                    std::string_view key) const {
  auto raw = raw_value(group, key);
  if (!raw) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> items;
  std::string element;
  auto finish = [&]() -> Result<void> {
    auto value = unescape_value(element);
    if (!value) return fail("key `" + std::string(key) + "`: " + value.error().message);
    items.push_back(std::move(*value));
    element.clear();
    return {};
  };
  const std::string& text = *raw;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == ';') {
        element += ';';
      } else {
        // Other escapes are copied as a pair for unescape_value to decode. Taking both characters
        // at once matters for "\\;": the second backslash belongs to the first, so the semicolon
        // still separates.
        element += text[i];
        element += text[i + 1];
      }
      ++i;
    } else if (text[i] == ';') {
      if (auto r = finish(); !r) return std::unexpected(std::move(r.error()));
    } else {
      // A lone backslash at the very end also lands here and makes unescape_value fail in the last
      // finish().
      element += text[i];
    }
  }
  // The separator after the last element is optional.
  if (!element.empty()) {
    if (auto r = finish(); !r) return std::unexpected(std::move(r.error()));
  }
  return std::optional<std::vector<std::string>>(std::move(items));
}

void KeyFile::set_raw(std::string_view group, std::string_view key, std::string_view raw_value) {
  std::string text = std::string(key) + "=" + std::string(raw_value);
  auto matches = [&](const Line& line) {
    return !line.header && line.group == group && line.key == key;
  };
  auto first = std::ranges::find_if(lines_, matches);
  if (first != lines_.end()) {
    first->text = std::move(text);
    first->value = std::string(raw_value);
    // Walks back from the end to just after `first`. Erasing there leaves `first` valid, and
    // erase() returns the position after the gap, so the next --it reaches the line before the
    // erased one.
    for (auto it = lines_.end(); it - 1 != first;) {
      --it;
      if (matches(*it)) it = lines_.erase(it);
    }
    return;
  }

  Line line;
  line.text = std::move(text);
  line.group = std::string(group);
  line.key = std::string(key);
  line.value = std::string(raw_value);
  // After the last line of the group's last block that is not blank, so that the blank line
  // separating it from the next group stays where it was.
  std::optional<std::size_t> insert_after;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // A later header of the same group moves the position on to that block. For the lines "[A]",
    // "x=1", "", "[B]" and group A the result is 1, so the new line goes in at index 2, ahead of
    // the blank one.
    if (lines_[i].header && lines_[i].group == group) insert_after = i;
    if (insert_after && !lines_[i].header && lines_[i].group == group &&
        !is_blank_line(lines_[i].text)) {
      insert_after = i;
    }
  }
  if (insert_after) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*insert_after) + 1, std::move(line));
    return;
  }
  // A new group is set off by one blank line, unless the file is empty or already ends in one.
  if (!lines_.empty() && !is_blank_line(lines_.back().text)) {
    Line blank;
    blank.group = lines_.back().group;
    lines_.push_back(std::move(blank));
  }
  Line header;
  header.text = "[" + std::string(group) + "]";
  header.group = std::string(group);
  header.header = true;
  lines_.push_back(std::move(header));
  lines_.push_back(std::move(line));
}

void KeyFile::set_string(std::string_view group, std::string_view key, std::string_view value) {
  set_raw(group, key, escape_value(value));
}

bool KeyFile::remove(std::string_view group, std::string_view key) {
  // Only key lines go; the group's header stays even when no key is left under it.
  return std::erase_if(lines_, [&](const Line& line) {
           return !line.header && line.group == group && line.key == key;
         }) > 0;
}

std::string KeyFile::to_string() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.text;
    text += '\n';
  }
  return text;
}

std::string escape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    switch (const char c = value[i]) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a space at the start needs the escape, since parse trims blanks there: two spaces
        // and "a" become "\s a", and the second space survives because trimming stops at the
        // backslash.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::string> unescape_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // This check keeps raw[++i] below within the text.
    if (i + 1 == raw.size()) return fail("the value ends in a lone backslash");
    switch (raw[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // "\;" ends here as well; list_value has already resolved it before it calls this
        // function.
        return fail(std::string("invalid escape sequence \\") + raw[i]);
    }
  }
  return out;
}

}  // namespace zentik::desktop::freedesktop
