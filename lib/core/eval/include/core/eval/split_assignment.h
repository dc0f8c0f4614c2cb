// The assignment of units to the arms of a split's dimensions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/model/split.h"
#include "platform/json_value.h"
#include "platform/random.h"
#include "platform/result.h"

namespace brevlon::reduce {

// Which arm of every dimension of the split the unit gets, keyed by the
// dimension's id. A test split places the unit by the hash of split id,
// dimension id and unit id; an ml split explores (a random arm per
// dimension) with the probability of its configuration's epsilon and
// otherwise exploits its configuration: the best assignment, or the
// personalization rules matched against `features` (an object value, or
// null when there are none). Draws come from `random`, one per dimension of
// an ml split and then one for the epsilon test. Fails with the first
// dimension that cannot be assigned; no partial assignment is returned.
Result<split::Assignment> get_assignment(const split::CommitConfig& commit_config, const split::Split& split,
                                         std::string_view unit_id, const json::Value* features,
                                         random::UniformSource& random);

// Whether the assignment holds a continuous entry or a discrete one whose
// arm is not "default".
bool has_non_default_arm(const split::Assignment& assignment);

// The value reached from `value` through the object members named by the
// keys, in order; the value itself for no keys; null when a step finds no
// object or no such member.
const json::Value* get_nested_value(const json::Value& value, std::span<const std::string> keys);

}  // namespace brevlon::reduce
