#include "base/json.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

namespace zentik::json {

namespace detail {

// Builds the tree from parser events like nlohmann's own DOM builder, but notes every key that
// an object receives twice and refuses nesting beyond kMaxDepth.
class DocumentBuilder {
 public:
  DocumentBuilder(Document& document, std::string_view text) : document_(document), text_(text) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(Value::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(Value::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(Value::number_float_t value, const std::string& /*text*/) {
    return put(value) != nullptr;
  }
  bool string(std::string& value) { return put(std::move(value)) != nullptr; }
  bool binary(Value::binary_t& value) { return put(Value::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t /*unknown*/) { return open(Value::object()); }
  bool start_array(std::size_t /*unknown*/) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(name));
    if (!inserted) {
      document_.duplicates_[&members].insert(it->first);
      document_.shadowed_.push_back(std::move(it->second));
      it->second = nullptr;
    }
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t byte, const std::string& last_token,
                   const nlohmann::detail::exception& error) {
    error_ = describe_parse_error(error.what(), last_token);
    // Syntax errors carry their position; a number out of range ("1e999") does not.
    if (!error_.starts_with("parse error at ")) error_ = position(byte) + error_;
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Where the next value goes: the root, the end of the open array, or the slot of the last key.
  Value* put(Value value) {
    if (stack_.empty()) {
      document_.root_ = std::move(value);
      return &document_.root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Value::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "nesting too deep: more than " + std::to_string(kMaxDepth) +
               " levels of arrays and objects";
      return false;
    }
    stack_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // In the form nlohmann uses for syntax errors; `byte` counts the bytes read so far.
  std::string position(std::size_t byte) const {
    const auto read = text_.substr(0, std::min(byte, text_.size()));
    const auto line = 1 + std::count(read.begin(), read.end(), '\n');
    const auto line_start = read.rfind('\n');
    const auto column =
        line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": ";
  }

  // nlohmann's text is "[json.exception.parse_error.101] parse error at line 1, column 7: ...;
  // last read: '<token>'; ...". The tag means nothing to a reader, and the token is the input
  // itself: it can be long and hold bytes that are not text, and the message may end up on a
  // log line or in a page. Keep its last few bytes, with anything outside printable ASCII
  // written as \xNN.
  static std::string describe_parse_error(std::string_view what, const std::string& token) {
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    const std::string quoted = "'" + token + "'";
    const auto at = what.find(quoted);
    if (at == std::string_view::npos) return sanitize(what);
    constexpr std::size_t kKeep = 32;
    std::string shown = token.size() > kKeep ? "..." + token.substr(token.size() - kKeep) : token;
    return sanitize(what.substr(0, at)) + "'" + sanitize(shown) + "'" +
           sanitize(what.substr(at + quoted.size()));
  }

  static std::string sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
      if (c >= 0x20 && c < 0x7f) {
        out += c;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
        out += buf;
      }
    }
    return out;
  }

  Document& document_;
  std::string_view text_;
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
  std::string error_;
};

namespace {

// A string shown in a message is cut after this many bytes, at a character boundary.
constexpr std::size_t kShownStringBytes = 100;

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Value::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Value::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() <= kShownStringBytes) return "string " + to_compact_string(value);
      std::size_t cut = kShownStringBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      return "string " + to_compact_string(Value(text.substr(0, cut))) + "...";
    }
    case Value::value_t::array:
      return "array";
    case Value::value_t::object:
      return "object";
    case Value::value_t::binary:
      return "binary data";
    case Value::value_t::discarded:
      break;
  }
  return "nothing";
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

}  // namespace

Error invalid_type(const Value& found, std::string_view expected) {
  return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

// nlohmann keeps non-negative numbers from text as unsigned and negative ones as signed; a Value
// built in code may hold a non-negative signed one too.
Result<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                                 std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(value, expected));
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < min || n > max) return std::unexpected(invalid_value(value, expected));
    return n;
  }
  return std::unexpected(invalid_type(value, expected));
}

Result<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max,
                                    std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(value, expected));
    return n;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
      return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace detail

Result<Document> parse_document(std::string_view text) {
  // Nothing thrown inside (allocation failure included) may leave this function: callers run
  // on threads and in callbacks where an exception would end the program.
  try {
    Document document;
    detail::DocumentBuilder builder(document, text);
    if (!Value::sax_parse(text.begin(), text.end(), &builder)) {
      return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    }
    return document;
  } catch (const std::exception& e) {
    return fail(std::string("could not parse JSON: ") + e.what());
  } catch (...) {
    return fail("could not parse JSON");
  }
}

Result<Value> parse(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return std::unexpected(std::move(document.error()));
  return std::move(*document).take_value();
}

namespace {

template <class V>
std::string dump(const V& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/false, V::error_handler_t::replace);
}

}  // namespace

std::string to_compact_string(const Value& value) {
  return dump(value, -1);
}
std::string to_compact_string(const OrderedValue& value) {
  return dump(value, -1);
}
std::string to_pretty_string(const Value& value) {
  return dump(value, 2);
}
std::string to_pretty_string(const OrderedValue& value) {
  return dump(value, 2);
}

bool Node::has_duplicate(std::string_view key) const {
  if (document_ == nullptr || document_->duplicates_.empty() || !value_->is_object()) return false;
  const auto it = document_->duplicates_.find(&value_->get_ref<const Value::object_t&>());
  return it != document_->duplicates_.end() && it->second.contains(std::string(key));
}

Fields::Fields(Node object) : object_(object) {
  if (!object_.value().is_object()) error_ = detail::invalid_type(object_.value(), "an object");
}

const Value* Fields::find(std::string_view name, std::initializer_list<std::string_view> aliases,
                          bool required) {
  const auto& members = object_.value().get_ref<const Value::object_t&>();
  const Value* found = nullptr;
  int occurrences = 0;
  const auto look = [&](std::string_view key) {
    const auto it = members.find(key);
    if (it == members.end()) return;
    occurrences += object_.has_duplicate(key) ? 2 : 1;
    found = &it->second;
  };
  look(name);
  for (std::string_view alias : aliases) look(alias);
  if (occurrences > 1) {
    error_ = Error{"duplicate field `" + std::string(name) + "`"};
    return nullptr;
  }
  if (found == nullptr && required) error_ = Error{"missing field `" + std::string(name) + "`"};
  return found;
}

Result<void> Fields::finish() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace zentik::json
