// The reducer: the partial evaluator of expression trees. It computes what
// can be computed against an environment (the host's fragments, variable
// bindings, the splits and the commit configuration) and leaves the rest as
// residual expressions of the same kind.
//
// The input tree is only read and is shared, never copied: a result holds
// the input's nodes wherever nothing changed, and a node that is returned
// unchanged is the input node itself.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/expression.h"
#include "core/model/query.h"
#include "core/model/split.h"
#include "platform/json_value.h"
#include "platform/random.h"
#include "platform/result.h"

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

// What a field access learns while it reduces its object (reduce.cpp).
struct FieldAccess;

// Everything a reduction runs against. Children get a copy of it with their
// own fragments, no arguments, and one more level of nesting.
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
  std::size_t depth = 0;          // reductions that enclose this one
  // The innermost field access whose object this reduction is part of.
  FieldAccess* field_access = nullptr;
};

// How many reductions may enclose one another. Downloaded trees can recurse
// without end (a variable whose value mentions it again, a function applied
// to itself); past this depth the reduction fails with max_depth_message
// instead of overflowing the host thread's stack. Measured with g++ -O2, a
// level takes 270 to 1010 bytes of stack depending on the kind (a split's
// case is the heaviest), so 256 levels take at most about 260 KiB, plus at
// most about 170 KiB for an evaluation at the deepest level (evaluate.h):
// well inside a 1 MiB thread stack. With the address sanitizer a level takes
// up to about 3.1 KiB, and the deepest chain still fits. Trees read from
// JSON are less than 127 levels deep, so only recursion reaches the limit.
inline constexpr std::size_t max_depth = 256;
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

}  // namespace brevlon::reduce
