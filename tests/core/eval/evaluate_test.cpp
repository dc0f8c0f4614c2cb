/*
 * Tests evaluate::evaluate, which turns an expression in normal form into a JSON value together
 * with merged logs, and tests the EvaluationError values it can fail with. Non-transient nodes add
 * one to their own id's count, while transient ones only pass on logs they already carry. Logs
 * gather depth-first, with each node's logs before those of its children. The builder helpers make
 * non-transient nodes so their counts show up. A failure returns the first error found in child
 * order and no logs, and trees nested deeper than max_depth are rejected.
 */
#include "core/eval/evaluate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/debug_text.h"
#include "core/model/expression_samples.h"
#include "platform/json_read.h"
#include "platform/json_writer.h"

namespace brevlon::evaluate {
namespace {

using namespace expression;

// A text that fails to parse records a non-fatal failure and returns a default value instead of
// stopping the test.
json::Value parse(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

// Logs that hold only evaluation counts, with no event list.
Logs counts(Logs::Evaluations evaluations) {
  Logs logs;
  logs.evaluations = std::move(evaluations);
  return logs;
}

// Logs with an event list present even when names is empty, holding one event with an empty
// payload per name, in the given order.
Logs events(std::vector<std::string> names) {
  Logs logs;
  logs.event_list.emplace();
  for (std::string& name : names) logs.event_list->push_back(Event{std::move(name), {}});
  return logs;
}

// The builders set is_transient to false so that evaluation counts each node's id.
ExpressionPtr int_node(std::string id, std::int64_t value, std::optional<Logs> logs = {}) {
  return share(IntExpression{.id = std::move(id), .logs = std::move(logs), .value = value, .is_transient = false});
}
ExpressionPtr float_node(double value) {
  return share(FloatExpression{.id = "f", .logs = {}, .value = value, .is_transient = false});
}
ExpressionPtr string_node(std::string id, std::string value) {
  return share(StringExpression{.id = std::move(id), .logs = {}, .value = std::move(value), .is_transient = false});
}
ExpressionPtr list_node(std::string id, ExpressionList items, std::optional<Logs> logs = {}) {
  return share(
      ListExpression{.id = std::move(id), .logs = std::move(logs), .items = std::move(items), .is_transient = false});
}
ExpressionPtr object_node(std::string id, std::string type_name, ExpressionMap fields) {
  return share(ObjectExpression{.id = std::move(id),
                                .logs = {},
                                .object_type_name = std::move(type_name),
                                .fields = std::move(fields),
                                .is_transient = false});
}
// A variable is not a normal form, so any tree holding one fails with ComplexFormExpression.
ExpressionPtr variable_node() { return share(VariableExpression{.id = "v", .logs = {}, .variable_id = "p"}); }

struct ValueCase {
  const char* name;
  ExpressionPtr expression;
  std::string_view value;  // JSON text of the expected value
  // std::nullopt means the result must carry no logs at all, which differs from empty logs.
  std::optional<Logs> logs;
};

TEST(Evaluate, ValuesAndLogsOfNormalForms) {
  // Counts add up: int_node("i", 7) already holding a count of 4 for "i" ends with 5. Objects get
  // a __typename from their type name, written after the fields so it replaces a field of that
  // name, and nested objects each get their own. A whole Float is still written as 1.0, and NoOp
  // evaluates to true.
  const ValueCase cases[] = {
      {"transient Int without logs", share(IntExpression::transient(5)), "5", std::nullopt},
      {"transient Int keeps its own logs", share(IntExpression{.id = "t", .logs = counts({{"x", 2}}), .value = 5,
                                                               .is_transient = true}),
       "5", counts({{"x", 2}})},
      {"Int counts its id", int_node("i", -3), "-3", counts({{"i", 1}})},
      {"own count and evaluation add", int_node("i", 7, counts({{"i", 4}})), "7", counts({{"i", 5}})},
      {"largest Int", int_node("i", std::numeric_limits<std::int64_t>::max()), "9223372036854775807",
       counts({{"i", 1}})},
      {"String", string_node("s1", "text"), "\"text\"", counts({{"s1", 1}})},
      {"Float", float_node(2.5), "2.5", counts({{"f", 1}})},
      {"whole Float stays a float", float_node(1.0), "1.0", counts({{"f", 1}})},
      {"Boolean", share(BooleanExpression{.id = "b", .logs = {}, .value = false, .is_transient = false}), "false",
       counts({{"b", 1}})},
      {"Enum as a string", share(EnumExpression{.id = "e", .logs = {}, .value = "On"}), "\"On\"", counts({{"e", 1}})},
      {"Regex as its pattern", share(RegexExpression{.id = "r", .logs = {}, .value = "^a+$"}), "\"^a+$\"",
       counts({{"r", 1}})},
      {"NoOp as true", share(NoOpExpression{.id = "n", .logs = {}, .is_transient = false}), "true",
       counts({{"n", 1}})},
      {"transient NoOp", share(NoOpExpression::transient()), "true", std::nullopt},
      {"Object gets __typename", object_node("o", "User", {{"a", share(IntExpression::transient(1))}}),
       R"({"__typename": "User", "a": 1})", counts({{"o", 1}})},
      {"Object without fields", object_node("o", "T", {}), R"({"__typename": "T"})", counts({{"o", 1}})},
      {"__typename is set after the fields", object_node("o", "T", {{"__typename", share(IntExpression::transient(7))}}),
       R"({"__typename": "T"})", counts({{"o", 1}})},
      {"nested objects have their own __typename",
       object_node("o", "A", {{"b", object_node("p", "B", {{"c", int_node("i", 1)}})}, {"d", int_node("j", 2)}}),
       R"({"__typename": "A", "b": {"__typename": "B", "c": 1}, "d": 2})",
       counts({{"o", 1}, {"p", 1}, {"i", 1}, {"j", 1}})},
      {"two nodes with one id count twice", object_node("o", "T", {{"a", int_node("x", 1)}, {"b", int_node("x", 2)}}),
       R"({"__typename": "T", "a": 1, "b": 2})", counts({{"o", 1}, {"x", 2}})},
      {"List counts itself and its items", list_node("l", {int_node("i1", 1), string_node("i2", "b")}),
       R"([1, "b"])", counts({{"l", 1}, {"i1", 1}, {"i2", 1}})},
      {"empty List", list_node("l", {}), "[]", counts({{"l", 1}})},
      {"present empty event list stays present", list_node("l", {}, events({})), "[]",
       [] {
         // The present but empty event list must survive next to the count for "l" rather than
         // being dropped.
         Logs logs = events({});
         logs.evaluations.emplace().emplace("l", 1);
         return logs;
       }()},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Evaluated, EvaluationError> result = evaluate(*c.expression);
    ASSERT_TRUE(result.ok()) << variant_name(result.error());
    EXPECT_EQ(result.value().value, parse(c.value)) << json::write(result.value().value);
    EXPECT_EQ(result.value().logs, c.logs) << debug_text::of(result.value().logs);
  }
}

TEST(Evaluate, ObjectConvertedFromJsonHasAnEmptyTypeName) {
  // try_from builds transient nodes from plain JSON with an empty object type name, which is why
  // __typename is "" and no logs come back.
  Result<ExpressionPtr> converted = Expression::try_from(parse(R"({"a": [1, 2.5, "x", true]})"));
  ASSERT_TRUE(converted.ok());
  Result<Evaluated, EvaluationError> result = evaluate(*converted.value());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().value, parse(R"({"__typename": "", "a": [1, 2.5, "x", true]})"));
  EXPECT_EQ(result.value().logs, std::nullopt);  // all transient
}

// Events and counts gather with a node's own logs before its children's, the
// children in list order.
TEST(Evaluate, LogsMergeParentFirstThenChildrenInOrder) {
  const ExpressionPtr tree = list_node(
      "l0",
      {int_node("i1", 1, events({"e1"})), list_node("l2", {int_node("i3", 3, events({"e3a", "e3b"}))}, events({"e2"})),
       share(IntExpression{.id = "t4", .logs = events({"e4"}), .value = 4, .is_transient = true})},
      events({"e0"}));
  Result<Evaluated, EvaluationError> result = evaluate(*tree);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().value, parse("[1, [3], 4]"));
  // Walking l0, i1, l2, i3, then t4 puts each node's events before those of its subtree. t4 is
  // transient, so its event e4 is kept but it gets no count.
  Logs expected = events({"e0", "e1", "e2", "e3a", "e3b", "e4"});
  expected.evaluations = Logs::Evaluations{{"l0", 1}, {"i1", 1}, {"l2", 1}, {"i3", 1}};
  EXPECT_EQ(result.value().logs, expected) << debug_text::of(result.value().logs);
}

struct FailureCase {
  const char* name;
  ExpressionPtr expression;
  EvaluationError error;
};

TEST(Evaluate, FailuresReturnTheFirstErrorAndNoLogs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // NaN and both infinities cannot be written as JSON and give InvalidFloat. Only the error is
  // returned, so counts gathered for items before the failure are lost. Whichever failing item
  // comes first in a list decides the error.
  const FailureCase cases[] = {
      {"NaN", float_node(nan), EvaluationError::InvalidFloat},
      {"infinity", float_node(infinity), EvaluationError::InvalidFloat},
      {"minus infinity", float_node(-infinity), EvaluationError::InvalidFloat},
      {"Variable after a logged item", list_node("l", {string_node("s", "x"), variable_node()}),
       EvaluationError::ComplexFormExpression},
      {"NaN deep inside", object_node("o", "T", {{"a", list_node("l", {int_node("i", 1), float_node(nan)})}}),
       EvaluationError::InvalidFloat},
      {"the first failing item decides", list_node("l", {float_node(nan), variable_node()}),
       EvaluationError::InvalidFloat},
      {"the first failing item decides, reversed", list_node("l", {variable_node(), float_node(nan)}),
       EvaluationError::ComplexFormExpression},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Evaluated, EvaluationError> result = evaluate(*c.expression);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(Evaluate, OnlyNormalFormsHaveValues) {
  // The samples' children are Enum "v" and their ids "e" and "c".
  for (const samples::Sample& sample : samples::all_kinds()) {
    SCOPED_TRACE(kind_name(sample.kind));
    Result<Evaluated, EvaluationError> result = evaluate(*sample.expression);
    using Kind = Expression::Kind;
    switch (sample.kind) {
      case Kind::Object:
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().value, parse(R"({"__typename": "T", "f": "v"})"));
        EXPECT_EQ(result.value().logs, counts({{"e", 1}, {"c", 1}}));
        break;
      case Kind::Boolean:
      case Kind::List:
      case Kind::Int:
      case Kind::Float:
      case Kind::String:
      case Kind::NoOp:
      case Kind::Enum:
      case Kind::Regex:
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().logs, counts({{"e", 1}}));
        break;
      default:
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), EvaluationError::ComplexFormExpression);
    }
  }
}

