#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumivane {

// A failure is one human-readable message string; it travels to the page unchanged.
struct Error {
  std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// Value or one message string. Library exceptions are caught where the library is called;
// none crosses a Result boundary.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  // A value of another type that converts to T (a `Json` answering an `OrderedJson` call).
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             std::is_convertible_v<U &&, T>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  // A result of another value type whose value converts to this one.
  template <class U>
    requires(!std::is_same_v<T, U> && std::is_constructible_v<T, U &&>)
  Result(Result<U>&& other)
      : v_(other.ok() ? std::variant<T, Error>(std::in_place_index<0>, T(std::move(other).value()))
                      : std::variant<T, Error>(std::in_place_index<1>, std::move(other).take_error())) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace lumivane

// Propagates a failure out of a function returning any Result.
#define LV_TRY(expr)                                        \
  do {                                                      \
    auto lv_try_result_ = (expr);                           \
    if (!lv_try_result_.ok()) return std::move(lv_try_result_).take_error(); \
  } while (0)

#define LV_CONCAT_INNER(a, b) a##b
#define LV_CONCAT(a, b) LV_CONCAT_INNER(a, b)
// Binds the value of a Result to `decl`, or returns its failure.
#define LV_ASSIGN(decl, expr) LV_ASSIGN_IMPL(LV_CONCAT(lv_assign_, __LINE__), decl, expr)
#define LV_ASSIGN_IMPL(tmp, decl, expr)                     \
  auto tmp = (expr);                                        \
  if (!tmp.ok()) return std::move(tmp).take_error();        \
  decl = std::move(tmp).value()
