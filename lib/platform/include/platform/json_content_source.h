// Typed reading from buffered content. The source takes over the strings
// and values it hands out, so each node is read once.
#pragma once

#include <cstddef>

#include "platform/json_source.h"

namespace brevlon::json {

class ContentSource final : public Source {
 public:
  // `skip` is the index of a member or element that is not part of the value
  // (the tag of a tagged object whose rest is read as a record).
  explicit ContentSource(Content& content, std::size_t skip = kUnlimited) : content_(content), skip_(skip) {}

  Setting setting() const override { return Setting::Buffered; }
  ReadResult<Shape> peek() override { return content_.kind(); }
  ReadResult<bool> take_null() override { return content_.is_null(); }
  ReadResult<std::string> read_string(std::string_view expected) override;
  ReadResult<bool> read_bool(std::string_view expected) override;
  ReadResult<Number> read_number(std::string_view expected) override;
  ReadResult<Value> read_value() override;
  ReadResult<void> skip() override { return {}; }
  ReadResult<void> read_object(MemberVisitor on_member) override;
  ReadResult<void> read_array(std::size_t limit, ElementVisitor on_element) override;
  ReadResult<std::size_t> read_tagged(std::span<const std::string_view> tags, std::string_view expected,
                                      PayloadVisitor on_payload) override;
  ReadResult<std::size_t> read_token(std::span<const std::string_view> tokens) override;
  ReadError invalid_type_here(std::string_view expected) override;
  ReadError locate(ReadError error) override { return error; }

 private:
  Content& content_;
  std::size_t skip_;
};

// Describes buffered content for an error message.
Found found_content(const Content& content);
// Buffered content as a value: of repeated names, the last is kept.
Value content_to_value(Content&& content);

}  // namespace brevlon::json
