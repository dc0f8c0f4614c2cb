/*
 * Builds the error values that the JSON readers return. A ReadError carries a message and at most
 * one position, and Found records what was actually met so that messages can name it. Helpers
 * assemble the standard phrases for wrong types, wrong values, wrong lengths, missing or duplicate
 * fields and unknown variants, each joined with an expected description that the caller supplies.
 */
#include "platform/json_error.h"

#include "platform/number_text.h"
#include "platform/quoted_text.h"

namespace brevlon::json {

// Only the first position sticks: as an error passes back out through several locate calls, the
// innermost and most precise position is kept and later ones change nothing.
ReadError& ReadError::at(std::size_t line, std::size_t column) {
  if (!has_position) {
    message += " at line " + std::to_string(line) + " column " + std::to_string(column);
    has_position = true;
  }
  return *this;
}

// Each factory sets the kind and only the matching field, and describe reads only the field of the
// stored kind.
Found Found::boolean(bool value) {
  Found found(Kind::Bool);
  found.bool_ = value;
  return found;
}

Found Found::unsigned_integer(std::uint64_t value) {
  Found found(Kind::Unsigned);
  found.unsigned_ = value;
  return found;
}

Found Found::signed_integer(std::int64_t value) {
  Found found(Kind::Signed);
  found.signed_ = value;
  return found;
}

Found Found::floating(double value) {
  Found found(Kind::Float);
  found.float_ = value;
  return found;
}

Found Found::string(std::string_view value) {
  Found found(Kind::String);
  found.string_ = value;
  return found;
}

// Examples: Found::unsigned_integer(7) gives "integer `7`" and Found::boolean(false) gives
// "boolean `false`"; strings are quoted through quoted_text.
std::string Found::describe() const {
  switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return bool_ ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_) + "`";
    case Kind::Signed: return "integer `" + std::to_string(signed_) + "`";
    case Kind::Float: return "floating point `" + number_text::with_decimal_point(float_) + "`";
    case Kind::String: {
      std::string text = "string ";
      quoted_text::append(text, string_);
      return text;
    }
    case Kind::Sequence: return "sequence";
    case Kind::Map: return "map";
  }
  // Reached only if kind_ holds a value that no case names.
  return "map";
}

ReadError recursion_limit() { return {std::string(recursion_limit_exceeded)}; }

ReadError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

ReadError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

// Example with tags a, b, c and text x: "unknown variant `x`, expected one of `a`, `b`, `c`".
ReadError unknown_variant(std::string_view text, std::span<const std::string_view> tags) {
  std::string message = "unknown variant `" + std::string(text) + "`, ";
  if (tags.empty()) {
    message += "there are no variants";
  } else if (tags.size() == 1) {
    message += "expected `" + std::string(tags[0]) + "`";
  } else if (tags.size() == 2) {
    message += "expected `" + std::string(tags[0]) + "` or `" + std::string(tags[1]) + "`";
  } else {
    message += "expected one of ";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // Appended piece by piece: `"`" + std::string(...)` inserts at the front
      // of a temporary, where g++ 12 at -O3 warns of an overlapping copy that
      // cannot happen (-Wrestrict).
      if (i) message += ", ";
      message += '`';
      message += tags[i];
      message += '`';
    }
  }
  return {std::move(message)};
}

ReadError invalid_type(const Found& found, std::string_view expected) {
  return {"invalid type: " + found.describe() + ", expected " + std::string(expected)};
}

ReadError invalid_value(const Found& found, std::string_view expected) {
  return {"invalid value: " + found.describe() + ", expected " + std::string(expected)};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

// Used as the expected text of invalid_length: 1 gives "1 element in sequence" and 3 gives "3
// elements in sequence".
std::string elements_in_sequence(std::size_t count) {
  return count == 1 ? "1 element in sequence" : std::to_string(count) + " elements in sequence";
}

// Example: with_elements("struct Point", 2) gives "struct Point with 2 elements".
std::string with_elements(std::string_view record_expected, std::size_t count) {
  return std::string(record_expected) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace brevlon::json
