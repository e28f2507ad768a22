// JSON on nlohmann/json: parsing that never throws, writers with a fixed layout, and a strict
// reader for typed records that sees every occurrence of a key.
//
// Typed reading, in short:
//
//   struct Entry { std::string url; std::optional<std::string> notes; };
//   Result<void> read_json(json::Node node, Entry& out) {   // found by argument-dependent lookup
//     json::Fields fields(node);
//     fields.required("url", out.url);
//     fields.optional("notes", out.notes);
//     return fields.finish();
//   }
//   auto table = json::parse_as<std::map<std::string, Entry>>(text);  // Result<std::map<...>>
//
// Readable types: bool, the integer types (range-checked), double, std::string, Value (the raw
// value, unchecked), std::optional<T> (null reads as empty), std::vector<T>,
// std::map<std::string, T> (a key given twice is "duplicate key `k`"), and any record type with a
// `read_json(json::Node, T&)` as above.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"

namespace zentik::json {

using Value = nlohmann::json;
// For writing records whose keys must appear in a fixed order; Value sorts its keys.
using OrderedValue = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused, so that no later recursive walk over
// a value from outside (copying, writing, reading) can exhaust the stack.
inline constexpr std::size_t kMaxDepth = 512;

// One JSON text and nothing after it (white space aside). A key given twice keeps its last value.
// The error names where and what the problem is: "parse error at line 1, column 7: syntax error
// while parsing object key - ...".
[[nodiscard]] Result<Value> parse(std::string_view text);

// No white space at all and no trailing newline.
[[nodiscard]] std::string to_compact_string(const Value& value);
[[nodiscard]] std::string to_compact_string(const OrderedValue& value);
// Two spaces per level, one key or element per line, ": " after keys, "{}" and "[]" when empty,
// no trailing newline.
[[nodiscard]] std::string to_pretty_string(const Value& value);
[[nodiscard]] std::string to_pretty_string(const OrderedValue& value);
// Both writers put U+FFFD in place of bytes that are not UTF-8 rather than fail.

class Document;
namespace detail {
struct NodeAccess;
class DocumentBuilder;
}  // namespace detail

// A value inside a Document, or a standalone Value (which has no duplicate keys left to report).
// A view: it must not outlive what it points into.
class Node {
 public:
  Node(const Value& value) : value_(&value) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const Value& value() const { return *value_; }
  // Whether this object held `key` more than once in the parsed text.
  [[nodiscard]] bool has_duplicate(std::string_view key) const;

 private:
  friend class Document;
  friend struct detail::NodeAccess;
  Node(const Value& value, const Document* document) : value_(&value), document_(document) {}

  const Value* value_;
  const Document* document_ = nullptr;
};

// A parsed text that remembers, per object, which keys it held more than once. Movable only:
// the record of duplicates is tied to the storage of this tree.
class Document {
 public:
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  [[nodiscard]] Node root() const { return Node(root_, this); }
  // The whole value; for a key given twice, its last value.
  [[nodiscard]] const Value& value() const { return root_; }
  [[nodiscard]] Value take_value() && { return std::move(root_); }

 private:
  friend class Node;
  friend class detail::DocumentBuilder;
  friend Result<Document> parse_document(std::string_view text);
  Document() = default;

  Value root_;
  // Values overwritten by a later occurrence of their key. They stay alive so that no object
  // built later can reuse their storage address and inherit their entry in duplicates_.
  std::vector<Value> shadowed_;
  std::unordered_map<const Value::object_t*, std::unordered_set<std::string>> duplicates_;
};

// Like parse, keeping the record of duplicate keys for strict reading.
[[nodiscard]] Result<Document> parse_document(std::string_view text);

// Reads the fields of one object into a record. Stops at the first problem, which finish()
// returns; later calls then do nothing. Keys that are not read are ignored, duplicates included.
// Messages: "missing field `version`", "duplicate field `version`" (an alias counts as the same
// field, so "version" and its alias "name" together are a duplicate), and those of the value
// readers ("invalid type: string \"x\", expected u32", "invalid value: integer `-1`, expected
// u32").
class Fields {
 public:
  explicit Fields(Node object);

