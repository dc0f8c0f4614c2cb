// Deep map: rebuilding a whole expression tree bottom-up through a function;
// and the children of a node, which it and other walks of a tree go through.
#pragma once

#include <type_traits>
#include <variant>

#include "core/model/expression.h"
#include "platform/function_ref.h"

namespace brevlon::map {

// Calls `visit` with each child of the payload record, in declared order
// (Switch: control, each case's when and then, default; Split: expose,
// unit_id, the mapping's cases or function, event_payload); a map's values
// in its iteration order. Given a const record, `visit` reads the children;
// given a copy to change, it may replace them (it takes ExpressionPtr&).
template <class P, class Visit>
void for_each_child(P& payload, Visit&& visit) {
  using namespace expression;
  using R = std::remove_const_t<P>;
  auto each_item = [&](auto& items) {
    for (auto& item : items) visit(item);
  };
  auto each_value = [&](auto& map) {
    for (auto& entry : map) visit(entry.second);
  };
  if constexpr (std::is_same_v<R, ApplicationExpression>) {
    visit(payload.function);
    each_item(payload.arguments);
  } else if constexpr (std::is_same_v<R, ObjectExpression>) {
    each_value(payload.fields);
  } else if constexpr (std::is_same_v<R, FunctionExpression>) {
    visit(payload.body);
  } else if constexpr (std::is_same_v<R, SwitchExpression>) {
    visit(payload.control);
    for (auto& switch_case : payload.cases) {
      visit(switch_case.when);
      visit(switch_case.then);
    }
    visit(payload.default_);
  } else if constexpr (std::is_same_v<R, ComparisonExpression> || std::is_same_v<R, ArithmeticExpression>) {
    visit(payload.a);
    visit(payload.b);
  } else if constexpr (std::is_same_v<R, GetFieldExpression>) {
    visit(payload.object);
  } else if constexpr (std::is_same_v<R, ListExpression>) {
    each_item(payload.items);
  } else if constexpr (std::is_same_v<R, LogEventExpression>) {
    visit(payload.event_payload);
  } else if constexpr (std::is_same_v<R, SplitExpression>) {
    visit(payload.expose);
    visit(payload.unit_id);
    if (auto* discrete = std::get_if<DimensionMapping::Discrete>(&payload.dimension_mapping.kind)) {
      each_value(discrete->cases);
    } else {
      visit(std::get<DimensionMapping::Continuous>(payload.dimension_mapping.kind).function);
    }
    if (payload.event_payload) visit(*payload.event_payload);
  } else if constexpr (std::is_same_v<R, EnumSwitchExpression>) {
    visit(payload.control);
    each_value(payload.cases);
  } else if constexpr (std::is_same_v<R, UpdateObjectExpression>) {
    visit(payload.object);
    each_value(payload.updates);
  } else if constexpr (std::is_same_v<R, RoundNumberExpression> || std::is_same_v<R, StringifyNumberExpression>) {
    visit(payload.number);
  } else if constexpr (std::is_same_v<R, StringConcatExpression>) {
    visit(payload.strings);
  } else if constexpr (std::is_same_v<R, GetUrlQueryParameterExpression>) {
    visit(payload.url);
    visit(payload.query_parameter_name);
  }
  // Literals, variables, enums, regexes and no-ops have no children.
}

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
