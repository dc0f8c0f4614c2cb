// Typed reading from a json::Value that was parsed before.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/json_source.h"
#include "platform/stack_space.h"

namespace brevlon::json {

class ValueSource final : public Source {
 public:
  // `skip` names a member that is not part of the value, or with
  // `skip_first` the array's first element is left out (the tag of a tagged
  // object whose rest is read as a record). The sources of the value's parts
  // take over the stack floor of the source that made them.
  explicit ValueSource(const Value& value, std::string_view skip_key = {}, bool skip_first = false,
                       std::uintptr_t stack_floor = stack_space::reader_floor())
      : value_(value), skip_key_(skip_key), skip_first_(skip_first), stack_floor_(stack_floor) {}

  Setting setting() const override { return Setting::Parsed; }
  ReadResult<Shape> peek() override { return value_.kind(); }
  ReadResult<bool> take_null() override { return value_.is_null(); }
  ReadResult<std::string> read_string(std::string_view expected) override;
  ReadResult<bool> read_bool(std::string_view expected) override;
  ReadResult<Number> read_number(std::string_view expected) override;
  ReadResult<Value> read_value() override { return value_; }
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

  const Value& value_;
  std::string_view skip_key_;
  bool skip_first_;
  std::uintptr_t stack_floor_;
};

// Describes a value for an error message.
Found found_value(const Value& value);

}  // namespace brevlon::json
