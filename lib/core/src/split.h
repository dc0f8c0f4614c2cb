// Split assignments: what a unit got in each dimension of a split.
#pragma once

#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "describe.h"
#include "json_value.h"

namespace brevlon::split {

// What a unit got in one dimension of a split: an arm of a discrete
// dimension, or a number of a continuous one.
struct SplitAssignmentEntry {
  struct Discrete {
    std::string arm_id;
    bool operator==(const Discrete&) const = default;
  };
  struct Continuous {
    json::Number value;  // kept in the kind it was read as
    bool operator==(const Continuous&) const = default;
  };

  std::variant<Discrete, Continuous> kind;
  bool operator==(const SplitAssignmentEntry&) const = default;
};

// Dimension id -> what the unit got in that dimension.
using Assignment = std::unordered_map<std::string, SplitAssignmentEntry>;

constexpr auto record_description(std::type_identity<SplitAssignmentEntry::Discrete>) {
  using R = SplitAssignmentEntry::Discrete;
  return describe::record<R>("Discrete", describe::field("arm_id", &R::arm_id));
}

constexpr auto record_description(std::type_identity<SplitAssignmentEntry::Continuous>) {
  using R = SplitAssignmentEntry::Continuous;
  return describe::record<R>("Continuous", describe::field("value", &R::value));
}

// Prints the variant as a record under its name: Discrete { arm_id: "a" }.
void append_debug(std::string& out, const SplitAssignmentEntry& entry);

}  // namespace brevlon::split
