// Errors of the JSON readers: the texts of the typed readers' faults, and a
// position (" at line L column C") that the text reader attaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace brevlon::json {

struct ReadError {
  std::string message;
  bool has_position = false;

  // Appends " at line L column C" unless a position is there already.
  ReadError& at(std::size_t line, std::size_t column);
  Error to_error() const& { return Error{message}; }
  Error to_error() && { return Error{std::move(message)}; }
  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = Result<T, ReadError>;

// What a reader met where it expected something else.
class Found {
 public:
  static Found null() { return Found(Kind::Null); }
  static Found boolean(bool value);
  static Found unsigned_integer(std::uint64_t value);
  static Found signed_integer(std::int64_t value);
  static Found floating(double value);
  static Found string(std::string_view value);
  static Found sequence() { return Found(Kind::Sequence); }
  static Found map() { return Found(Kind::Map); }

  // "boolean `true`", "integer `-5`", "floating point `5.0`",
  // "string \"a\\\"b\"", "sequence", "map", "null".
  std::string describe() const;

 private:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map };
  explicit Found(Kind kind) : kind_(kind) {}
  Kind kind_;
  bool bool_ = false;
  std::uint64_t unsigned_ = 0;
  std::int64_t signed_ = 0;
  double float_ = 0;
  std::string string_;
};

// Why a reader stopped going deeper: the nesting limit of JSON text, or the
// stack of the reading thread running low (stack_space.h).
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";

ReadError recursion_limit();
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" for two tags, "expected one of
// `a`, `b`, `c`" otherwise.
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> tags);
ReadError invalid_type(const Found& found, std::string_view expected);
ReadError invalid_value(const Found& found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);

// The expected-texts of an array that holds more values than were read.
std::string elements_in_sequence(std::size_t count);  // "1 element in sequence"
// "struct Name with N elements" ("with 1 element" for one).
std::string with_elements(std::string_view record_expected, std::size_t count);

}  // namespace brevlon::json
