// Buffered content: a JSON value held in memory as it was read, members in
// document order with repeated names kept, numbers in their three kinds.
// Readers that must see a whole tagged object before interpreting it read it
// into this form first.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json_value.h"

namespace brevlon::json {

class Content;
using ContentSeq = std::vector<Content>;
using ContentMap = std::vector<std::pair<std::string, Content>>;

class Content {
 public:
  Content() = default;
  Content(bool value) : data_(value) {}
  Content(Number value) : data_(value) {}
  Content(std::string value) : data_(std::move(value)) {}
  Content(ContentSeq value) : data_(std::move(value)) {}
  Content(ContentMap value) : data_(std::move(value)) {}

  // The same order as Value::Kind.
  Value::Kind kind() const { return static_cast<Value::Kind>(data_.index()); }
  bool is_null() const { return data_.index() == 0; }
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  ContentSeq& as_seq() { return std::get<ContentSeq>(data_); }
  ContentMap& as_map() { return std::get<ContentMap>(data_); }
  const ContentSeq& as_seq() const { return std::get<ContentSeq>(data_); }
  const ContentMap& as_map() const { return std::get<ContentMap>(data_); }

 private:
  std::variant<std::monostate, bool, Number, std::string, ContentSeq, ContentMap> data_;
};

}  // namespace brevlon::json
