/*
 * Tests map::deep_map, which rebuilds an expression tree by calling a function on each node after
 * its children and putting the function's results in place of the originals. visit_cases gives one
 * tree for each node kind that has children, with the root named "e" and the children numbered in
 * the order they must be visited. The tests record that order and check that every node of the
 * result came from the function. They also check that an identity function leaves the printed tree
 * unchanged and that the input tree is not modified.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/eval/map.h"
#include "core/model/debug_text.h"
#include "core/model/expression_samples.h"

namespace brevlon::map {
namespace {

using namespace expression;

// Enum leaves have no children, so each one is visited exactly once, under the id given here.
ExpressionPtr leaf(std::string id) { return share(EnumExpression{.id = std::move(id), .logs = {}, .value = "v"}); }

struct VisitCase {
  const char* name;
  ExpressionPtr tree;  // root id "e"; children numbered in the order they must be visited
  std::vector<std::string> visits;
};

std::vector<VisitCase> visit_cases() {
  using CmpOp = comparison_operator::ComparisonOperator;
  using ArOp = arithmetic_operator::ArithmeticOperator;
  // This count is attached to the switch case to show that logs on a node add no visits and do not
  // change the order.
  Logs logs;
  logs.evaluations.emplace().emplace("e", 3);
  // Children are visited in field order. For a switch that is the control, then each case's when
  // before its then, then the default. For a split it is expose, unit id, the mapping's values and
  // then the payload if present, so a missing payload adds no visit. The last case nests a
  // function and a list to show that the whole tree is walked in post-order.
  return {
      {"leaf", leaf("e"), {"e"}},
      {"Application",
       share(ApplicationExpression{.id = "e", .logs = {}, .function = leaf("1"), .arguments = {leaf("2"), leaf("3")}}),
       {"1", "2", "3", "e"}},
      {"Object",
       share(ObjectExpression{.id = "e", .logs = {}, .object_type_name = "T", .fields = {{"a", leaf("1")}}}),
       {"1", "e"}},
      {"Function",
       share(FunctionExpression{.id = "e", .logs = {}, .body = leaf("1"), .parameters = {{.id = "p", .name = "n"}}}),
       {"1", "e"}},
      {"Switch with logs",
       share(SwitchExpression{.id = "e",
                              .logs = logs,
                              .control = leaf("1"),
                              .cases = {{.when = leaf("2"), .then = leaf("3")}, {.when = leaf("4"), .then = leaf("5")}},
                              .default_ = leaf("6")}),
       {"1", "2", "3", "4", "5", "6", "e"}},
      {"Comparison",
       share(ComparisonExpression{.id = "e", .logs = {}, .a = leaf("1"), .b = leaf("2"), .operator_ = CmpOp::In}),
       {"1", "2", "e"}},
      {"GetField",
       share(GetFieldExpression{.id = "e", .logs = {}, .field_path = "a > b", .object = leaf("1")}),
       {"1", "e"}},
      {"List",
       share(ListExpression{.id = "e", .logs = {}, .items = {leaf("1"), leaf("2"), leaf("3")}}),
       {"1", "2", "3", "e"}},
      {"LogEvent",
       share(LogEventExpression{.id = "e", .logs = {}, .event_object_type_name = "Ev", .event_payload = leaf("1")}),
       {"1", "e"}},
      {"Split, discrete, with payload",
       share(SplitExpression{.id = "e",
                             .logs = {},
                             .split_id = "s",
                             .dimension_id = "d",
                             .expose = leaf("1"),
                             .unit_id = leaf("2"),
                             .dimension_mapping = {DimensionMapping::Discrete{{{"arm", leaf("3")}}}},
                             .event_object_type_name = "Ev",
                             .event_payload = leaf("4")}),
       {"1", "2", "3", "4", "e"}},
      {"Split, continuous, without payload",
       share(SplitExpression{.id = "e",
                             .logs = {},
                             .split_id = "s",
                             .dimension_id = "d",
                             .expose = leaf("1"),
                             .unit_id = leaf("2"),
                             .dimension_mapping = {DimensionMapping::Continuous{leaf("3")}},
                             .event_object_type_name = std::nullopt,
                             .event_payload = std::nullopt}),
       {"1", "2", "3", "e"}},
      {"EnumSwitch",
       share(EnumSwitchExpression{.id = "e", .logs = {}, .control = leaf("1"), .cases = {{"v", leaf("2")}}}),
       {"1", "2", "e"}},
      {"Arithmetic",
       share(ArithmeticExpression{.id = "e", .logs = {}, .a = leaf("1"), .b = leaf("2"), .operator_ = ArOp::Exponent}),
       {"1", "2", "e"}},
      {"UpdateObject",
       share(UpdateObjectExpression{.id = "e", .logs = {}, .object = leaf("1"), .updates = {{"f", leaf("2")}}}),
       {"1", "2", "e"}},
      {"RoundNumber", share(RoundNumberExpression{.id = "e", .logs = {}, .number = leaf("1")}), {"1", "e"}},
      {"StringifyNumber", share(StringifyNumberExpression{.id = "e", .logs = {}, .number = leaf("1")}), {"1", "e"}},
      {"StringConcat", share(StringConcatExpression{.id = "e", .logs = {}, .strings = leaf("1")}), {"1", "e"}},
      {"GetUrlQueryParameter",
       share(
           GetUrlQueryParameterExpression{.id = "e", .logs = {}, .url = leaf("1"), .query_parameter_name = leaf("2")}),
       {"1", "2", "e"}},
      {"nested, post-order",
       share(ApplicationExpression{
           .id = "e",
           .logs = {},
           .function = share(FunctionExpression{.id = "2", .logs = {}, .body = leaf("1"), .parameters = {}}),
           .arguments = {share(ListExpression{.id = "5", .logs = {}, .items = {leaf("3"), leaf("4")}}), leaf("6")}}),
       {"1", "2", "3", "4", "5", "6", "e"}},
  };
}

TEST(DeepMap, VisitsEveryNodeOnceChildrenFirstInOrder) {
  // Each node is renamed with a trailing "'" when visited, so a rebuilt node
  // whose children were not all the function's own results keeps an
  // unrenamed id somewhere below it.
  const std::regex unrenamed_id(R"re(Expression \{ id: "[^"]*[^'"]")re");
  for (const VisitCase& c : visit_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> visits;
    // Each call records the id before renaming, so visits follows the order the function saw the
    // nodes; it returns a copy with "'" appended through set_id.
    const ExpressionPtr result = deep_map(c.tree, [&](ExpressionPtr node) {
      visits.push_back(node->get_id().str());
      return set_id(node, node->get_id().str() + "'");
    });
    EXPECT_EQ(visits, c.visits);
    const std::string text = debug_text::of(*result);
    EXPECT_FALSE(std::regex_search(text, unrenamed_id)) << text;
  }
}

TEST(DeepMap, IdentityKeepsTheTree) {
  std::vector<ExpressionPtr> trees;
  for (const VisitCase& c : visit_cases()) trees.push_back(c.tree);
  // The sample trees of every kind are added, so the identity check also covers shapes that
  // visit_cases lacks.
  for (const samples::Sample& sample : samples::all_kinds()) trees.push_back(sample.expression);
  for (const ExpressionPtr& tree : trees) {
    const std::string before = debug_text::of(*tree);
    SCOPED_TRACE(before);
    // Comparing printed text rather than pointers checks the content of the rebuilt tree.
    EXPECT_EQ(debug_text::of(*deep_map(tree, [](ExpressionPtr node) { return node; })), before);
  }
}

TEST(DeepMap, TheFunctionsResultReplacesTheNode) {
  const ExpressionPtr tree = share(ListExpression{.id = "l", .logs = {}, .items = {leaf("a"), leaf("b")}});
  const ExpressionPtr result = deep_map(tree, [](ExpressionPtr node) -> ExpressionPtr {
    // Only Enum leaves are replaced; the list is returned as received, so it keeps id "l" while
    // its items become Ints.
    if (node->kind() == Expression::Kind::Enum) return share(IntExpression::transient(1));
    return node;
  });
  const auto* list = result->get_if<ListExpression>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->id, "l");
  ASSERT_EQ(list->items.size(), 2u);
  for (const ExpressionPtr& item : list->items) EXPECT_EQ(item->kind(), Expression::Kind::Int);
  // The input is left as it was.
  EXPECT_EQ(tree->get_if<ListExpression>()->items[0]->kind(), Expression::Kind::Enum);
}

}  // namespace
}  // namespace brevlon::map
