/*
 * Tests how Logs values combine and how the factory helpers build them. Logs has three optional
 * fields: evaluation counts by id, an event list and an exposure list. Logs::merge joins two
 * optional Logs field by field: counts add per id and saturate at the largest uint64, lists put
 * the second's entries after the first's, and a field or a whole Logs present on either side stays
 * present even when empty. add_evaluation must equal merging in a single count of one for the
 * expression's id, and must skip expressions whose is_transient flag is set, while exposure_logs
 * and event_logs fill only their own list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/model/debug_text.h"
#include "core/model/expression.h"
#include "core/model/expression_samples.h"

namespace brevlon::expression {
namespace {

// The largest count; sums that would pass it stay here instead of wrapping to a small value.
constexpr std::uint64_t max_count = std::numeric_limits<std::uint64_t>::max();

Logs with_counts(Logs::Evaluations counts) {
  Logs logs;
  logs.evaluations = std::move(counts);
  return logs;
}

// The payload repeats the name, so events made from different names differ in both fields.
Event event(const char* name) { return Event{name, json::Object{{"n", json::Value(name)}}}; }

Logs with_events(std::vector<Event> events) {
  Logs logs;
  logs.event_list = std::move(events);
  return logs;
}

// Only the split and the unit are set; the rest are empty, which the exposure_logs test with empty
// arguments relies on.
Exposure exposure(const char* unit) {
  return Exposure{
      .assignment = {}, .event_object_type_name = {}, .event_payload = {}, .split_id = "s", .unit_id = unit};
}

Logs with_exposures(std::vector<Exposure> exposures) {
  Logs logs;
  logs.exposure_list = std::move(exposures);
  return logs;
}

// One row of the merge table: the label, the two inputs and the expected result, each possibly
// absent.
struct MergeCase {
  const char* name;
  std::optional<Logs> first;
  std::optional<Logs> second;
  std::optional<Logs> expected;
};

TEST(LogsMerge, Table) {
  // Counts for one id add, as 2 + 3 = 5, while ids found on one side only are carried over;
  // max_count - 1 plus 5 stays at max_count.
  const std::vector<MergeCase> cases = {
      {"both absent", std::nullopt, std::nullopt, std::nullopt},
      {"only second", std::nullopt, with_counts({{"a", 1}}), with_counts({{"a", 1}})},
      {"only first", with_counts({{"a", 1}}), std::nullopt, with_counts({{"a", 1}})},
      {"present with all fields absent stays present", Logs{}, Logs{}, Logs{}},
      {"counts add per id", with_counts({{"a", 2}, {"b", 1}}), with_counts({{"a", 3}, {"c", 5}}),
       with_counts({{"a", 5}, {"b", 1}, {"c", 5}})},
      {"counts absent in first", Logs{}, with_counts({{"a", 3}}), with_counts({{"a", 3}})},
      {"counts absent in second", with_counts({{"a", 3}}), Logs{}, with_counts({{"a", 3}})},
      {"empty counts stay present", Logs{}, with_counts({}), with_counts({})},
      {"sum reaching the largest count", with_counts({{"a", max_count - 1}}), with_counts({{"a", 1}}),
       with_counts({{"a", max_count}})},
      {"sum beyond the largest count saturates", with_counts({{"a", max_count - 1}}), with_counts({{"a", 5}}),
       with_counts({{"a", max_count}})},
      {"two largest counts saturate", with_counts({{"a", max_count}}), with_counts({{"a", max_count}}),
       with_counts({{"a", max_count}})},
      {"events first then second", with_events({event("e1")}), with_events({event("e2"), event("e3")}),
       with_events({event("e1"), event("e2"), event("e3")})},
      {"events swapped", with_events({event("e2"), event("e3")}), with_events({event("e1")}),
       with_events({event("e2"), event("e3"), event("e1")})},
      {"equal events both stay", with_events({event("e1")}), with_events({event("e1")}),
       with_events({event("e1"), event("e1")})},
      {"absent events with present empty events", Logs{}, with_events({}), with_events({})},
      {"present empty events with absent events", with_events({}), Logs{}, with_events({})},
      {"exposures first then second", with_exposures({exposure("u1")}), with_exposures({exposure("u2")}),
       with_exposures({exposure("u1"), exposure("u2")})},
      {"absent exposures with present empty exposures", Logs{}, with_exposures({}), with_exposures({})},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied before merging, to show that merge leaves its second argument unchanged.
    const std::optional<Logs> second_before = c.second;
    EXPECT_EQ(Logs::merge(c.first, c.second), c.expected);
    EXPECT_EQ(c.second, second_before);
  }
}

// Each field of the result comes from whichever side had it: a from the first and b from the
// second meet in one map, and the lists stay apart.
TEST(LogsMerge, KeepsTheFieldsApart) {
  Logs first = with_counts({{"a", 1}});
  first.event_list = std::vector{event("e1")};
  Logs second = with_exposures({exposure("u")});
  second.evaluations = Logs::Evaluations{{"b", 2}};

  const std::optional<Logs> merged = Logs::merge(first, second);

  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->evaluations, (Logs::Evaluations{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(merged->event_list, std::vector{event("e1")});
  EXPECT_EQ(merged->exposure_list, std::vector{exposure("u")});
}

// The logs after one evaluation of the expression is added to `logs`.
std::optional<Logs> with_evaluation(std::optional<Logs> logs, const Expression& expression) {
  // add_evaluation changes the optional in place and creates a Logs when there was none; the
  // parameter is a copy, so the caller's value is untouched.
  Logs::add_evaluation(logs, expression);
  return logs;
}

TEST(EvaluationLogs, CountsOneEvaluationOfEveryKindThatIsNotTransient) {
  // Each sample of all_kinds is expected to have the id "e" and not to be transient, so each
  // counts as one evaluation of e.
  for (const samples::Sample& sample : samples::all_kinds()) {
    SCOPED_TRACE(sample.debug);
    EXPECT_EQ(with_evaluation(std::nullopt, *sample.expression), with_counts({{"e", 1}}));
  }
}

TEST(EvaluationLogs, AddsToTheCountsThereAsMergingWould) {
  const Expression expression = StringExpression{.id = "e", .logs = {}, .value = "x", .is_transient = false};
  Logs events_only = with_exposures({exposure("u")});
  Logs counted = events_only;
  counted.evaluations = Logs::Evaluations{{"e", 2}, {"f", 1}};
  Logs saturated;
  saturated.evaluations = Logs::Evaluations{{"e", std::numeric_limits<std::uint64_t>::max()}};
  // Four starting points: no logs, exposures only, counts that already hold e at 2, and e already
  // at the largest count, where merging keeps max_count.
  for (const std::optional<Logs>& logs :
       {std::optional<Logs>(), std::optional(events_only), std::optional(counted), std::optional(saturated)}) {
    std::optional<Logs> one;
    // emplace makes an empty Logs and only its counts are set, to the single count that
    // add_evaluation should add.
    one.emplace().evaluations = Logs::Evaluations{{"e", 1}};
    EXPECT_EQ(with_evaluation(logs, expression), Logs::merge(logs, one));
  }
}

TEST(EvaluationLogs, TransientExpressionsAreNotCounted) {
  // The transient factory of each kind sets the flag, so none is counted and no Logs is created
  // where there was none.
  const std::vector<Expression> transient = {
      ObjectExpression::transient({}), BooleanExpression::transient(false), ListExpression::transient({}),
      IntExpression::transient(1),     FloatExpression::transient(1.5),     StringExpression::transient("s"),
      NoOpExpression::transient(),
  };
  for (const Expression& expression : transient) {
    SCOPED_TRACE(debug_text::of(expression));
    EXPECT_EQ(with_evaluation(std::nullopt, expression), std::nullopt);
  }
}

// Both expressions have ordinary ids; only is_transient decides whether a count is made.
TEST(EvaluationLogs, TransienceIsReadFromTheFlagNotTheId) {
  const Expression read = StringExpression{.id = "s1", .logs = {}, .value = "x", .is_transient = false};
  EXPECT_EQ(with_evaluation(std::nullopt, read), with_counts({{"s1", 1}}));
  const Expression flagged = StringExpression{.id = "s2", .logs = {}, .value = "x", .is_transient = true};
  EXPECT_EQ(with_evaluation(std::nullopt, flagged), std::nullopt);
}

TEST(ExposureLogs, HoldsOneExposureOfTheArguments) {
  const split::Assignment assignment = {{"d", {split::SplitAssignmentEntry::Discrete{"arm"}}}};
  const json::Object payload = {{"k", json::Value(true)}};

  // The event type name and payload are optional; passing both here and nullopt in the next test
  // covers both forms.
  const Logs logs = Logs::exposure_logs("split", "unit", std::string("Ev"), payload, assignment);

  EXPECT_FALSE(logs.evaluations.has_value());
  EXPECT_FALSE(logs.event_list.has_value());
  const std::vector<Exposure> expected = {Exposure{.assignment = assignment,
                                                   .event_object_type_name = "Ev",
                                                   .event_payload = payload,
                                                   .split_id = "split",
                                                   .unit_id = "unit"}};
  EXPECT_EQ(logs.exposure_list, expected);
}

TEST(ExposureLogs, EmptyAssignmentAndNoEvent) {
  const Logs logs = Logs::exposure_logs("s", "u", std::nullopt, std::nullopt, {});
  const std::vector<Exposure> expected = {exposure("u")};
  EXPECT_EQ(logs.exposure_list, expected);
}

TEST(EventLogs, HoldsOneEvent) {
  // The event list holds exactly the one event, with its name and payload as given.
  const Logs logs = Logs::event_logs("Clicked", json::Object{{"n", json::Value(1)}});
  EXPECT_FALSE(logs.evaluations.has_value());
  EXPECT_FALSE(logs.exposure_list.has_value());
  const std::vector<Event> expected = {Event{"Clicked", json::Object{{"n", json::Value(1)}}}};
  EXPECT_EQ(logs.event_list, expected);
}

}  // namespace
}  // namespace brevlon::expression
