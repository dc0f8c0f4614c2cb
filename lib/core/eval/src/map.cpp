#include "core/eval/map.h"

#include <type_traits>
#include <utility>

namespace brevlon::map {

namespace {

using namespace expression;

template <class P>
inline constexpr bool has_children =
    !(std::is_same_v<P, BooleanExpression> || std::is_same_v<P, IntExpression> || std::is_same_v<P, FloatExpression> ||
      std::is_same_v<P, StringExpression> || std::is_same_v<P, VariableExpression> ||
      std::is_same_v<P, NoOpExpression> || std::is_same_v<P, EnumExpression> || std::is_same_v<P, RegexExpression>);

}  // namespace

ExpressionPtr deep_map(ExpressionPtr expression, Mapper function) {
  ExpressionPtr rebuilt = expression->visit([&](const auto& payload) -> ExpressionPtr {
    using P = std::decay_t<decltype(payload)>;
    if constexpr (has_children<P>) {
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
