// Typed reading straight from JSON text (UTF-8 text or the bytes of a body).
//
// A tagged object whose "type" member comes first (the usual form) is read
// in place, and so is every tagged object in it. Any other form is read
// buffered: its members are buffered in document order and its record is
// read from the buffer, errors carrying the position of the object's end.
// When in-place reading fails for any reason, the outermost tagged object
// being read in place is read again buffered, so every result and error is
// what buffered reading gives.
#pragma once

#include <string_view>

#include "platform/json_source.h"
#include "platform/json_tokenizer.h"

namespace brevlon::json {

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : tokens_(text) {}

  Setting setting() const override { return Setting::Text; }
  ReadResult<Shape> peek() override;
  ReadResult<bool> take_null() override;
  ReadResult<std::string> read_string(std::string_view expected) override;
  ReadResult<bool> read_bool(std::string_view expected) override;
  ReadResult<Number> read_number(std::string_view expected) override;
  ReadResult<Value> read_value() override;
  ReadResult<void> skip() override;
  ReadResult<void> read_object(MemberVisitor on_member) override;
  ReadResult<void> read_array(std::size_t limit, ElementVisitor on_element) override;
  ReadResult<std::size_t> read_tagged(std::span<const std::string_view> tags, std::string_view expected,
                                      PayloadVisitor on_payload) override;
  ReadResult<std::size_t> read_token(std::span<const std::string_view> tokens) override;
  ReadError invalid_type_here(std::string_view expected) override;
  ReadError locate(ReadError error) override { return tokens_.locate(std::move(error)); }

  // After the document's value: only whitespace may follow.
  ReadResult<void> finish() { return tokens_.finish(); }

 private:
  class RestOfTagged;

  // A tagged object whose first member is "type", with its record read
  // straight from the text; fails on anything else.
  ReadResult<std::size_t> read_tagged_in_place(std::span<const std::string_view> tags, PayloadVisitor on_payload);
  // The same with the other members buffered first, as every other form is.
  ReadResult<std::size_t> read_tagged_buffered(std::span<const std::string_view> tags, std::string_view expected,
                                               Shape shape, PayloadVisitor on_payload);
  ReadResult<std::size_t> read_tag(std::span<const std::string_view> tags);
  // A member's ':' is taken when its value is first looked at, so that a
  // repeated key is reported before what follows it.
  ReadResult<void> take_colon();

  Tokenizer tokens_;
  bool colon_pending_ = false;
  // Whether a tagged object is being read in place: those nested in it are
  // read in place too, or the outermost one is read again buffered.
  bool in_place_ = false;
};

}  // namespace brevlon::json
