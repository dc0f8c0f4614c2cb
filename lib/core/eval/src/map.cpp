/*
 * Rebuilds an expression bottom-up: children are mapped first, then the mapper gets the node
 * holding them; nodes that cannot have children reach it unchanged.
 */
#include "core/eval/map.h"

#include <type_traits>
#include <utility>

#include "core/model/expression_children.h"

namespace brevlon::map {

using namespace expression;

ExpressionPtr deep_map(ExpressionPtr expression, Mapper function) {
  ExpressionPtr rebuilt = expression->visit([&](const auto& payload) -> ExpressionPtr {
    using P = std::decay_t<decltype(payload)>;
    if constexpr (can_have_children<P>) {
      // Copying leaves the input tree untouched; a node with children is always rebuilt, even when
      // no child changed.
      P copy = payload;
      for_each_child(copy, [&](ExpressionPtr& child) { child = deep_map(child, function); });
      return share(Expression(std::move(copy)));
    } else {
      return expression;
    }
  });
  return function(std::move(rebuilt));
}

}  // namespace brevlon::map