// A chain of single-item lists, `depth` nodes deep.
ExpressionPtr nested_lists(std::size_t depth) {
  // Depth 1 is the bare Int, and each further step wraps it in one transient list, so depth 3
  // gives [[1]].
  ExpressionPtr node = share(IntExpression::transient(1));
  for (std::size_t i = 1; i < depth; ++i) node = share(ListExpression::transient({node}));
  return node;
}

TEST(Evaluate, DepthIsLimited) {
  // At exactly max_depth the value is max_depth - 1 brackets on each side of 1; one more level
  // fails with TooDeeplyNested.
  Result<Evaluated, EvaluationError> at_limit = evaluate(*nested_lists(max_depth));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(json::write(at_limit.value().value),
            std::string(max_depth - 1, '[') + "1" + std::string(max_depth - 1, ']'));
  Result<Evaluated, EvaluationError> beyond = evaluate(*nested_lists(max_depth + 1));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), EvaluationError::TooDeeplyNested);
}

TEST(EvaluationError, NamesAndMessages) {
  const struct {
    EvaluationError error;
    std::string_view name;
    std::string_view message;
  } cases[] = {
      {EvaluationError::ComplexFormExpression, "ComplexFormExpression",
       "expression can not be evaluated because it is not fully reduced into normal form"},
      {EvaluationError::InvalidFloat, "InvalidFloat",
       "could not convert float into JSON (because it's NaN or infinity)"},
      {EvaluationError::MissingExpression, "MissingExpression",
       "expression could not be evaluated because it is missing"},
      {EvaluationError::TooDeeplyNested, "TooDeeplyNested",
       "expression could not be evaluated because it is nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference gives each entry's position in the table, so the enum values must be
    // 0 to 3 in the order listed.
    EXPECT_EQ(static_cast<std::size_t>(c.error), static_cast<std::size_t>(&c - cases));
    EXPECT_EQ(variant_name(c.error), c.name);
    EXPECT_EQ(debug_text::of(c.error), c.name);
    EXPECT_EQ(message(c.error), c.message);
    // to_error carries the same text that message returns.
    EXPECT_EQ(to_error(c.error).message, c.message);
  }
}

}  // namespace
}  // namespace brevlon::evaluate
