// The records of the evaluator's assignment cache: which split was assigned
// to which unit, and what that assignment produced. They never appear in
// JSON.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/model/expression.h"
#include "core/model/split.h"
#include "platform/json_value.h"

namespace brevlon::split {

struct AssignmentCacheKey {
  std::string split_id;
  std::string unit_id;
  bool operator==(const AssignmentCacheKey&) const = default;
};

struct AssignmentCacheValue {
  Assignment assignment;                              // dimension id -> entry
  std::optional<std::string> event_object_type_name;  // of the split expression that made the entry
  std::optional<json::Object> event_payload;          // what its event payload evaluated to
  std::optional<expression::Logs> logs;               // gathered while evaluating that payload
  bool operator==(const AssignmentCacheValue&) const = default;
};

}  // namespace brevlon::split

template <>
struct std::hash<brevlon::split::AssignmentCacheKey> {
  std::size_t operator()(const brevlon::split::AssignmentCacheKey& key) const noexcept {
    const std::size_t split = std::hash<std::string>{}(key.split_id);
    const std::size_t unit = std::hash<std::string>{}(key.unit_id);
    return split ^ (unit + 0x9e3779b97f4a7c15ULL + (split << 6) + (split >> 2));
  }
};
