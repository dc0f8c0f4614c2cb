#include "core/eval/map.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace brevlon::map {

namespace {

using namespace expression;

ExpressionList deep_map_items(const ExpressionList& items, Mapper function) {
  ExpressionList mapped;
  mapped.reserve(items.size());
  for (const ExpressionPtr& item : items) mapped.push_back(deep_map(item, function));
  return mapped;
}

ExpressionMap deep_map_fields(const ExpressionMap& fields, Mapper function) {
  ExpressionMap mapped;
  mapped.reserve(fields.size());
  for (const auto& [name, value] : fields) mapped.emplace(name, deep_map(value, function));
  return mapped;
}

template <class P>
inline constexpr bool has_children =
    !(std::is_same_v<P, BooleanExpression> || std::is_same_v<P, IntExpression> || std::is_same_v<P, FloatExpression> ||
      std::is_same_v<P, StringExpression> || std::is_same_v<P, VariableExpression> ||
      std::is_same_v<P, NoOpExpression> || std::is_same_v<P, EnumExpression> || std::is_same_v<P, RegexExpression>);

// Replaces the children of a copy of the payload by their mapped forms, in
// the order in which the function must see them.
struct MapChildren {
  Mapper function;

  ExpressionPtr mapped(const ExpressionPtr& child) const { return deep_map(child, function); }

  void operator()(ApplicationExpression& p) const {
    p.function = mapped(p.function);
    p.arguments = deep_map_items(p.arguments, function);
  }
  void operator()(ObjectExpression& p) const { p.fields = deep_map_fields(p.fields, function); }
  void operator()(FunctionExpression& p) const { p.body = mapped(p.body); }
  void operator()(SwitchExpression& p) const {
    p.control = mapped(p.control);
    for (SwitchCase& switch_case : p.cases) {
      switch_case.when = mapped(switch_case.when);
      switch_case.then = mapped(switch_case.then);
    }
    p.default_ = mapped(p.default_);
  }
  void operator()(ComparisonExpression& p) const {
    p.a = mapped(p.a);
    p.b = mapped(p.b);
  }
  void operator()(GetFieldExpression& p) const { p.object = mapped(p.object); }
  void operator()(ListExpression& p) const { p.items = deep_map_items(p.items, function); }
  void operator()(LogEventExpression& p) const { p.event_payload = mapped(p.event_payload); }
  void operator()(SplitExpression& p) const {
    p.expose = mapped(p.expose);
    p.unit_id = mapped(p.unit_id);
    if (auto* discrete = std::get_if<DimensionMapping::Discrete>(&p.dimension_mapping.kind)) {
      discrete->cases = deep_map_fields(discrete->cases, function);
    } else {
      auto& continuous = std::get<DimensionMapping::Continuous>(p.dimension_mapping.kind);
      continuous.function = mapped(continuous.function);
    }
    if (p.event_payload) p.event_payload = mapped(*p.event_payload);
  }
  void operator()(EnumSwitchExpression& p) const {
    p.control = mapped(p.control);
    p.cases = deep_map_fields(p.cases, function);
  }
  void operator()(ArithmeticExpression& p) const {
    p.a = mapped(p.a);
    p.b = mapped(p.b);
  }
  void operator()(UpdateObjectExpression& p) const {
    p.object = mapped(p.object);
    p.updates = deep_map_fields(p.updates, function);
  }
  void operator()(RoundNumberExpression& p) const { p.number = mapped(p.number); }
  void operator()(StringifyNumberExpression& p) const { p.number = mapped(p.number); }
  void operator()(StringConcatExpression& p) const { p.strings = mapped(p.strings); }
  void operator()(GetUrlQueryParameterExpression& p) const {
    p.url = mapped(p.url);
    p.query_parameter_name = mapped(p.query_parameter_name);
  }
};

}  // namespace

ExpressionPtr deep_map(ExpressionPtr expression, Mapper function) {
  ExpressionPtr rebuilt = expression->visit(
      [&](const auto& payload) -> ExpressionPtr {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (has_children<P>) {
          P copy = payload;
          MapChildren{function}(copy);
          return share(Expression(std::move(copy)));
        } else {
          return expression;
        }
      });
  return function(std::move(rebuilt));
}

}  // namespace brevlon::map
