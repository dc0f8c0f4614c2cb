// The byte-level JSON reader: whitespace, strings (escapes and UTF-8
// validation), numbers in three kinds, literals, the separators of arrays and
// objects, nesting depth, and the position that ends every error message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_content.h"
#include "platform/json_error.h"
#include "platform/json_value.h"
#include "platform/stack_space.h"

namespace brevlon::json {

class Tokenizer {
 public:
  static constexpr int kEnd = -1;
  // Arrays and objects nest at most this deep, the outermost counting as 1,
  // and only as deep as the stack of the reading thread allows.
  static constexpr int kMaxDepth = 127;

  explicit Tokenizer(std::string_view text) : text_(text) {}

  // Skips whitespace and returns the next byte without taking it (kEnd at the end).
  int peek_nonws() {
    while (offset_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[offset_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++offset_;
    }
    return kEnd;
  }
  void advance() { ++offset_; }
  std::size_t offset() const { return offset_; }

  // An error positioned at the last byte taken, or at the byte ahead.
  ReadError error(std::string_view message) const;
  ReadError peek_error(std::string_view message) const;
  ReadError error_at_offset(std::string_view message, std::size_t offset) const;
  // Positions an error that has none yet at the last byte taken.
  ReadError locate(ReadError error) const;
  ReadError locate_at_offset(ReadError error, std::size_t offset) const;

  // Around the '[' or '{' at hand (taken by enter()): counts the depth and
  // checks the stack left, for every reader that goes one level deeper.
  ReadResult<void> enter();
  void leave() { --depth_; }

  // At the '"' of a string: reads it through its closing quote.
  ReadResult<void> string(std::string& out) { return scan_string(&out); }
  // The same, checking it without keeping it.
  ReadResult<void> skip_string() { return scan_string(nullptr); }
  // At '-' or a digit.
  ReadResult<Number> number();
  // At the first letter of null, true or false.
  ReadResult<void> literal(std::string_view word);

  // The separators of an array after its '[': true when an element follows
  // (positioned at it), false at the closing ']' (not taken).
  ReadResult<bool> next_element(bool& first);
  // The separators of an object after its '{': true with the key read (into
  // `key`, unless it is null), false at the closing '}' (not taken).
  ReadResult<bool> next_key(bool& first, std::string* key);
  // The ':' between a key and its value.
  ReadResult<void> colon();
  // What an array reader does when it stops reading: takes the ']' if it is
  // next, or says why the array does not end there.
  ReadResult<void> end_array();
  ReadResult<void> end_object();

  // Whole values.
  ReadResult<Value> value();
  ReadResult<Content> content();
  ReadResult<void> skip();
  // Describes the value at hand for an invalid-type error: scalars are read,
  // an array or object is only looked at.
  ReadResult<Found> found();
  // After the document: only whitespace may follow.
  ReadResult<void> finish();

 private:
  template <class Out>
  ReadResult<Out> parse();

  // Strings are kept in `out`, or only checked when it is null.
  ReadResult<void> scan_string(std::string* out);
  ReadResult<void> string_slow(std::string* out, std::size_t run_start, bool invalid_utf8);
  ReadResult<void> escape(std::string* out);
  ReadResult<unsigned> hex4();

  std::string_view text_;
  std::size_t offset_ = 0;
  int depth_ = 0;
  std::uintptr_t stack_floor_ = stack_space::reader_floor();
};

}  // namespace brevlon::json
