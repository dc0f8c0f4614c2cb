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
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/eval/function_field_memo.h"
#include "core/model/expression.h"
#include "core/model/query.h"
#include "core/model/split.h"
#include "platform/json_value.h"
#include "platform/random.h"
#include "platform/result.h"
#include "platform/stack_space.h"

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
  // Whether the value is made of literals, lists and objects only (a host's
  // arguments are): reduced without fragments, it comes back as it is.
  bool literal = false;
};

// The innermost binding of the id, or null.
const Binding* find_variable(const Binding* variables, std::string_view variable_id);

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
  // Where the stack of the reducing thread runs low (stack_space.h).
  std::uintptr_t stack_floor = stack_space::floor();
  // The innermost field access whose object this reduction is part of.
  FieldAccess* field_access = nullptr;
  // Where function fields' reductions are kept, if anywhere.
  const MemoInUse* function_fields = nullptr;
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

// The field `name` of the object, reduced as a selection of that field alone
// reduces it in a whole-tree reduction of the object: reduced, and applied to
// the selection's arguments when it is a function. None when the object has
// no such field. With a memo, what it drops meanwhile goes to the memo's
// `dropped`.
Result<std::optional<expression::ExpressionPtr>> reduce_field(const expression::ObjectExpression& object,
                                                              const std::string& name,
                                                              const query::SelectionField& selected,
                                                              const split::Splits& splits,
                                                              const split::CommitConfig& commit_config,
                                                              const MemoInUse* function_fields = nullptr);

}  // namespace brevlon::reduce
