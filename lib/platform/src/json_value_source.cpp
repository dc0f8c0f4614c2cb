/*
 * Reads a parsed JSON Value through the ReadResult interface: each read method checks the value's
 * shape and returns its content, or a type error that names what was found. Arrays and objects are
 * walked by giving each member to a visitor in a new ValueSource that shares stack_floor_, so the
 * depth check runs once per nesting level. read_tagged and read_token pick a variant by name. The
 * tagged payload reuses the same value and hides the tag through skip_key_ (object form) or
 * skip_first_ (array form).
 */
#include "platform/json_value_source.h"

namespace brevlon::json {

// Maps a value's shape onto the Found description used in type errors; an object leaves the switch
// and becomes Found::map().
Found found_value(const Value& value) {
  switch (value.kind()) {
    case Shape::Null: return Found::null();
    case Shape::Bool: return Found::boolean(value.as_bool());
    case Shape::Number: return found_number(value.as_number());
    case Shape::String: return Found::string(value.as_string());
    case Shape::Array: return Found::sequence();
    case Shape::Object: break;
  }
  return Found::map();
}

ReadError ValueSource::invalid_type_here(std::string_view expected) { return invalid_type(found_value(value_), expected); }

ReadResult<std::string> ValueSource::read_string(std::string_view expected) {
  if (!value_.is_string()) return invalid_type_here(expected);
  return value_.as_string();
}

ReadResult<bool> ValueSource::read_bool(std::string_view expected) {
  if (!value_.is_bool()) return invalid_type_here(expected);
  return value_.as_bool();
}

ReadResult<Number> ValueSource::read_number(std::string_view expected) {
  if (!value_.is_number()) return invalid_type_here(expected);
  return value_.as_number();
}

ReadResult<void> ValueSource::read_object(MemberVisitor on_member) {
  if (stack_runs_low()) return recursion_limit();
  for (const auto& [key, member] : value_.as_object()) {
    // Hides the "type" member when this source is an object-tagged payload; an empty skip_key_
    // hides nothing.
    if (!skip_key_.empty() && key == skip_key_) continue;
    ValueSource source(member, {}, false, stack_floor_);
    BREVLON_CHECK(on_member(key, source));
  }
  return {};
}

ReadResult<void> ValueSource::read_array(std::size_t limit, ElementVisitor on_element) {
  if (stack_runs_low()) return recursion_limit();
  const Array& elements = value_.as_array();
  const std::size_t first = skip_first_ ? 1 : 0;
  // With skip_first_ the tag at index 0 is hidden, so ["tag", a, b] reads as length 2; read_tagged
  // sets skip_first_ only after checking that the array is not empty.
  const std::size_t length = elements.size() - first;
  for (std::size_t i = 0; i < length && i < limit; ++i) {
    ValueSource element(elements[first + i], {}, false, stack_floor_);
    BREVLON_CHECK(on_element(element));
  }
  // Elements up to limit are visited before the length is judged, and the error reports the full
  // length: 5 elements with limit 3 visit 3, then fail with length 5.
  if (length > limit) return invalid_length(length, "fewer elements in array");
  return {};
}

ReadResult<std::size_t> ValueSource::read_tagged(std::span<const std::string_view> tags, std::string_view expected,
                                                 PayloadVisitor on_payload) {
  // A parsed tag must be a string: a parsed value has no integer variant names.
  auto choose = [&](const Value& tag) -> ReadResult<std::size_t> {
    if (!tag.is_string()) return invalid_type(found_value(tag), "variant identifier");
    return choose_tag_from_string(tag.as_string(), tags);
  };
  if (value_.is_object()) {
    const Value* tag_value = value_.find("type");
    if (!tag_value) return missing_field("type");
    BREVLON_TRY(tag, choose(*tag_value));
    // The payload sees the whole object except its "type" key.
    ValueSource payload(value_, "type", false, stack_floor_);
    BREVLON_CHECK(on_payload(tag, payload));
    return tag;
  }
  if (value_.is_array()) {
    if (value_.as_array().empty()) return missing_field("type");
    BREVLON_TRY(tag, choose(value_.as_array().front()));
    ValueSource payload(value_, {}, true, stack_floor_);
    BREVLON_CHECK(on_payload(tag, payload));
    return tag;
  }
  return invalid_type_here(expected);
}

ReadResult<std::size_t> ValueSource::read_token(std::span<const std::string_view> tokens) {
  if (value_.is_string()) return choose_tag_from_string(value_.as_string(), tokens);
  if (!value_.is_object()) return invalid_type_here("string or map");
  const Object& members = value_.as_object();
  // A token may also be written as an object with one key whose value is null, such as {"name":
  // null}; an object with no keys or with two keys is refused.
  if (members.size() != 1) return invalid_value(Found::map(), "map with a single key");
  BREVLON_TRY(token, choose_tag_from_string(members.begin()->first, tokens));
  if (!members.begin()->second.is_null()) return invalid_type(found_value(members.begin()->second), "unit");
  return token;
}

}  // namespace brevlon::json
