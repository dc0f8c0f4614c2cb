/*
 * Reads JSON content that is already buffered, through the same Source interface the text reader
 * offers, so record readers work unchanged on a tree parsed ahead of time. A ContentSource wraps
 * one Content node, a skip position and a stack floor. The object and array readers build a child
 * ContentSource for each member or element and pass it to the visitor, which recurses until the
 * floor is reached. The skip position hides a tagged object's tag from its payload, so the record
 * reader sees only the remaining members or elements. Strings are moved out of the node, so a node
 * is read once.
 */
#include "platform/json_content_source.h"

#include <optional>

namespace brevlon::json {

// Describes a node for error messages; an array or object reports only its kind, never its
// contents.
Found found_content(const Content& content) {
  switch (content.kind()) {
    case Shape::Null: return Found::null();
    case Shape::Bool: return Found::boolean(content.as_bool());
    case Shape::Number: return found_number(content.as_number());
    case Shape::String: return Found::string(content.as_string());
    case Shape::Array: return Found::sequence();
    case Shape::Object: break;
  }
  return Found::map();
}

namespace {

// Buffered content as a value: of repeated names, the last is kept. Stops
// where the stack runs low below `stack_floor`.
ReadResult<Value> content_to_value(Content&& content, std::uintptr_t stack_floor) {
  // Checked before every node, so deeply nested input fails with the recursion error instead of
  // exhausting the stack; the same floor is passed down to every level.
  if (stack_space::position() < stack_floor) return recursion_limit();
  switch (content.kind()) {
    case Shape::Null: return Value();
    case Shape::Bool: return Value(content.as_bool());
    case Shape::Number: return Value(content.as_number());
    case Shape::String: return Value(std::move(content.as_string()));
    case Shape::Array: {
      Array items;
      items.reserve(content.as_seq().size());
      for (Content& item : content.as_seq()) {
        // A failure in any element ends the whole conversion and is returned unchanged.
        BREVLON_TRY(value, content_to_value(std::move(item), stack_floor));
        items.push_back(std::move(value));
      }
      return Value(std::move(items));
    }
    case Shape::Object: break;
  }
  // Members arrive in document order, so insert_or_assign lets a later repeat replace an earlier
  // one: {"a":1,"a":2} gives a = 2.
  Object members;
  for (auto& [key, member] : content.as_map()) {
    BREVLON_TRY(value, content_to_value(std::move(member), stack_floor));
    members.insert_or_assign(std::move(key), std::move(value));
  }
  return Value(std::move(members));
}

}  // namespace

ReadError ContentSource::invalid_type_here(std::string_view expected) {
  return invalid_type(found_content(content_), expected);
}

ReadResult<std::string> ContentSource::read_string(std::string_view expected) {
  if (content_.kind() != Shape::String) return invalid_type_here(expected);
  return std::move(content_.as_string());
}

ReadResult<bool> ContentSource::read_bool(std::string_view expected) {
  if (content_.kind() != Shape::Bool) return invalid_type_here(expected);
  return content_.as_bool();
}

ReadResult<Number> ContentSource::read_number(std::string_view expected) {
  if (content_.kind() != Shape::Number) return invalid_type_here(expected);
  return content_.as_number();
}

// The content is moved from, so nothing should read this source after it.
ReadResult<Value> ContentSource::read_value() { return content_to_value(std::move(content_), stack_floor_); }

ReadResult<void> ContentSource::read_object(MemberVisitor on_member) {
  if (stack_runs_low()) return recursion_limit();
  ContentMap& members = content_.as_map();
  // skip_ holds the index of a tagged object's "type" member; each child is built with kUnlimited
  // in place of a skip position.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i == skip_) continue;
    ContentSource value(members[i].second, kUnlimited, stack_floor_);
    BREVLON_CHECK(on_member(members[i].first, value));
  }
  return {};
}

