// One expression of each of the 24 kinds, with every field set, its debug
// text and the node type it shows as. Maps hold one entry so that the debug
// texts do not depend on iteration order.
#pragma once

#include <string>
#include <vector>

#include "core/model/expression.h"

namespace brevlon::expression::samples {

// Bundles one sample node with the texts the tests expect from it, so every per-kind test loops
// over the same set.
struct Sample {
  // Expected kind; all_kinds lists the samples so that this value's numeric index equals the
  // sample's position.
  Expression::Kind kind;
  // Tests use this node as the source for set_id and merge_logs and then check it still prints its
  // original debug text.
  ExpressionPtr expression;  // id "e", no logs
  // Full expected debug_text::of output for *expression. The outer node's id and logs print before
  // any child's, so replacing the first id: "e" or logs: None touches only the outer node.
  std::string debug;
  // Value kinds name their type (Bool, Int, Float, String, Void), Object and Enum also carry their
  // type name or value, and every other kind, including an empty List, shows NotFullyReduced.
  std::string node_type;  // debug text of get_node_props_type()
};

// The child used wherever a sample needs an expression.
inline ExpressionPtr leaf() { return share(EnumExpression{.id = "c", .logs = {}, .value = "v"}); }
// Must match the leaf's rendering exactly, because every sample that uses the leaf splices this
// text in unchanged.
inline const std::string leaf_debug = R"(Enum(EnumExpression { id: "c", logs: None, value: "v" }))";

// Builds a fresh vector on each call. The order must follow Expression::Kind, since the tests
// check position against the enum value and size against kind_count. Field names print differently
// from some members: default_ as default, operator_ as operator. Float values print in f64(...),
// and string, regex and path values are quoted and escaped.
inline std::vector<Sample> all_kinds() {
  using K = Expression::Kind;
  // One leaf node fills every child slot of every sample in this call; the slots hold the same
  // shared pointer.
  const ExpressionPtr c = leaf();
  // Reference to the inline string rather than a copy, used only to build the expected texts.
  const std::string& C = leaf_debug;
  return {
      {K::Application, share(ApplicationExpression{.id = "e", .logs = {}, .function = c, .arguments = {c}}),
       "Application(ApplicationExpression { id: \"e\", logs: None, function: " + C + ", arguments: [" + C + "] })",
       "NotFullyReduced"},
      {K::Object,
       share(ObjectExpression{
           .id = "e", .logs = {}, .object_type_name = "T", .fields = {{"f", c}}, .is_transient = false}),
       "Object(ObjectExpression { id: \"e\", logs: None, object_type_name: \"T\", fields: {\"f\": " + C +
           "}, is_transient: false })",
       R"(Object { object_type_name: "T" })"},
      {K::Boolean, share(BooleanExpression{.id = "e", .logs = {}, .value = true, .is_transient = false}),
       R"(Boolean(BooleanExpression { id: "e", logs: None, value: true, is_transient: false }))", "Bool"},
      {K::Function,
       share(FunctionExpression{.id = "e", .logs = {}, .body = c, .parameters = {{.id = "p", .name = "n"}}}),
       "Function(FunctionExpression { id: \"e\", logs: None, body: " + C +
           ", parameters: [FunctionParameter { id: \"p\", name: \"n\" }] })",
       "NotFullyReduced"},
      {K::Switch,
       share(SwitchExpression{.id = "e", .logs = {}, .control = c, .cases = {{.when = c, .then = c}}, .default_ = c}),
       "Switch(SwitchExpression { id: \"e\", logs: None, control: " + C + ", cases: [SwitchCase { when: " + C +
           ", then: " + C + " }], default: " + C + " })",
       "NotFullyReduced"},
      {K::Comparison,
       share(ComparisonExpression{.id = "e",
                                  .logs = {},
                                  .a = c,
                                  .b = c,
                                  .operator_ = comparison_operator::ComparisonOperator::GreaterThanOrEqual}),
       "Comparison(ComparisonExpression { id: \"e\", logs: None, a: " + C + ", b: " + C +
           ", operator: GreaterThanOrEqual })",
       "NotFullyReduced"},
      {K::GetField, share(GetFieldExpression{.id = "e", .logs = {}, .field_path = "a > b", .object = c}),
       "GetField(GetFieldExpression { id: \"e\", logs: None, field_path: \"a > b\", object: " + C + " })",
       "NotFullyReduced"},
      {K::List, share(ListExpression{.id = "e", .logs = {}, .items = {}, .is_transient = false}),
       R"(List(ListExpression { id: "e", logs: None, items: [], is_transient: false }))", "NotFullyReduced"},
      {K::Int, share(IntExpression{.id = "e", .logs = {}, .value = -3, .is_transient = false}),
       R"(Int(IntExpression { id: "e", logs: None, value: -3, is_transient: false }))", "Int"},
      {K::Float, share(FloatExpression{.id = "e", .logs = {}, .value = 0.25, .is_transient = false}),
       R"(Float(FloatExpression { id: "e", logs: None, value: f64(0.25), is_transient: false }))", "Float"},
      {K::String, share(StringExpression{.id = "e", .logs = {}, .value = "say \"hi\"", .is_transient = false}),
       R"(String(StringExpression { id: "e", logs: None, value: "say \"hi\"", is_transient: false }))", "String"},
      {K::Variable, share(VariableExpression{.id = "e", .logs = {}, .variable_id = "p"}),
       R"(Variable(VariableExpression { id: "e", logs: None, variable_id: "p" }))", "NotFullyReduced"},
      {K::LogEvent,
       share(LogEventExpression{.id = "e", .logs = {}, .event_object_type_name = "Ev", .event_payload = c}),
       "LogEvent(LogEventExpression { id: \"e\", logs: None, event_object_type_name: \"Ev\", event_payload: " + C +
           " })",
       "NotFullyReduced"},
      {K::Split,
       share(SplitExpression{.id = "e",
                             .logs = {},
                             .split_id = "s",
                             .dimension_id = "d",
                             .expose = c,
                             .unit_id = c,
                             .dimension_mapping = {DimensionMapping::Discrete{{{"arm", c}}}},
                             .event_object_type_name = "Ev",
                             .event_payload = std::nullopt}),
       "Split(SplitExpression { id: \"e\", logs: None, split_id: \"s\", dimension_id: \"d\", expose: " + C +
           ", unit_id: " + C + ", dimension_mapping: Discrete { cases: {\"arm\": " + C +
           "} }, event_object_type_name: Some(\"Ev\"), event_payload: None })",
       "NotFullyReduced"},
      {K::EnumSwitch, share(EnumSwitchExpression{.id = "e", .logs = {}, .control = c, .cases = {{"v", c}}}),
       "EnumSwitch(EnumSwitchExpression { id: \"e\", logs: None, control: " + C + ", cases: {\"v\": " + C + "} })",
       "NotFullyReduced"},
      {K::Arithmetic,
       share(ArithmeticExpression{
           .id = "e", .logs = {}, .a = c, .b = c, .operator_ = arithmetic_operator::ArithmeticOperator::Modulo}),
       "Arithmetic(ArithmeticExpression { id: \"e\", logs: None, a: " + C + ", b: " + C + ", operator: Modulo })",
       "NotFullyReduced"},
      {K::NoOp, share(NoOpExpression{.id = "e", .logs = {}, .is_transient = false}),
       R"(NoOp(NoOpExpression { id: "e", logs: None, is_transient: false }))", "Void"},
      {K::Enum, share(EnumExpression{.id = "e", .logs = {}, .value = "On"}),
       R"(Enum(EnumExpression { id: "e", logs: None, value: "On" }))", R"(Enum { value: "On" })"},
      {K::Regex, share(RegexExpression{.id = "e", .logs = {}, .value = "^a\\d+$"}),
       R"(Regex(RegexExpression { id: "e", logs: None, value: "^a\\d+$" }))", "NotFullyReduced"},
      {K::UpdateObject, share(UpdateObjectExpression{.id = "e", .logs = {}, .object = c, .updates = {{"f", c}}}),
       "UpdateObject(UpdateObjectExpression { id: \"e\", logs: None, object: " + C + ", updates: {\"f\": " + C + "} })",
       "NotFullyReduced"},
      {K::RoundNumber, share(RoundNumberExpression{.id = "e", .logs = {}, .number = c}),
       "RoundNumber(RoundNumberExpression { id: \"e\", logs: None, number: " + C + " })", "NotFullyReduced"},
      {K::StringifyNumber, share(StringifyNumberExpression{.id = "e", .logs = {}, .number = c}),
       "StringifyNumber(StringifyNumberExpression { id: \"e\", logs: None, number: " + C + " })", "NotFullyReduced"},
      {K::StringConcat, share(StringConcatExpression{.id = "e", .logs = {}, .strings = c}),
       "StringConcat(StringConcatExpression { id: \"e\", logs: None, strings: " + C + " })", "NotFullyReduced"},
      {K::GetUrlQueryParameter,
       share(GetUrlQueryParameterExpression{.id = "e", .logs = {}, .url = c, .query_parameter_name = c}),
       "GetUrlQueryParameter(GetUrlQueryParameterExpression { id: \"e\", logs: None, url: " + C +
           ", query_parameter_name: " + C + " })",
       "NotFullyReduced"},
  };
}

}  // namespace brevlon::expression::samples
