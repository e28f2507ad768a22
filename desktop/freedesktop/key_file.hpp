// The key-file format of freedesktop.org that desktop entries, autostart entries and
// mimeapps.list share: "[Group]" headers, "Key=Value" lines, "#" comments.
//
// Editing keeps every line it does not change byte for byte, so a file the user or another
// program wrote comes back as it was apart from the keys we set or remove.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zentik::desktop::freedesktop {

class KeyFile {
 public:
  KeyFile() = default;
  // Never fails: lines that are neither a group header nor a key are kept as they are.
  [[nodiscard]] static KeyFile parse(std::string_view text);

  // The raw (still escaped) value of the key's last occurrence in the group, as readers that
  // merge repeated groups and keys see it; nullopt when absent.
  [[nodiscard]] std::optional<std::string> raw_value(std::string_view group,
                                                     std::string_view key) const;
  // The value with the string escapes (\s \n \t \r \\) decoded.
  [[nodiscard]] Result<std::optional<std::string>> string_value(std::string_view group,
                                                                std::string_view key) const;
  // "true"/"false" (and "1"/"0", which common readers accept too); other text is an error.
  [[nodiscard]] Result<std::optional<bool>> bool_value(std::string_view group,
                                                       std::string_view key) const;
  // A ";"-separated list, each element decoded; "\;" is a semicolon inside an element.
  [[nodiscard]] Result<std::optional<std::vector<std::string>>> list_value(
      std::string_view group, std::string_view key) const;

  // Sets the key to `raw_value` (already escaped; see escape_value) where it first stood,
  // dropping any repetition; a new key goes to the end of the group, a new group to the end of
  // the file.
  void set_raw(std::string_view group, std::string_view key, std::string_view raw_value);
  void set_string(std::string_view group, std::string_view key, std::string_view value);
  // Removes every occurrence of the key in the group; false when there was none.
  bool remove(std::string_view group, std::string_view key);

  // The text, each line ended by a line feed.
  [[nodiscard]] std::string to_string() const;

 private:
  struct Line {
    std::string text;   // as read, without the line feed
    std::string group;  // the group the line belongs to ("" before the first header)
    std::string key;    // for "Key=Value" lines; empty otherwise
    std::string value;  // raw value, for key lines
    bool header = false;
  };

  std::vector<Line> lines_;
};

// Escapes a string for a value: backslash, line feed, tab and carriage return, and a leading
// space that readers would otherwise trim.
[[nodiscard]] std::string escape_value(std::string_view value);
// The reverse; an unknown escape is an error.
[[nodiscard]] Result<std::string> unescape_value(std::string_view raw);

}  // namespace zentik::desktop::freedesktop
