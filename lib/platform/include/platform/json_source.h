// Where a typed reader takes its JSON from. The same readers run in three
// settings that differ only in a few reported errors:
//  - Text: straight from JSON text (positions are attached to errors);
//  - Buffered: from content buffered while a tagged object was read (integer
//    tags accepted; errors carry the position of that object's end, attached
//    by the text source that buffered it);
//  - Parsed: from a json::Value parsed before (repeated names already gone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/function_ref.h"
#include "platform/json_content.h"
#include "platform/json_error.h"
#include "platform/json_value.h"

namespace brevlon::json {

enum class Setting : std::uint8_t { Text, Buffered, Parsed };

// The JSON kind of the value at hand.
using Shape = Value::Kind;

// Called with each member name and a source positioned at its value; must
// read or skip the value.
using MemberVisitor = FunctionRef<ReadResult<void>(std::string_view key, class Source& value)>;
using ElementVisitor = FunctionRef<ReadResult<void>(class Source& element)>;
// Called with the chosen tag's index and a source holding the rest of the
// tagged object (members other than "type", or the array's later elements).
using PayloadVisitor = FunctionRef<ReadResult<void>(std::size_t tag, class Source& payload)>;

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

class Source {
 public:
  virtual ~Source() = default;
  virtual Setting setting() const = 0;

  // The kind of the value at hand, without taking it. From text this fails
  // at the end of the input and on a byte that starts no value.
  virtual ReadResult<Shape> peek() = 0;
  // Takes a null if one is at hand.
  virtual ReadResult<bool> take_null() = 0;

  virtual ReadResult<std::string> read_string(std::string_view expected) = 0;
  virtual ReadResult<bool> read_bool(std::string_view expected) = 0;
  // Any JSON number, in its kind.
  virtual ReadResult<Number> read_number(std::string_view expected) = 0;
  virtual ReadResult<Value> read_value() = 0;
  virtual ReadResult<void> skip() = 0;

  // An object's members in document order (the value at hand must be an
  // object). An error from the visitor ends the read.
  virtual ReadResult<void> read_object(MemberVisitor on_member) = 0;
  // An array's elements (the value at hand must be an array). Elements after
  // the first `limit` are not read: they fail with this setting's error for
  // an array longer than expected.
  virtual ReadResult<void> read_array(std::size_t limit, ElementVisitor on_element) = 0;
  // A tagged object: the member "type" (or the first element of an array)
  // selects one of `tags`; then the visitor reads the rest as the variant's
  // record. `expected` names the union for the invalid-type error.
  virtual ReadResult<std::size_t> read_tagged(std::span<const std::string_view> tags, std::string_view expected,
                                              PayloadVisitor on_payload) = 0;
  // A token of an enumeration without data: "token" or {"token": null}.
  virtual ReadResult<std::size_t> read_token(std::span<const std::string_view> tokens) = 0;

  // The invalid-type error for the value at hand (from text, a scalar is
  // read to describe it).
  virtual ReadError invalid_type_here(std::string_view expected) = 0;
  // Gives an error made by a reader the position of this source, if it has one.
  virtual ReadError locate(ReadError error) = 0;

  // Numbers of a declared type, checked as a typed field checks them.
  ReadResult<std::int64_t> read_i64();
  ReadResult<std::uint64_t> read_u64();
  ReadResult<double> read_f64();
};

// A found-text for a number.
Found found_number(const Number& number);
// The index of the tag equal to `text`, or the unknown-variant error.
ReadResult<std::size_t> choose_tag_from_string(std::string_view text, std::span<const std::string_view> tags);

}  // namespace brevlon::json
