// The children of an expression node, found through the payload records'
// field tables (describe.h): every ExpressionPtr member, list item and map
// value, also inside switch cases and dimension mappings. Every walk over a
// tree's structure (freeing, deep map, the memo's size estimate) goes
// through it, so a new member that holds expressions cannot be left out of
// one: a member of a type it does not know does not build.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/describe.h"
#include "core/model/expression.h"

namespace brevlon::expression {

namespace children_detail {

// The types of the members that hold no expression.
template <class T>
inline constexpr bool holds_no_expression =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, Id> || std::is_same_v<T, NodeLogs> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
    std::is_same_v<T, std::vector<FunctionParameter>>;

template <class T, class Visit>
void each_child(T& member, Visit& visit) {
  using U = std::remove_const_t<T>;
  if constexpr (std::is_same_v<U, ExpressionPtr>) {
    visit(member);
  } else if constexpr (std::is_same_v<U, std::optional<ExpressionPtr>>) {
    if (member) visit(*member);
  } else if constexpr (std::is_same_v<U, ExpressionList>) {
    for (auto& item : member) visit(item);
  } else if constexpr (std::is_same_v<U, ExpressionMap>) {
    for (auto& entry : member) visit(entry.second);
  } else if constexpr (std::is_same_v<U, std::vector<SwitchCase>>) {
    for (auto& switch_case : member) each_child(switch_case, visit);
  } else if constexpr (std::is_same_v<U, DimensionMapping>) {
    std::visit([&](auto& variant) { each_child(variant, visit); }, member.kind);
  } else if constexpr (describe::Described<U>) {
    std::apply([&](const auto&... field) { (each_child(member.*field.member, visit), ...); },
               describe::description_of<U>().fields);
  } else {
    static_assert(holds_no_expression<U>, "a member that holds expressions needs a case in each_child");
  }
}

template <class P>
constexpr bool can_have_children() {
  return []<class... T>(const describe::Record<P, T...>&) {
    return !(holds_no_expression<T> && ...);
  }(describe::description_of<P>());
}

}  // namespace children_detail

// Calls `visit` with each child of the payload record, in declared order
// (Switch: control, each case's when and then, default; Split: expose,
// unit_id, the mapping's cases or function, event_payload); a map's values
// in its iteration order. Given a const record, `visit` reads the children;
// given one to change, it may replace them (it takes ExpressionPtr&).
template <class P, class Visit>
void for_each_child(P& payload, Visit&& visit) {
  children_detail::each_child(payload, visit);
}

// Whether nodes of the payload record's kind can have children.
template <class P>
inline constexpr bool can_have_children = children_detail::can_have_children<P>();

// The same, by kind.
inline constexpr auto kinds_with_children = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool, Expression::kind_count>{
      can_have_children<std::variant_alternative_t<I, Expression::Records>>...};
}(std::make_index_sequence<Expression::kind_count>{});

}  // namespace brevlon::expression
