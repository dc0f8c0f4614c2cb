// Deep map: rebuilding a whole expression tree bottom-up through a function.
#pragma once

#include "core/model/expression.h"
#include "platform/function_ref.h"

namespace brevlon::map {

using Mapper = FunctionRef<expression::ExpressionPtr(expression::ExpressionPtr)>;

// Maps every child of the node with deep_map first, rebuilds the node as the
// same kind with the mapped children (every other field unchanged), and
// returns `function` applied to the rebuilt node. So `function` sees each
// node once, after all of its descendants. Children are taken in their
// declared order (Switch: control, each case's when and then, default;
// Split: expose, unit_id, the mapping's cases or function, event_payload);
// a map's values in its iteration order. Nodes without children go to
// `function` as they are.
expression::ExpressionPtr deep_map(expression::ExpressionPtr expression, Mapper function);

}  // namespace brevlon::map
