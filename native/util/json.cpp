/*
 * Turns JSON text into a `Json` tree and reads typed values back out of it, with failures returned
 * as message strings. Parsing feeds the library's SAX events to a handler that builds the tree
 * itself, so it can judge repeated keys and stop at the depth limit while the text is still being
 * read. The `json_as_` readers check the kind and range of a single value. `RecordView` finds a
 * field by name, in an object or by position in an array, and passes it to those readers.
 */
#include "util/json.h"

#include <cmath>
#include <limits>

namespace lumivane {
namespace {

// Builds the value like nlohmann's own DOM parser, but refuses a key that an object already has.
class StrictSax : public nlohmann::json_sax<Json> {
 public:
  // A null `rule` means that every repeated key is refused.
  StrictSax(Json& root, const DuplicateKeyRule* rule) : root_(root), rule_(rule) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    // `dump` writes a non-finite double as null, so letting one in would silently change the value
    // when it is written back.
    if (!std::isfinite(v)) return refuse("number out of range");
    return put(Json(v));
  }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) override { return enter(Json::object()); }
  // Runs just before the event for the key's value, while the innermost open container is the
  // object that owns the key.
  bool key(string_t& k) override {
    Json& obj = *stack_.back();
    if (obj.contains(k)) {
      bool refused = true;
      if (rule_) {
        // The first entry of `names_` is the root's empty name and is dropped. For
        // {"a":[{"b":1,"b":2}]} the names are "", "a", "", so the rule gets the path "a", "" and
        // the key "b".
        std::vector<std::string> path(names_.begin() + 1, names_.end());
        refused = (*rule_)(path, k);
      }
      if (refused) return refuse("duplicate field `" + k + "`");
    }
    current_key_ = k;
    // Inserts a null slot for a new key, or finds the old one for an accepted duplicate, which the
    // coming value then overwrites: {"a":1,"a":2} ends with 2.
    pending_key_ = &obj[k];
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(Json::array()); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = syntax_message(ex.what(), position);
    return false;
  }

  const std::string& error() const { return error_; }
  bool too_deep() const { return too_deep_; }

 private:
  static std::string syntax_message(std::string what, std::size_t position) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
    auto colon = what.find("] ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    (void)position;
    return what;
  }
  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }
  // Stores a finished value or a new empty container where the parse stands, and returns the
  // address of the stored copy. The addresses in `stack_` stay valid because only the innermost
  // container grows: an array can reallocate its elements only after any child container has been
  // popped.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *pending_key_ = std::move(v);
    return pending_key_;
  }
  bool put(Json v) { return place(std::move(v)) != nullptr; }
  bool enter(Json container) {
    // Checked before anything is placed: with 128 containers open, the next one stops the parse.
    // `error_` stays empty here, and the flag tells the caller to build the message.
    if (stack_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    // Copied now, because keys inside the new container will overwrite `current_key_`. The root
    // and array elements get an empty name.
    std::string name = stack_.empty() || stack_.back()->is_array() ? std::string() : current_key_;
    Json* slot = place(std::move(container));
    if (!slot) return false;
    stack_.push_back(slot);
    names_.push_back(std::move(name));
    return true;
  }
  bool leave() {
    stack_.pop_back();
    names_.pop_back();
    return true;
  }

  Json& root_;
  const DuplicateKeyRule* rule_;
  std::vector<std::string> names_;  // parallel to stack_: the key under which each sits
  std::string current_key_;
  std::vector<Json*> stack_;
  // Slot in the innermost object that waits for its value. It is used by the very next value
  // event, so nested keys may overwrite it afterwards.
  Json* pending_key_ = nullptr;
  std::string error_;
  bool too_deep_ = false;
};

// The reader's message for the bracket that opens one level too many, placed as the parser
// places its syntax errors (line, then column counted from 1). Everything before that bracket
// was read without fault, so a plain count of brackets outside strings finds it.
std::string too_deep_message(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++column;
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character too, so that \" does not end the string.
        ++i;
        ++column;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '\n') {
      ++line;
      column = 0;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) break;
    } else if (c == ']' || c == '}') {
      // Cannot drop below zero, since the parser has already matched each closing bracket up to
      // this point.
      --depth;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
         ": nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
}

std::string type_word(std::string_view expected) { return std::string(expected); }

Error invalid_type(const Json& v, std::string_view expected) {
  return fail("invalid type: " + describe_json(v) + ", expected " + type_word(expected));
}

}  // namespace

// The null pointer becomes an empty `DuplicateKeyRule`, which the overload below treats as no
// rule.
Result<Json> parse_json_strict(std::string_view text) { return parse_json_strict(text, nullptr); }

