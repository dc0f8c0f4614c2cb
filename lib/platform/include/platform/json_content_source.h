// Typed reading from buffered content. The source takes over the strings
// and values it hands out, so each node is read once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/json_source.h"
#include "platform/stack_space.h"

namespace brevlon::json {

class ContentSource final : public Source {
 public:
  // `skip` is the index of a member or element that is not part of the value
  // (the tag of a tagged object whose rest is read as a record). The sources
  // of the content's parts take over the stack floor of the source that made
  // them.
  explicit ContentSource(Content& content, std::size_t skip = kUnlimited,
                         std::uintptr_t stack_floor = stack_space::reader_floor())
      : content_(content), skip_(skip), stack_floor_(stack_floor) {}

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
  // Arrays and objects are read only while the stack allows it.
  bool stack_runs_low() const { return stack_space::position() < stack_floor_; }

  Content& content_;
  std::size_t skip_;
  std::uintptr_t stack_floor_;
};

// Describes buffered content for an error message.
Found found_content(const Content& content);

}  // namespace brevlon::json
