/*
 * Holds the number conversions shared by the Source readers. Each reads a Number through the
 * source's own read_number and then narrows it to the type asked for, reporting through locate so
 * that the error carries that source's position.
 */
#include "platform/json_source.h"

#include <limits>

namespace brevlon::json {

Found found_number(const Number& number) {
  switch (number.kind()) {
    case Number::Kind::U64: return Found::unsigned_integer(number.u64());
    case Number::Kind::I64: return Found::signed_integer(number.i64());
    case Number::Kind::F64: break;
  }
  return Found::floating(number.f64());
}

// Linear search; if a tag is listed twice, the first index wins.
ReadResult<std::size_t> choose_tag_from_string(std::string_view text, std::span<const std::string_view> tags) {
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == text) return i;
  }
  return unknown_variant(text, tags);
}

ReadResult<std::int64_t> Source::read_i64() {
  BREVLON_TRY(number, read_number("i64"));
  switch (number.kind()) {
    case Number::Kind::I64: return number.i64();
    case Number::Kind::U64:
      // A U64 fits only up to 9223372036854775807; anything above is an invalid value, while a
      // float is an invalid type.
      if (number.u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number.u64());
      }
      return locate(invalid_value(found_number(number), "i64"));
    case Number::Kind::F64: break;
  }
  return locate(invalid_type(found_number(number), "i64"));
}

ReadResult<std::uint64_t> Source::read_u64() {
  BREVLON_TRY(number, read_number("u64"));
  switch (number.kind()) {
    case Number::Kind::U64: return number.u64();
    // A number held as I64 cannot be a u64, so it is reported as a value error, not a type error.
    case Number::Kind::I64: return locate(invalid_value(found_number(number), "u64"));
    case Number::Kind::F64: break;
  }
  return locate(invalid_type(found_number(number), "u64"));
}

ReadResult<double> Source::read_f64() {
  BREVLON_TRY(number, read_number("f64"));
  // Every kind converts, so an integer such as 3 reads as 3.0.
  return number.to_f64();
}

}  // namespace brevlon::json