Result<Json> parse_json_strict(std::string_view text, const DuplicateKeyRule& refuse_duplicate) {
  Json root;
  StrictSax sax(root, refuse_duplicate ? &refuse_duplicate : nullptr);
  bool ok = false;
  try {
    // strict = true: anything but white space after the value is an error.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                         true);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // Tested before `ok`, because a depth stop leaves no error text and would otherwise be reported
  // as plain "invalid JSON".
  if (sax.too_deep()) return fail(too_deep_message(text));
  if (!ok) return fail(sax.error().empty() ? "invalid JSON" : sax.error());
  return root;
}

// The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw out
// of this function.
std::string canonical_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // Goes through `canonical_json` for the quotes and escapes, and so that invalid UTF-8 in the
    // string cannot throw while a message is being built.
    case Json::value_t::string: return "string " + canonical_json(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Result<std::string> json_as_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> json_as_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

// nlohmann keeps a non-negative value built in code as a signed integer; parsed text of a
// non-negative integer is always unsigned.
bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// An integer that gets past the first test is negative, so -1 gives "invalid value" while 1.5 or a
// string gives "invalid type".
Result<std::uint64_t> json_as_u64(const Json& v) {
  if (is_non_negative_integer(v)) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return fail("invalid value: " + describe_json(v) + ", expected u64");
  return invalid_type(v, "u64");
}

Result<std::uint32_t> json_as_u32(const Json& v) {
  if (is_non_negative_integer(v)) {
    auto n = v.get<std::uint64_t>();
    // Compared at 64 bits before narrowing; a bare cast would turn 4294967296 into 0.
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return fail("invalid value: " + describe_json(v) + ", expected u32");
  }
  if (v.is_number_integer()) return fail("invalid value: " + describe_json(v) + ", expected u32");
  return invalid_type(v, "u32");
}

Result<std::int64_t> json_as_i64(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(n);
    return fail("invalid value: " + describe_json(v) + ", expected i64");
  }
  return invalid_type(v, "i64");
}

Result<double> json_as_f64(const Json& v) {
  // Integers are accepted too; those beyond 2^53 may be rounded.
  if (v.is_number()) return v.get<double>();
  return invalid_type(v, "f64");
}

// Checks only the outer shape; a missing field shows up when it is read. An array may be shorter
// than `fields`, its absent tail counting as missing, but not longer: three elements for two
// fields fail with "invalid length 3".
Result<RecordView> RecordView::open(const Json& value, std::string_view record_name,
                                    std::vector<std::string> fields, Form form) {
  RecordView view;
  view.value_ = &value;
  view.fields_ = std::move(fields);
  if (value.is_object()) return view;
  if (value.is_array() && form == Form::ObjectOrArray) {
    if (value.size() > view.fields_.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                  std::string(record_name) + " with " + std::to_string(view.fields_.size()) +
                  " elements");
    return view;
  }
  return invalid_type(value, "struct " + std::string(record_name));
}

// For an object the declared fields are not consulted. For an array the key's index in `fields_`
// selects the element: with fields a and b, [7] gives 7 for a and null for b.
const Json* RecordView::find(std::string_view key) const {
  if (value_->is_object()) {
    auto it = value_->find(std::string(key));
    return it == value_->end() ? nullptr : &*it;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
  }
  return nullptr;
}

// A field holding JSON null counts as present, so the typed reader rejects it as an invalid type,
// not as missing.
Result<const Json*> RecordView::required(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  return v;
}

template <class T, class F>
Result<T> RecordView::typed(std::string_view key, F read) const {
  LV_ASSIGN(const Json* v, required(key));
  return read(*v);
}

Result<std::string> RecordView::string(std::string_view key) const { return typed<std::string>(key, json_as_string); }
Result<bool> RecordView::boolean(std::string_view key) const { return typed<bool>(key, json_as_bool); }
Result<std::uint32_t> RecordView::u32(std::string_view key) const { return typed<std::uint32_t>(key, json_as_u32); }
Result<std::uint64_t> RecordView::u64(std::string_view key) const { return typed<std::uint64_t>(key, json_as_u64); }
Result<std::int64_t> RecordView::i64(std::string_view key) const { return typed<std::int64_t>(key, json_as_i64); }

// Absent and null both read as empty, but a value of another type is still a failure.
Result<std::optional<std::string>> RecordView::optional_string(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  LV_ASSIGN(std::string s, json_as_string(*v));
  return std::optional<std::string>(std::move(s));
}

Result<std::optional<std::uint32_t>> RecordView::optional_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>();
  LV_ASSIGN(std::uint32_t n, json_as_u32(*v));
  return std::optional<std::uint32_t>(n);
}

// Returns a copy, which does not depend on the lifetime of the viewed value.
Result<Json> RecordView::any(std::string_view key) const {
  const Json* v = find(key);
  return v ? *v : Json(nullptr);
}

}  // namespace lumivane
