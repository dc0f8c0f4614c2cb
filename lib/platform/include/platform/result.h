// The project's result type: a value or an error, never an exception.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace brevlon {

// An error that carries a human-readable message. Callers that add context
// prefix it: Error{"Failed to fetch latest commit data: " + cause.message}.
// Running out of memory is a kind of its own, which callers test rather than
// the text; an error made with context added is of the other kind.
struct Error {
  enum class Kind : std::uint8_t { Other, OutOfMemory };
  std::string message;
  Kind kind = Kind::Other;
  bool out_of_memory() const { return kind == Kind::OutOfMemory; }
  bool operator==(const Error&) const = default;
};

// The one text of running out of memory, as every layer reports it: short
// enough to fit a string's own buffer, so making it needs no memory.
inline constexpr std::string_view out_of_memory_text = "out of memory";

// The error of work that ran out of memory. Allocates nothing (see
// out_of_memory_text), so it can be made where memory has run out.
inline Error out_of_memory_error() noexcept { return Error{std::string(out_of_memory_text), Error::Kind::OutOfMemory}; }

// Taking the value of a failed result, or the error of a successful one, is
// a programming error: the process stops with a message instead of throwing
// (no exception may reach a host).
[[noreturn]] inline void result_misused(const char* what) {
  std::fprintf(stderr, "brevlon: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

template <class P>
P* checked_alternative(P* alternative, const char* what) {
  if (alternative == nullptr) result_misused(what);
  return alternative;
}

// Holds either a T or an E. Construct from either (implicitly); test with
// ok() or operator bool, then take value() or error().
template <class T, class E = Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>, "value and error types must differ");

 public:
  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, E> &&
                                              !std::is_same_v<std::decay_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *checked_alternative(std::get_if<0>(&state_), value_misused); }
  const T& value() const& { return *checked_alternative(std::get_if<0>(&state_), value_misused); }
  T&& value() && { return std::move(*checked_alternative(std::get_if<0>(&state_), value_misused)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return *checked_alternative(std::get_if<1>(&state_), error_misused); }
  const E& error() const& { return *checked_alternative(std::get_if<1>(&state_), error_misused); }
  E&& error() && { return std::move(*checked_alternative(std::get_if<1>(&state_), error_misused)); }

 private:
  static constexpr const char* value_misused = "the value of a failed result was taken";
  static constexpr const char* error_misused = "the error of a successful result was taken";
  std::variant<T, E> state_;
};

// A result without a value: success, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace brevlon

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, otherwise declares `var` holding the value.
#define BREVLON_CONCAT_INNER(a, b) a##b
#define BREVLON_CONCAT(a, b) BREVLON_CONCAT_INNER(a, b)
#define BREVLON_TRY(var, expr)                                        \
  auto BREVLON_CONCAT(brevlon_try_, __LINE__) = (expr);               \
  if (!BREVLON_CONCAT(brevlon_try_, __LINE__).ok())                   \
    return std::move(BREVLON_CONCAT(brevlon_try_, __LINE__)).error(); \
  auto var = std::move(BREVLON_CONCAT(brevlon_try_, __LINE__)).value()
// The same for a Result<void> (or a result whose value is not needed).
#define BREVLON_CHECK(expr)                                           \
  do {                                                                \
    auto brevlon_check_ = (expr);                                     \
    if (!brevlon_check_.ok()) return std::move(brevlon_check_).error(); \
  } while (0)
