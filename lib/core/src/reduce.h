// The reducer: the partial evaluator of expression trees. It computes what
// can be computed against an environment (the host's fragments, variable
// bindings, the splits and the commit configuration) and leaves the rest as
// residual expressions of the same kind.
//
// The input tree is only read and is shared, never copied: a result holds
// the input's nodes wherever nothing changed, and a node that is returned
// unchanged is the input node itself.
//
// The rules its kinds share live here too: equality of evaluated values
// (comparisons, list membership and switch cases all decide equality by
// values_are_equal) and the assignment of units to split arms.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "expression.h"
#include "json_value.h"
#include "query.h"
#include "random.h"
#include "result.h"
#include "split.h"
#include "stack_space.h"

namespace brevlon::reduce {

// ---------------------------------------------------------------------------
// Environment

// One link of the chain of variables bound so far, innermost first. A link
// belongs to the reduction that binds it (a function applied to arguments)
// and lives while that reduction reduces the function's body; links are
// never changed, so what a child binds is never seen by its parent or its
// siblings, and a binding shadows any outer one of the same id.
struct Binding {
  std::string_view variable_id;  // the id of the function parameter
  const expression::ExpressionPtr& value;
  const Binding* outer;
};

// The value bound to the id by the innermost binding, or null.
const expression::ExpressionPtr* find_variable(const Binding* variables, std::string_view variable_id);

// Everything a reduction runs against. Children get a copy of it with their
// own fragments and no arguments.
//
// There is no cache of split assignments. Where each child reduction would
// get its own copy of a cache, only a split expression would ever store in
// it, into its own copy, after all of its children got theirs, and that copy
// is dropped when it returns: every cache a lookup could see would be empty,
// so a reduction without one behaves exactly the same.
struct Environment {
  const query::Fragments* fragments = nullptr;            // none: no query, every field is kept
  const expression::ExpressionList* arguments = nullptr;  // the pending application's arguments, if any
  const Binding* variables = nullptr;                     // none: nothing bound
  // Whether a variable bound to a partial object may be replaced by it.
  bool expand_partial = false;
  const split::Splits& splits;
  const split::CommitConfig& commit_config;
  random::UniformSource& random;  // the draws of ml split assignments
  // Where the stack of the reducing thread runs low (stack_space.h).
  std::uintptr_t stack_floor = stack_space::floor();
};

// Downloaded trees can recurse without end (a variable whose value mentions
// it again, a function applied to itself), and legitimate ones can nest
// deeply through functions. A reduction that finds less than the stack
// margin left on its thread fails with max_depth_message instead of
// overflowing the stack: the only limit on nesting is the stack of the
// host's thread.
inline constexpr std::string_view max_depth_message = "Expression reduction is nested too deeply";

// ---------------------------------------------------------------------------
// Reduction

// Reduces the expression in the environment: the result, or the first error
// met. The expression and everything the environment refers to are only
// read.
Result<expression::ExpressionPtr> reduce(const expression::ExpressionPtr& expression, const Environment& environment);

// The reduction of a whole tree as the client starts it: the given fragments
// (or none), no arguments, no variables, expand_partial false, and the
// calling thread's random generator.
Result<expression::ExpressionPtr> reduce(const expression::ExpressionPtr& expression, const query::Fragments* fragments,
                                         const split::Splits& splits, const split::CommitConfig& commit_config);

// Folds the logs into `start` with Logs::merge, in order.
template <std::same_as<std::optional<expression::Logs>>... L>
std::optional<expression::Logs> merge_child_logs(std::optional<expression::Logs> start, const L&... logs) {
  ((start = expression::Logs::merge(std::move(start), logs)), ...);
  return start;
}

// The first expression of the list that is a partial object (an object
// with a field "__isPartialObject__"), or null.
const expression::ExpressionPtr* is_partial_object(const expression::ExpressionList& expressions);

// The expression reached from `expression` through the fields named by the
// steps of `field_path` (field names joined by " > "; every piece is a step,
// empty ones included), or null when a step finds no object or no such field.
const expression::ExpressionPtr* get_field(const expression::ExpressionPtr& expression, std::string_view field_path);

// Equality of two evaluated values: kind-exact like json::Value's own
// equality (1 and 1.0 differ, strings byte by byte), except that object keys
// beginning with "__" (such as the "__typename" of evaluated objects) take no
// part, at every depth. Works without recursion, so any depth is safe.
bool values_are_equal(const json::Value& a, const json::Value& b);

// ---------------------------------------------------------------------------
// Split assignment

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