  // Must be present exactly once (under its name or one alias). A std::optional field must be
  // present but may be null.
  template <class T>
  void required(std::string_view name, T& out,
                std::initializer_list<std::string_view> aliases = {});
  // May be absent, which leaves `out` as it was (a default set beforehand stays). Null reads as
  // empty only into a std::optional.
  template <class T>
  void optional(std::string_view name, T& out,
                std::initializer_list<std::string_view> aliases = {});

  [[nodiscard]] Result<void> finish() const;

 private:
  // The single occurrence of the field, or nullptr (then error_ is set if that is a problem).
  const Value* find(std::string_view name, std::initializer_list<std::string_view> aliases,
                    bool required);

  Node object_;
  std::optional<Error> error_;
};

template <class T>
[[nodiscard]] Result<void> read(Node node, T& out);

template <class T>
[[nodiscard]] Result<T> read(Node node) {
  T out{};
  if (auto r = read(node, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// parse_document, then read the whole document as a T.
template <class T>
[[nodiscard]] Result<T> parse_as(std::string_view text);

// ---------------------------------------------------------------------------------------------

namespace detail {

struct NodeAccess {
  static Node child(const Node& parent, const Value& value) {
    return Node(value, parent.document_);
  }
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_string_map = false;
template <class T, class C, class A>
inline constexpr bool is_string_map<std::map<std::string, T, C, A>> = true;

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// "u32", "i64": the name the messages use for an integer type.
template <Integer T>
std::string integer_name() {
  return (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

[[nodiscard]] Error invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] Result<std::int64_t> read_signed(const Value& value, std::int64_t min,
                                               std::int64_t max, std::string_view expected);
[[nodiscard]] Result<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max,
                                                  std::string_view expected);

}  // namespace detail

template <class T>
Result<void> read(Node node, T& out) {
  const Value& v = node.value();
  if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::unexpected(detail::invalid_type(v, "a boolean"));
    out = v.get<bool>();
  } else if constexpr (detail::Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      auto n = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                   detail::integer_name<T>());
      if (!n) return std::unexpected(std::move(n.error()));
      out = static_cast<T>(*n);
    } else {
      auto n = detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::integer_name<T>());
      if (!n) return std::unexpected(std::move(n.error()));
      out = static_cast<T>(*n);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return std::unexpected(detail::invalid_type(v, "f64"));
    out = v.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return std::unexpected(detail::invalid_type(v, "a string"));
    out = v.get_ref<const std::string&>();
  } else if constexpr (detail::is_optional<T>) {
    if (v.is_null()) {
      out.reset();
    } else {
      typename T::value_type inner{};
      if (auto r = read(node, inner); !r) return r;
      out = std::move(inner);
    }
  } else if constexpr (detail::is_vector<T>) {
    if (!v.is_array()) return std::unexpected(detail::invalid_type(v, "an array"));
    T items;
    items.reserve(v.size());
    for (const Value& element : v) {
      typename T::value_type item{};
      if (auto r = read(detail::NodeAccess::child(node, element), item); !r) return r;
      items.push_back(std::move(item));
    }
    out = std::move(items);
  } else if constexpr (detail::is_string_map<T>) {
    if (!v.is_object()) return std::unexpected(detail::invalid_type(v, "an object"));
    T entries;
    for (const auto& [key, element] : v.get_ref<const Value::object_t&>()) {
      if (node.has_duplicate(key)) return fail("duplicate key `" + key + "`");
      typename T::mapped_type item{};
      if (auto r = read(detail::NodeAccess::child(node, element), item); !r) return r;
      entries.emplace(key, std::move(item));
    }
    out = std::move(entries);
  } else {
    // A record: its own reader, found by argument-dependent lookup.
    return read_json(node, out);
  }
  return {};
}

template <class T>
void Fields::required(std::string_view name, T& out,
                      std::initializer_list<std::string_view> aliases) {
  if (error_) return;
  const Value* v = find(name, aliases, /*required=*/true);
  if (v == nullptr) return;
  if (auto r = read(detail::NodeAccess::child(object_, *v), out); !r) error_ = std::move(r.error());
}

template <class T>
void Fields::optional(std::string_view name, T& out,
                      std::initializer_list<std::string_view> aliases) {
  if (error_) return;
  const Value* v = find(name, aliases, /*required=*/false);
  if (v == nullptr) return;
  if (auto r = read(detail::NodeAccess::child(object_, *v), out); !r) error_ = std::move(r.error());
}

template <class T>
Result<T> parse_as(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return read<T>(document->root());
}

}  // namespace zentik::json
