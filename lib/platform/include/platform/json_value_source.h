// Typed reading from a json::Value that was parsed before.
#pragma once

#include <string_view>

#include "platform/json_source.h"

namespace brevlon::json {

class ValueSource final : public Source {
 public:
  // `skip` names a member that is not part of the value, or with
  // `skip_first` the array's first element is left out (the tag of a tagged
  // object whose rest is read as a record).
  explicit ValueSource(const Value& value, std::string_view skip_key = {}, bool skip_first = false)
      : value_(value), skip_key_(skip_key), skip_first_(skip_first) {}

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
  const Value& value_;
  std::string_view skip_key_;
  bool skip_first_;
};

// Describes a value for an error message.
Found found_value(const Value& value);

}  // namespace brevlon::json
