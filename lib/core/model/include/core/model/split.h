// Splits: what a unit got in each dimension of a split (assignment
// entries), the split definitions of a commit, and the commit configuration
// of its ml splits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/model/describe.h"
#include "platform/json_value.h"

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
  return describe::variant_record<R>("SplitAssignmentEntry", "Discrete", describe::field("arm_id", &R::arm_id));
}

constexpr auto record_description(std::type_identity<SplitAssignmentEntry::Continuous>) {
  using R = SplitAssignmentEntry::Continuous;
  return describe::variant_record<R>("SplitAssignmentEntry", "Continuous", describe::field("value", &R::value));
}

// Prints the variant as a record under its name: Discrete { arm_id: "a" }.
void append_debug(std::string& out, const SplitAssignmentEntry& entry);

// ---------------------------------------------------------------------------
// Split definitions

// How the evaluator assigns a split's arms: by a hash of the ids (test), or
// by the split's configuration in the commit configuration (ml).
enum class SplitType : std::uint8_t { Test, Ml };

inline constexpr std::array<describe::Token<SplitType>, 2> split_type_tokens{{
    {"test", SplitType::Test, "Test"},
    {"ml", SplitType::Ml, "Ml"},
}};

std::string_view variant_name(SplitType type);

struct Arm {
  std::string id;
  std::string dimension_id;
  std::uint64_t index = 0;  // test splits take a dimension's arms in ascending index
  std::string name;
  json::Number allocation;  // the arm's share of the units, kept in the kind it was read as
  bool operator==(const Arm&) const = default;
};

struct DiscreteDimension {
  std::string id;
  std::string split_id;
  std::uint64_t index = 0;
  std::string name;
  std::unordered_map<std::string, Arm> arms;  // arm id -> arm
  bool operator==(const DiscreteDimension&) const = default;
};

struct ContinuousDimension {
  std::string id;
  std::string split_id;
  std::uint64_t index = 0;
  std::string name;
  bool operator==(const ContinuousDimension&) const = default;
};

struct Dimension {
  std::variant<DiscreteDimension, ContinuousDimension> kind;
  bool operator==(const Dimension&) const = default;
};

struct Split {
  std::string id;
  SplitType type = SplitType::Test;
  std::unordered_map<std::string, Dimension> dimensions;  // dimension id -> dimension
  bool operator==(const Split&) const = default;
};

// Split id -> split.
using Splits = std::unordered_map<std::string, Split>;

// ---------------------------------------------------------------------------
// Commit configuration

struct EpsilonGreedyConfig {
  json::Number epsilon;        // the probability of exploring, kept in its kind
  Assignment best_assignment;  // what each dimension gets when not exploring
  bool operator==(const EpsilonGreedyConfig&) const = default;
};

// Chooses an arm when the feature at `feature_values_path` equals `feature_value`.
struct PersonalSplitLogicDimensionRule {
  std::vector<std::string> feature_values_path;
  json::Value feature_value;
  std::string arm_id;
  bool operator==(const PersonalSplitLogicDimensionRule&) const = default;
};

struct PersonalizationSplitLogicDimension {
  std::vector<PersonalSplitLogicDimensionRule> rules;
  std::string default_arm_id;
  bool operator==(const PersonalizationSplitLogicDimension&) const = default;
};

struct PersonalizationSplitConfig {
  json::Number epsilon;
  std::unordered_map<std::string, PersonalizationSplitLogicDimension> logic;  // dimension id -> logic
  bool operator==(const PersonalizationSplitConfig&) const = default;
};

struct SplitConfig {
  std::variant<EpsilonGreedyConfig, PersonalizationSplitConfig> kind;
  bool operator==(const SplitConfig&) const = default;
};

// The configuration of each ml split of a commit; a default-constructed one
// is empty.
struct CommitConfig {
  std::unordered_map<std::string, SplitConfig> split_config;  // split id -> configuration
  bool operator==(const CommitConfig&) const = default;
};

constexpr auto record_description(std::type_identity<Arm>) {
  using R = Arm;
  return describe::record<R>("Arm", describe::field("id", &R::id), describe::field("dimension_id", &R::dimension_id),
                             describe::field("index", &R::index), describe::field("name", &R::name),
                             describe::field("allocation", &R::allocation));
}

constexpr auto record_description(std::type_identity<DiscreteDimension>) {
  using R = DiscreteDimension;
  return describe::record<R>("DiscreteDimension", describe::field("id", &R::id),
                             describe::field("split_id", &R::split_id), describe::field("index", &R::index),
                             describe::field("name", &R::name), describe::field("arms", &R::arms));
}

constexpr auto record_description(std::type_identity<ContinuousDimension>) {
  using R = ContinuousDimension;
  return describe::record<R>("ContinuousDimension", describe::field("id", &R::id),
                             describe::field("split_id", &R::split_id), describe::field("index", &R::index),
                             describe::field("name", &R::name));
}

constexpr auto record_description(std::type_identity<Split>) {
  using R = Split;
  return describe::record<R>("Split", describe::field("id", &R::id), describe::field("type", &R::type),
                             describe::field("dimensions", &R::dimensions));
}

constexpr auto record_description(std::type_identity<EpsilonGreedyConfig>) {
  using R = EpsilonGreedyConfig;
  return describe::record<R>("EpsilonGreedyConfig", describe::field("epsilon", &R::epsilon),
                             describe::field("best_assignment", &R::best_assignment));
}

constexpr auto record_description(std::type_identity<PersonalSplitLogicDimensionRule>) {
  using R = PersonalSplitLogicDimensionRule;
  return describe::record<R>(
      "PersonalSplitLogicDimensionRule", describe::field("feature_values_path", &R::feature_values_path),
      describe::field("feature_value", &R::feature_value), describe::field("arm_id", &R::arm_id));
}

constexpr auto record_description(std::type_identity<PersonalizationSplitLogicDimension>) {
  using R = PersonalizationSplitLogicDimension;
  return describe::record<R>("PersonalizationSplitLogicDimension", describe::field("rules", &R::rules),
                             describe::field("default_arm_id", &R::default_arm_id));
}

constexpr auto record_description(std::type_identity<PersonalizationSplitConfig>) {
  using R = PersonalizationSplitConfig;
  return describe::record<R>("PersonalizationSplitConfig", describe::field("epsilon", &R::epsilon),
                             describe::field("logic", &R::logic));
}

constexpr auto record_description(std::type_identity<CommitConfig>) {
  using R = CommitConfig;
  return describe::record<R>("CommitConfig", describe::field("split_config", &R::split_config));
}

// The two unions print as their variant's name around its record:
// Discrete(DiscreteDimension { ... }), EpsilonGreedyConfig(EpsilonGreedyConfig { ... }).
void append_debug(std::string& out, const Dimension& dimension);
void append_debug(std::string& out, const SplitConfig& config);

}  // namespace brevlon::split
