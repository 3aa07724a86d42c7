#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace lumivane {

// nlohmann's default object is a std::map, so keys always come out in ascending byte order.
using Json = nlohmann::json;

// The deepest nesting of arrays and objects any reader takes. Nothing that copies, compares or
// writes a Json value guards its own recursion, so this bound on every value read from outside is
// what keeps a hostile text from exhausting the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses one JSON text strictly: duplicate object keys are refused, nothing but white space may
// follow the value, numbers keep the kind of their token (unsigned, negative, fractional), and
// nesting deeper than kMaxJsonDepth is refused.
Result<Json> parse_json_strict(std::string_view text);

// Decides for a key met twice in one object whether the text is refused (true) or the later
// value wins (false). `path` holds the keys leading to that object ("" for an array element).
using DuplicateKeyRule =
    std::function<bool(const std::vector<std::string>& path, const std::string& key)>;
// As above, with duplicate keys judged by `refuse_duplicate`.
Result<Json> parse_json_strict(std::string_view text, const DuplicateKeyRule& refuse_duplicate);

// Compact JSON with the keys of every object in ascending byte order.
std::string canonical_json(const Json& value);

// Two-space indented JSON, keys in ascending order, no final line break.
std::string pretty_json(const Json& value);

// How a value shows in a reader's message: `string "x"`, `integer `5``, `map`, ...
std::string describe_json(const Json& value);

// Reads one typed value; `expected` names the type in the message ("a string", "u32", ...).
Result<std::string> json_as_string(const Json& value);
Result<bool> json_as_bool(const Json& value);
Result<std::uint32_t> json_as_u32(const Json& value);
Result<std::uint64_t> json_as_u64(const Json& value);
Result<std::int64_t> json_as_i64(const Json& value);
Result<double> json_as_f64(const Json& value);

// True for an integer token (or value) that is zero or more.
bool is_non_negative_integer(const Json& value);

// A typed record read from a JSON object (unknown keys ignored) or, where the record allows it,
// from an array holding its fields in declaration order.
class RecordView {
 public:
  enum class Form { ObjectOnly, ObjectOrArray };

  // The view keeps a pointer to `value`, which must outlive it.
  static Result<RecordView> open(const Json& value, std::string_view record_name,
                                 std::vector<std::string> fields, Form form = Form::ObjectOnly);

  // Null when the field is absent.
  const Json* find(std::string_view key) const;

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<Json> any(std::string_view key) const;  // absent reads as null

 private:
  RecordView() = default;
  Result<const Json*> required(std::string_view key) const;
  template <class T, class F>
  Result<T> typed(std::string_view key, F read) const;

  const Json* value_ = nullptr;
  std::vector<std::string> fields_;
};

}  // namespace lumivane
