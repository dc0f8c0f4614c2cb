/*
 * Tests the expression model's per-kind behaviour against the samples from expression_samples.h:
 * kind, id, logs, debug text and node props type. It also covers set_id and merge_logs in both
 * pointer and value form. Those operations return new nodes and leave the source and other holders
 * of it as they were. Transient constructors are checked for random version-4 UUID ids, absent
 * logs and a true is_transient flag. Expected texts come from debug_text::of, with sample texts
 * edited by replace_first where one field changes.
 */
#include "core/model/expression.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <string>

#include "core/model/debug_text.h"
#include "core/model/expression_samples.h"

namespace brevlon::expression {
namespace {

using samples::Sample;

// Replaces only the first occurrence; if from is not found, the text comes back unchanged, so the
// comparison that follows fails visibly.
std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// emplace on the optional creates an empty map, and the second emplace inserts the single id ->
// count entry.
Logs counted(const std::string& id, std::uint64_t count) {
  Logs logs;
  logs.evaluations.emplace().emplace(id, count);
  return logs;
}

// The rendering of counted("x", 1).
const std::string counted_x_debug = R"(Logs { evaluations: Some({"x": 1}), event_list: None, exposure_list: None })";

TEST(ExpressionKinds, EachSampleHasItsKindIdDebugTextAndNodeType) {
  const auto all = samples::all_kinds();
  // ASSERT stops the test before the loop can compare a list whose length differs from the number
  // of kinds.
  ASSERT_EQ(all.size(), Expression::kind_count);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Sample& sample = all[i];
    SCOPED_TRACE(sample.debug);
    EXPECT_EQ(static_cast<std::size_t>(sample.kind), i);
    EXPECT_EQ(sample.expression->kind(), sample.kind);
    EXPECT_EQ(sample.expression->get_id(), "e");
    EXPECT_FALSE(sample.expression->get_logs().has_value());
    EXPECT_EQ(debug_text::of(*sample.expression), sample.debug);
    // The node props type is rendered with the same debug_text::of as the node itself.
    EXPECT_EQ(debug_text::of(sample.expression->get_node_props_type()), sample.node_type);
  }
}

TEST(ExpressionKinds, KindNamesFollowDeclaredOrder) {
  EXPECT_EQ(kind_name(Expression::Kind::Application), "Application");
  EXPECT_EQ(kind_name(Expression::Kind::Split), "Split");
  EXPECT_EQ(kind_name(Expression::Kind::GetUrlQueryParameter), "GetUrlQueryParameter");
}

// get_if returns a pointer to the payload only when the requested type is the node's own kind, and
// nullptr otherwise.
TEST(ExpressionKinds, GetIfGivesThePayloadOnlyForItsKind) {
  const ExpressionPtr number = share(IntExpression{.id = "i", .logs = {}, .value = 7, .is_transient = false});
  ASSERT_NE(number->get_if<IntExpression>(), nullptr);
  EXPECT_EQ(number->get_if<IntExpression>()->value, 7);
  EXPECT_EQ(number->get_if<FloatExpression>(), nullptr);
}

TEST(SetId, ReplacesOnlyTheIdForEveryKindAndLeavesTheSourceAsItWas) {
  for (const Sample& sample : samples::all_kinds()) {
    SCOPED_TRACE(sample.debug);
    const ExpressionPtr renamed = set_id(sample.expression, "new-id");
    // Pointer inequality shows set_id built a new node rather than changing the source in place.
    EXPECT_NE(renamed, sample.expression);
    EXPECT_EQ(renamed->kind(), sample.kind);
    EXPECT_EQ(renamed->get_id(), "new-id");
    // The sample's first id: "e" belongs to the outer node, since the leaf child's id is "c".
    EXPECT_EQ(debug_text::of(*renamed), replace_first(sample.debug, R"(id: "e")", R"(id: "new-id")"));
    EXPECT_EQ(sample.expression->get_id(), "e");
    EXPECT_EQ(debug_text::of(*sample.expression), sample.debug);
  }
}

TEST(SetId, NewNodeSharesTheChildren) {
  const ExpressionPtr child = samples::leaf();
  const ExpressionPtr source = share(RoundNumberExpression{.id = "r", .logs = {}, .number = child});
  const ExpressionPtr renamed = set_id(source, "r2");
  // The renamed node points at the very same child node, so children are shared and not copied.
  EXPECT_EQ(renamed->get_if<RoundNumberExpression>()->number, child);
}

TEST(SetId, ValueFormReusesTheGivenExpression) {
  Expression fresh = StringExpression{.id = "a", .logs = {}, .value = "text", .is_transient = true};
  // The value form takes the Expression by value and returns it with the new id, keeping logs and
  // the transient flag.
  const Expression renamed = set_id(std::move(fresh), "b");
  EXPECT_EQ(debug_text::of(renamed),
            R"(String(StringExpression { id: "b", logs: None, value: "text", is_transient: true }))");
}

TEST(MergeLogs, GivesEveryKindTheMergedLogsAndLeavesTheSourceAsItWas) {
  const std::optional<Logs> given = counted("x", 1);
  for (const Sample& sample : samples::all_kinds()) {
    SCOPED_TRACE(sample.debug);
    // The samples have no logs, so the merged result must equal the given logs exactly.
    const ExpressionPtr merged = merge_logs(sample.expression, given);
    EXPECT_EQ(merged->kind(), sample.kind);
    EXPECT_EQ(merged->get_logs(), given);
    // Only the outer node's logs change; the leaf children keep logs: None.
    EXPECT_EQ(debug_text::of(*merged),
              replace_first(sample.debug, "logs: None", "logs: Some(" + counted_x_debug + ")"));
    EXPECT_FALSE(sample.expression->get_logs().has_value());
    EXPECT_EQ(debug_text::of(*sample.expression), sample.debug);
  }
}

// Counts for the same id add up (2 + 3 = 5), and event lists are concatenated with the node's own
// events before the given ones.
TEST(MergeLogs, OwnLogsComeFirst) {
  Logs own = counted("x", 2);
  own.event_list.emplace().push_back(Event{"First", {}});
  Logs given = counted("x", 3);
  given.event_list.emplace().push_back(Event{"Second", {}});
  const ExpressionPtr source = share(NoOpExpression{.id = "n", .logs = own, .is_transient = false});

  const ExpressionPtr merged = merge_logs(source, given);

  const Logs& logs = *merged->get_logs();
  EXPECT_EQ(logs.evaluations->at("x"), 5u);
  ASSERT_EQ(logs.event_list->size(), 2u);
  EXPECT_EQ((*logs.event_list)[0].event_object_type_name, "First");
  EXPECT_EQ((*logs.event_list)[1].event_object_type_name, "Second");
  // The source node still holds its own logs alone after the merge.
  EXPECT_EQ(source->get_logs(), own);
}

TEST(MergeLogs, AbsentLogsChangeNothing) {
  const ExpressionPtr without = samples::leaf();
  // Merging nullopt returns the very same pointer rather than a copy.
  EXPECT_EQ(merge_logs(without, std::nullopt), without);
  EXPECT_FALSE(merge_logs(without, std::nullopt)->get_logs().has_value());

  // Expression(*without) copies the node to exercise the value overload.
  const Expression value_form = merge_logs(Expression(*without), std::nullopt);
  EXPECT_FALSE(value_form.get_logs().has_value());
}

// Merging an empty but present Logs leaves logs present, not collapsed to absent.
TEST(MergeLogs, PresentButEmptyLogsArePresentAfterwards) {
  const ExpressionPtr merged = merge_logs(samples::leaf(), Logs{});
  ASSERT_TRUE(merged->get_logs().has_value());
  EXPECT_EQ(*merged->get_logs(), Logs{});
}

TEST(SharedCopy, IsUnaffectedByChangesMadeThroughTheOtherHolder) {
  ExpressionPtr mine = share(IntExpression{.id = "i", .logs = {}, .value = 1, .is_transient = false});
  const ExpressionPtr copy = mine;
  // set_id and merge_logs each build new nodes, so copy still points at the untouched original.
  mine = merge_logs(set_id(mine, "changed"), counted("changed", 1));
  EXPECT_EQ(copy->get_id(), "i");
  EXPECT_FALSE(copy->get_logs().has_value());
  EXPECT_EQ(mine->get_id(), "changed");
}

// ---------------------------------------------------------------------------
// Transient constructors

struct TransientCase {
  const char* name;
  std::function<Expression()> make;
  Expression::Kind kind;
  // The debug text from logs: onward; the id before it is random, so it is cut off before
  // comparing.
  std::string payload_debug;  // the debug text after the id
};

// Reads is_transient from payload types that have that member; kinds without it count as false,
// decided at compile time for each variant alternative.
bool transient_flag(const Expression& expression) {
  return expression.visit(
      [](const auto& payload) {
        if constexpr (requires { payload.is_transient; }) {
          return payload.is_transient;
        } else {
          return false;
        }
      });
}

TEST(Transient, ConstructorsGiveFreshWellFormedIdsNoLogsAndTheFlag) {
  using K = Expression::Kind;
  const std::vector<TransientCase> cases = {
      {"object", [] { return Expression(ObjectExpression::transient({})); }, K::Object,
       "logs: None, object_type_name: \"\", fields: {}, is_transient: true })"},
      {"object with a field",
       [] {
         return Expression(ObjectExpression::transient({{"k", samples::leaf()}}));
       },
       K::Object,
       "logs: None, object_type_name: \"\", fields: {\"k\": " + samples::leaf_debug + "}, is_transient: true })"},
      {"boolean", [] { return Expression(BooleanExpression::transient(true)); }, K::Boolean,
       "logs: None, value: true, is_transient: true })"},
      {"list", [] { return Expression(ListExpression::transient({samples::leaf()})); }, K::List,
       "logs: None, items: [" + samples::leaf_debug + "], is_transient: true })"},
      {"int", [] { return Expression(IntExpression::transient(-9)); }, K::Int,
       "logs: None, value: -9, is_transient: true })"},
      {"float", [] { return Expression(FloatExpression::transient(2.5)); }, K::Float,
       "logs: None, value: f64(2.5), is_transient: true })"},
      {"string", [] { return Expression(StringExpression::transient("s")); }, K::String,
       "logs: None, value: \"s\", is_transient: true })"},
      {"noop", [] { return Expression(NoOpExpression::transient()); }, K::NoOp, "logs: None, is_transient: true })"},
  };
  // Lowercase hex in the 8-4-4-4-12 layout, version digit 4 and variant digit 8, 9, a or b, as in
  // a version-4 UUID.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const TransientCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each constructor runs twice, and the shared ids set catches a repeated id both within a case
    // and across cases.
    for (int round = 0; round < 2; ++round) {
      const Expression made = c.make();
      EXPECT_EQ(made.kind(), c.kind);
      EXPECT_TRUE(std::regex_match(made.get_id().str(), v4)) << made.get_id().view();
      EXPECT_TRUE(ids.insert(made.get_id().str()).second) << "repeated id " << made.get_id().view();
      EXPECT_FALSE(made.get_logs().has_value());
      EXPECT_TRUE(transient_flag(made));
      const std::string debug = debug_text::of(made);
      EXPECT_EQ(debug.substr(debug.find("logs:")), c.payload_debug);
    }
  }
}

// ---------------------------------------------------------------------------
// Node types: only the kind and the copied name or value matter.

TEST(NodePropsType, IgnoresTransienceLogsAndItems) {
  const auto type_of = [](const Expression& e) { return debug_text::of(e.get_node_props_type()); };
  // A transient object has an empty type name, and that empty name shows in its node type.
  EXPECT_EQ(type_of(ObjectExpression::transient({})), R"(Object { object_type_name: "" })");
  EXPECT_EQ(type_of(NoOpExpression::transient()), "Void");
  EXPECT_EQ(type_of(NoOpExpression{.id = "n", .logs = counted("n", 4), .is_transient = false}), "Void");
  EXPECT_EQ(type_of(EnumExpression{.id = "e", .logs = {}, .value = ""}), R"(Enum { value: "" })");
  // Items do not affect a list's node type: both the empty and the non-empty list show
  // NotFullyReduced.
  EXPECT_EQ(type_of(ListExpression::transient({samples::leaf()})), "NotFullyReduced");
  EXPECT_EQ(type_of(ListExpression::transient({})), "NotFullyReduced");
}

}  // namespace
}  // namespace brevlon::expression