ReadResult<void> ContentSource::read_array(std::size_t limit, ElementVisitor on_element) {
  if (stack_runs_low()) return recursion_limit();
  ContentSeq& elements = content_.as_seq();
  // The visible length leaves out the skipped tag. Example: four elements, skip 0 and limit 2 give
  // length 3 while the loop stops at count 2, so the result is "invalid length 3, expected 2
  // elements in sequence".
  const std::size_t length = elements.size() - (skip_ < elements.size() ? 1 : 0);
  std::size_t count = 0;
  for (std::size_t i = 0; i < elements.size() && count < limit; ++i) {
    if (i == skip_) continue;
    ContentSource element(elements[i], kUnlimited, stack_floor_);
    BREVLON_CHECK(on_element(element));
    ++count;
  }
  if (length > count) return invalid_length(length, elements_in_sequence(count));
  return {};
}

namespace {

// A buffered tag: a string names a variant, a non-negative integer gives its
// position.
ReadResult<std::size_t> choose_tag(const Content& tag, std::span<const std::string_view> tags) {
  // Example with three tags: 1 selects the second, 5 gives "invalid value: integer `5`, expected
  // variant index 0 <= i < 3", and a number that is not a u64 is an invalid type.
  if (tag.kind() == Shape::String) return choose_tag_from_string(tag.as_string(), tags);
  if (tag.kind() == Shape::Number && tag.as_number().is_u64()) {
    std::uint64_t index = tag.as_number().u64();
    if (index < tags.size()) return static_cast<std::size_t>(index);
    return invalid_value(Found::unsigned_integer(index),
                         "variant index 0 <= i < " + std::to_string(tags.size()));
  }
  return invalid_type(found_content(tag), "variant identifier");
}

}  // namespace

ReadResult<std::size_t> ContentSource::read_tagged(std::span<const std::string_view> tags, std::string_view expected,
                                                   PayloadVisitor on_payload) {
  std::optional<std::size_t> tag;
  std::size_t tag_position = 0;
  if (content_.kind() == Shape::Object) {
    const ContentMap& members = content_.as_map();
    // Every member is scanned, so a second "type" anywhere is rejected even after a valid one;
    // tag_position records the tag's index so the payload can skip it.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first != "type") continue;
      if (tag) return duplicate_field("type");
      BREVLON_TRY(chosen, choose_tag(members[i].second, tags));
      tag = chosen;
      tag_position = i;
    }
  } else if (content_.kind() == Shape::Array) {
    // In array form the first element is the tag and tag_position stays 0, so the payload sees the
    // elements after it; an empty array leaves tag unset and is reported as a missing field.
    if (!content_.as_seq().empty()) {
      BREVLON_TRY(chosen, choose_tag(content_.as_seq().front(), tags));
      tag = chosen;
    }
  } else {
    return invalid_type_here(expected);
  }
  if (!tag) return missing_field("type");
  // The payload wraps this same node with the tag hidden, not a new one built without it.
  ContentSource payload(content_, tag_position, stack_floor_);
  BREVLON_CHECK(on_payload(*tag, payload));
  return *tag;
}

ReadResult<std::size_t> ContentSource::read_token(std::span<const std::string_view> tokens) {
  if (content_.kind() == Shape::String) return choose_tag_from_string(content_.as_string(), tokens);
  if (content_.kind() != Shape::Object) return invalid_type_here("string or map");
  ContentMap& members = content_.as_map();
  // A token is a bare string, or an object whose single key names it, as in {"name": null}.
  if (members.size() != 1) return invalid_value(Found::map(), "map with a single key");
  BREVLON_TRY(token, choose_tag_from_string(members.front().first, tokens));
  // The token's value is null, or an empty object.
  const Content& value = members.front().second;
  bool unit = value.is_null() || (value.kind() == Shape::Object && value.as_map().empty());
  if (!unit) return invalid_type(found_content(value), "unit");
  return token;
}

}  // namespace brevlon::json
