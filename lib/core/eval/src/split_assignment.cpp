#include "core/eval/split_assignment.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "core/eval/hash.h"

namespace brevlon::reduce {

namespace {

using split::Assignment;
using split::SplitAssignmentEntry;

const std::string& dimension_id(const split::Dimension& dimension) {
  return std::visit([](const auto& kind) -> const std::string& { return kind.id; }, dimension.kind);
}

SplitAssignmentEntry discrete_entry(const std::string& arm_id) {
  return SplitAssignmentEntry{SplitAssignmentEntry::Discrete{arm_id}};
}

// The dimension's arms by ascending index; arms of equal index stay in the
// arms map's order.
std::vector<const split::Arm*> sort_arms_by_index(const split::DiscreteDimension& dimension) {
  std::vector<const split::Arm*> arms;
  arms.reserve(dimension.arms.size());
  for (const auto& entry : dimension.arms) arms.push_back(&entry.second);
  std::stable_sort(arms.begin(), arms.end(),
                   [](const split::Arm* a, const split::Arm* b) { return a->index < b->index; });
  return arms;
}

// The unit's point in [0, 1) from the hash of split id, dimension id and
// unit id; the arms' allocations, in index order, cut [0, 1) into ranges.
// A point past them all gets the arm "default".
Result<Assignment> assign_test_split_arms(const split::Split& split, std::string_view unit_id) {
  Assignment assignment;
  for (const auto& entry : split.dimensions) {
    const auto* dimension = std::get_if<split::DiscreteDimension>(&entry.second.kind);
    if (dimension == nullptr) {
      return Error{"Test split " + split.id + " has non-discrete dimension " + dimension_id(entry.second)};
    }
    std::string key = split.id + dimension->id;
    key += unit_id;
    const double point = static_cast<double>(hash::hash(key, 0) % 10000) / 10000.0;
    std::string arm_id = "default";
    double end = 0.0;
    for (const split::Arm* arm : sort_arms_by_index(*dimension)) {
      end += arm->allocation.to_f64();
      if (point < end) {
        arm_id = arm->id;
        break;
      }
    }
    assignment.insert_or_assign(dimension->id, discrete_entry(arm_id));
  }
  return assignment;
}

// floor(draw × count), kept below `count`: the product of a draw just under
// 1 and a count that is not a power of two can round up to the count.
std::ptrdiff_t draw_index(random::UniformSource& random, std::size_t count) {
  const auto index = static_cast<std::size_t>(std::floor(random.uniform() * static_cast<double>(count)));
  return static_cast<std::ptrdiff_t>(std::min(index, count - 1));
}

// One uniformly random arm per dimension, a draw each, in dimension order.
Result<Assignment> assign_random_arms(const split::Split& split, random::UniformSource& random) {
  Assignment assignment;
  for (const auto& entry : split.dimensions) {
    const auto* dimension = std::get_if<split::DiscreteDimension>(&entry.second.kind);
    if (dimension == nullptr) {
      return Error{"ML split " + split.id + " has non-discrete dimension " + dimension_id(entry.second)};
    }
    if (dimension->arms.empty())
      return Error{"ML split " + split.id + " has dimension " + dimension->id + " with no arms"};
    const auto arm = std::next(dimension->arms.begin(), draw_index(random, dimension->arms.size()));
    assignment.insert_or_assign(dimension->id, discrete_entry(arm->second.id));
  }
  return assignment;
}

// Each dimension's entry of the configured best assignment, as it is.
Result<Assignment> assign_best_arms(const split::Split& split, const split::EpsilonGreedyConfig& config) {
  Assignment assignment;
  for (const auto& entry : split.dimensions) {
    const std::string& id = dimension_id(entry.second);
    const auto best = config.best_assignment.find(id);
    if (best == config.best_assignment.end()) {
      return Error{"Best assignment has no dimension assignment for dimension " + id + " of ML split " + split.id};
    }
    assignment.insert_or_assign(id, best->second);
  }
  return assignment;
}

// The arm of the first rule whose feature value matches, else the
// dimension's default arm, else the arm explored for it; a rule or default
// naming no arm of the dimension does not count. Every dimension is discrete
// here: exploration has refused any other.
Assignment assign_personalized_arms(const split::Split& split, const split::PersonalizationSplitConfig& config,
                                    const json::Value* features, const Assignment& explored) {
  Assignment assignment;
  for (const auto& entry : split.dimensions) {
    const auto& dimension = std::get<split::DiscreteDimension>(entry.second.kind);
    const auto logic = config.logic.find(dimension.id);
    const std::string* arm_id = nullptr;
    if (logic != config.logic.end()) {
      for (const split::PersonalSplitLogicDimensionRule& rule : logic->second.rules) {
        const json::Value* feature =
            features != nullptr ? get_nested_value(*features, rule.feature_values_path) : nullptr;
        if (feature != nullptr && *feature == rule.feature_value && dimension.arms.contains(rule.arm_id)) {
          arm_id = &rule.arm_id;
          break;
        }
      }
      if (arm_id == nullptr && dimension.arms.contains(logic->second.default_arm_id)) {
        arm_id = &logic->second.default_arm_id;
      }
    }
    if (arm_id != nullptr) {
      assignment.insert_or_assign(dimension.id, discrete_entry(*arm_id));
    } else {
      assignment.insert_or_assign(dimension.id, explored.find(dimension.id)->second);
    }
  }
  return assignment;
}

Result<Assignment> assign_ml_split_arms(const split::CommitConfig& commit_config, const split::Split& split,
                                        const json::Value* features, random::UniformSource& random) {
  const auto config = commit_config.split_config.find(split.id);
  if (config == commit_config.split_config.end()) return Error{"No config for split " + split.id};
  // The exploration draws come first, whether or not exploration is chosen.
  BREVLON_TRY(explored, assign_random_arms(split, random));
  const double epsilon = std::visit([](const auto& kind) { return kind.epsilon.to_f64(); }, config->second.kind);
  if (epsilon > random.uniform()) return explored;
  if (const auto* greedy = std::get_if<split::EpsilonGreedyConfig>(&config->second.kind)) {
    return assign_best_arms(split, *greedy);
  }
  return assign_personalized_arms(split, std::get<split::PersonalizationSplitConfig>(config->second.kind), features,
                                  explored);
}

}  // namespace

Result<Assignment> get_assignment(const split::CommitConfig& commit_config, const split::Split& split,
                                  std::string_view unit_id, const json::Value* features,
                                  random::UniformSource& random) {
  switch (split.type) {
    case split::SplitType::Test:
      return assign_test_split_arms(split, unit_id);
    case split::SplitType::Ml:
      break;
  }
  return assign_ml_split_arms(commit_config, split, features, random);
}

bool has_non_default_arm(const Assignment& assignment) {
  return std::any_of(assignment.begin(), assignment.end(), [](const auto& entry) {
    const auto* discrete = std::get_if<SplitAssignmentEntry::Discrete>(&entry.second.kind);
    return discrete == nullptr || discrete->arm_id != "default";
  });
}

const json::Value* get_nested_value(const json::Value& value, std::span<const std::string> keys) {
  const json::Value* current = &value;
  for (const std::string& key : keys) {
    if (!current->is_object()) return nullptr;
    const json::Object& members = current->as_object();
    const auto member = members.find(key);
    if (member == members.end()) return nullptr;
    current = &member->second;
  }
  return current;
}

}  // namespace brevlon::reduce
