// Split assignment: test splits by the string hash, ml splits by epsilon
// greedy exploration and exploitation, personalization rules.
#include "core/eval/split_assignment.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/eval/reduce_fixture.h"
#include "platform/json_read.h"

namespace brevlon::reduce::testing {
namespace {

using split::SplitAssignmentEntry;

// Every arm belongs to dimension "b" and takes its id as its name; in a test split the `index`,
// not the id, fixes the order in which arms cut the unit interval.
split::Arm arm(const std::string& id, std::uint64_t index, json::Number allocation) {
  return split::Arm{.id = id, .dimension_id = "b", .index = index, .name = id, .allocation = allocation};
}

// The dimension always belongs to split "a" with index 0, and its arms are keyed by their ids.
split::Dimension discrete(const std::string& id, std::vector<split::Arm> arms) {
  split::DiscreteDimension dimension{.id = id, .split_id = "a", .index = 0, .name = id, .arms = {}};
  for (split::Arm& a : arms) dimension.arms.emplace(a.id, std::move(a));
  return split::Dimension{std::move(dimension)};
}

// Has no arms; it is used only to reach the non-discrete-dimension errors of test and ML splits.
split::Dimension continuous(const std::string& id) {
  return split::Dimension{split::ContinuousDimension{.id = id, .split_id = "a", .index = 0, .name = id}};
}

// `dimensions` pairs each map key with its dimension, and the key may differ from the dimension's
// own id. The default id "a" is the split the hashing note refers to and the key that configure()
// and personalize() write their configuration under.
split::Split make_split(split::SplitType type, std::vector<std::pair<std::string, split::Dimension>> dimensions,
                        std::string id = "a") {
  split::Split result{.id = std::move(id), .type = type, .dimensions = {}};
  for (auto& [key, dimension] : dimensions) result.dimensions.emplace(key, std::move(dimension));
  return result;
}

// A discrete entry naming `arm_id`. It is used to build best assignments and the inputs of
// has_non_default_arm().
SplitAssignmentEntry arm_entry(const std::string& arm_id) {
  return SplitAssignmentEntry{SplitAssignmentEntry::Discrete{arm_id}};
}

// A malformed text fails the running test but still yields a default json::Value, so the remaining
// cases of a table keep running.
json::Value parse(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

// The assignment as "dimension=arm,..." in dimension order, or the error.
std::string text_of(const Result<split::Assignment>& result) {
  // Errors become "error: " plus the message, so one expected string checks either outcome.
  if (!result.ok()) return "error: " + result.error().message;
  // Copying into std::map orders the output by dimension key, whatever order the assignment
  // iterates in. For example, {d: z, b: x} prints "b=x,d=z", and an empty assignment prints "".
  std::map<std::string, std::string> sorted;
  for (const auto& [dimension, entry] : result.value()) {
    const auto* discrete = std::get_if<SplitAssignmentEntry::Discrete>(&entry.kind);
    // Continuous entries carry no arm, so they print as the word "continuous".
    sorted.emplace(dimension, discrete != nullptr ? discrete->arm_id : "continuous");
  }
  std::string text;
  for (const auto& [dimension, arm_id] : sorted) text += (text.empty() ? "" : ",") + dimension + "=" + arm_id;
  return text;
}

class AssignmentTest : public ::testing::Test {
 protected:
  // `features` defaults to null. The fixture's draws_ is passed in, so each ML test can script its
  // random draws and count how many were used.
  std::string assign(const split::Split& split, std::string_view unit_id, const json::Value* features = nullptr) {
    return text_of(get_assignment(commit_config_, split, unit_id, features, draws_));
  }

  // Empty by default. Test splits pass with it as it is, while an ML split with no entry for "a"
  // fails before any draw.
  split::CommitConfig commit_config_;
  // Scripted draws, consumed in order; taken() and left() let the tests check how many the
  // assignment used.
  ScriptedDraws draws_;
};

// Split "a", dimension "b" and unit "c" hash to the point 0.6125.
TEST_F(AssignmentTest, TestSplitsCutTheUnitIntervalByAllocation) {
  struct Row {
    const char* name;
    std::vector<split::Arm> arms;
    const char* expected;
  };
  const Row rows[] = {
      {"halves: the higher index", {arm("low", 0, 0.5), arm("high", 1, 0.5)}, "b=high"},
      {"arms ordered by index, not by id", {arm("x", 1, 0.5), arm("y", 0, 0.5)}, "b=x"},
      {"the point equal to a cut belongs to the next arm",
       {arm("first", 0, 0.6125), arm("second", 1, 0.1)},
       "b=second"},
      {"just below the cut", {arm("first", 0, 0.6126), arm("second", 1, 0.1)}, "b=first"},
      {"allocations summing to less than the point", {arm("x", 0, 0.3), arm("y", 1, 0.3)}, "b=default"},
      {"an allocation of 0 is never chosen",
       {arm("zero", 0, 0.0), arm("all", 1, json::Number(std::uint64_t{1}))},
       "b=all"},
      {"no arms", {}, "b=default"},
  };
  // Each row builds a fresh test split with a single dimension "b" and assigns unit "c" at the
  // point 0.6125. With halves the cut is at 0.5, and 0.6125 lies past it, so the second arm wins.
  // With a first allocation of exactly 0.6125, the point sits on the cut and goes to "second".
  // With 0.6126 it lies inside "first". With 0.3 + 0.3 = 0.6 < 0.6125, no arm covers the point and
  // the result is "default".
  for (const Row& row : rows) {
    EXPECT_EQ(assign(make_split(split::SplitType::Test, {{"b", discrete("b", row.arms)}}), "c"), row.expected)
        << row.name;
  }
  // Test splits assign by hashing alone, so none of the rows takes a draw.
  EXPECT_EQ(draws_.taken(), 0u);
}

TEST_F(AssignmentTest, TestSplitsKeyOnTheDimensionsOwnId) {
  // The map key differs from the dimension's id: the id is hashed and keys
  // the entry.
  const split::Split split =
      make_split(split::SplitType::Test, {{"key", discrete("b", {arm("low", 0, 0.5), arm("high", 1, 0.5)})}});
  // The result is keyed "b", not "key", and is the same "b=high" as with halves keyed "b" above.
  // This shows the dimension's id drives both the hash and the entry key.
  EXPECT_EQ(assign(split, "c"), "b=high");
}

TEST_F(AssignmentTest, TestSplitsRefuseContinuousDimensions) {
  // A single continuous dimension fails the whole test split, even though a discrete dimension is
  // present; a split with no dimensions yields the empty assignment.
  EXPECT_EQ(assign(make_split(split::SplitType::Test, {{"b", discrete("b", {})}, {"k", continuous("k")}}), "c"),
            "error: Test split a has non-discrete dimension k");
  EXPECT_EQ(assign(make_split(split::SplitType::Test, {}), "c"), "");
}

class MlAssignmentTest : public AssignmentTest {
 protected:
  // Split "a" with dimension "b" of three arms.
  MlAssignmentTest() : split_(make_split(split::SplitType::Ml, {{"b", discrete("b", three_arms())}})) {}

  // The allocations sum to 1, but the exploration expectations below follow the arm draw times the
  // arm count. For example, 0.7 × 3 = 2.1 gives position 2.
  static std::vector<split::Arm> three_arms() { return {arm("x", 0, 0.3), arm("y", 1, 0.3), arm("z", 2, 0.4)}; }

  // The arm at `position` in the arms map's iteration order.
  std::string arm_at(std::size_t position) const {
    // Positions follow the arms map's iteration order, not the arms' index field, so expectations
    // are written through this helper.
    const auto& arms = std::get<split::DiscreteDimension>(split_.dimensions.at("b").kind).arms;
    // `position` must be below the number of arms in "b", or std::next runs past the end.
    return "b=" + std::next(arms.begin(), static_cast<std::ptrdiff_t>(position))->first;
  }

  void configure(double epsilon, split::Assignment best = {}) {
    // insert_or_assign replaces any earlier configuration of split "a", so the rows of a loop do
    // not leak into one another.
    commit_config_.split_config.insert_or_assign(
        "a", split::SplitConfig{split::EpsilonGreedyConfig{.epsilon = json::Number(epsilon), .best_assignment = best}});
  }

  void personalize(double epsilon, std::vector<split::PersonalSplitLogicDimensionRule> rules,
                   std::string default_arm_id) {
    // The rules and the default arm apply only to dimension "b" of split "a".
    split::PersonalizationSplitConfig config{.epsilon = json::Number(epsilon), .logic = {}};
    config.logic.emplace("b", split::PersonalizationSplitLogicDimension{.rules = std::move(rules),
                                                                        .default_arm_id = std::move(default_arm_id)});
    commit_config_.split_config.insert_or_assign("a", split::SplitConfig{std::move(config)});
  }

  split::Split split_;
};

// The first draw picks the exploration arm and the second is compared with epsilon; the split
// explores only when epsilon is strictly greater than that draw. So 0.5 against 0.5 exploits, an
// epsilon of 0 or −1 never explores, and an epsilon of 1 explores even against 0.9999999999999999.
TEST_F(MlAssignmentTest, ExploresWhenEpsilonExceedsTheSecondDraw) {
  struct Row {
    double epsilon;
    double arm_draw;
    double epsilon_draw;
    std::size_t explored_position;  // or none when exploiting
    bool explores;
  };
  const Row rows[] = {
      {0.5, 0.7, 0.2, 2, true},
      {0.5, 0.0, 0.49, 0, true},
      {0.5, 0.4, 0.5, 1, false},  // epsilon must exceed the draw
      {0.0, 0.4, 0.0, 1, false},
      {-1.0, 0.4, 0.0, 1, false},
      {1.0, 0.4, 0.9999999999999999, 1, true},
      // A draw just under 1 times three rounds to 3: the last arm still.
      {1.0, 0.9999999999999999, 0.5, 2, true},
  };
  for (const Row& row : rows) {
    // The best arm "best" is not among x, y and z, so an exploited result cannot be mistaken for
    // an explored one.
    configure(row.epsilon, {{"b", arm_entry("best")}});
    draws_.script({row.arm_draw, row.epsilon_draw});
    EXPECT_EQ(assign(split_, "unit"), row.explores ? arm_at(row.explored_position) : "b=best")
        << row.epsilon << " " << row.arm_draw << " " << row.epsilon_draw;
    // Both draws are consumed whether the row explores or exploits.
    EXPECT_EQ(draws_.left(), 0u);
  }
}

TEST_F(MlAssignmentTest, DrawsOncePerDimensionThenOnceForEpsilon) {
  const split::Split split = make_split(
      split::SplitType::Ml,
      {{"b", discrete("b", three_arms())}, {"c", discrete("c", three_arms())}, {"d", discrete("d", three_arms())}});
  configure(0.0, {{"b", arm_entry("x")}, {"c", arm_entry("y")}, {"d", arm_entry("z")}});
  draws_.script({0.1, 0.2, 0.3, 0.4});
  // Three dimensions take one draw each, plus one for epsilon, which makes 4. With epsilon 0 the
  // draws do not affect the result, which is the best assignment.
  EXPECT_EQ(assign(split, "unit"), "b=x,c=y,d=z");
  EXPECT_EQ(draws_.taken(), 4u);
}

TEST_F(MlAssignmentTest, Messages) {
  draws_.script({});
  // The missing configuration is reported before any draw, which the empty script and the count of
  // 0 below confirm.
  EXPECT_EQ(assign(split_, "unit"), "error: No config for split a");  // before any draw
  EXPECT_EQ(draws_.taken(), 0u);

  configure(0.0, {{"b", arm_entry("x")}});
  draws_.script({0.5, 0.5});
  // The continuous dimension is refused before its arms are looked at; the script of two draws is
  // not consumed fully here.
  EXPECT_EQ(assign(make_split(split::SplitType::Ml, {{"k", continuous("k")}}), "unit"),
            "error: ML split a has non-discrete dimension k");
  EXPECT_EQ(assign(make_split(split::SplitType::Ml, {{"e", discrete("e", {})}}), "unit"),
            "error: ML split a has dimension e with no arms");
  // Two dimensions plus epsilon take three draws. With epsilon 0 the split exploits, and the best
  // assignment has no "c", so the split fails.
  draws_.script({0.5, 0.5, 0.5});
  EXPECT_EQ(
      assign(make_split(split::SplitType::Ml, {{"b", discrete("b", three_arms())}, {"c", discrete("c", three_arms())}}),
             "unit"),
      "error: Best assignment has no dimension assignment for dimension c of ML split a");

  // A split without dimensions still needs its configuration, and draws only
  // for epsilon.
  draws_.script({0.5});
  EXPECT_EQ(assign(make_split(split::SplitType::Ml, {}), "unit"), "");
}

TEST_F(MlAssignmentTest, ExploitationCopiesTheBestAssignmentAsItIs) {
  split::Assignment best{{"b", SplitAssignmentEntry{SplitAssignmentEntry::Continuous{json::Number(2.5)}}},
                         {"unrelated", arm_entry("q")}};
  configure(0.0, best);
  draws_.script({0.1, 0.9});
  // Epsilon 0 against the draw 0.9 exploits.
  const Result<split::Assignment> assigned = get_assignment(commit_config_, split_, "unit", nullptr, draws_);
  ASSERT_TRUE(assigned.ok());
  // The best entry for "b" is copied unchanged even though it is continuous, and "unrelated",
  // which is not a dimension of the split, is dropped.
  EXPECT_EQ(assigned.value(), (split::Assignment{{"b", best.at("b")}}));
}

TEST_F(MlAssignmentTest, PersonalizationRules) {
  // The age is written 30.0, so only a rule value of the same number kind matches it (see the
  // rows).
  const json::Value features = parse(R"({"user":{"country":"DE","age":30.0}})");
  auto rule = [](std::vector<std::string> path, std::string_view value, std::string arm_id) {
    return split::PersonalSplitLogicDimensionRule{
        .feature_values_path = std::move(path), .feature_value = parse(value), .arm_id = std::move(arm_id)};
  };
  struct Row {
    const char* name;
    std::vector<split::PersonalSplitLogicDimensionRule> rules;
    std::string default_arm_id;
    bool with_features;
    std::string expected;  // "explored": the exploration arm
  };
  // Rules are tried in order, and a matching rule whose arm_id names no arm of "b" is passed over.
  // When nothing matches and the default arm does not exist either, the exploration arm remains.
  // Integer 30 does not equal 30.0. Without features no rule matches, and an empty path compares
  // the whole features value.
  const std::vector<Row> rows = {
      {"the first matching rule",
       {rule({"user", "country"}, R"("DE")", "y"), rule({"user"}, "{}", "z")},
       "x",
       true,
       "b=y"},
      {"a matching rule naming no arm is skipped",
       {rule({"user", "country"}, R"("DE")", "nope"), rule({"user", "country"}, R"("DE")", "z")},
       "x",
       true,
       "b=z"},
      {"numbers of another kind do not match", {rule({"user", "age"}, "30", "y")}, "x", true, "b=x"},
      {"the same kind matches", {rule({"user", "age"}, "30.0", "y")}, "x", true, "b=y"},
      {"no features: no rule matches", {rule({"user", "country"}, R"("DE")", "y")}, "x", false, "b=x"},
      {"no match and no such default arm", {rule({"user", "country"}, R"("FR")", "y")}, "nope", true, "explored"},
      {"an empty path compares the whole features",
       {rule({}, R"({"user":{"country":"DE","age":30.0}})", "z")},
       "x",
       true,
       "b=z"},
  };
  for (const Row& row : rows) {
    personalize(0.0, row.rules, row.default_arm_id);
    // Epsilon 0 never explores, but the arm draw 0.7 still picks position 2, which is the arm that
    // "explored" rows expect.
    draws_.script({0.7, 0.5});
    EXPECT_EQ(assign(split_, "unit", row.with_features ? &features : nullptr),
              row.expected == "explored" ? arm_at(2) : row.expected)
        << row.name;
  }

  // A dimension without logic keeps its exploration arm.
  split::PersonalizationSplitConfig config{.epsilon = json::Number(0.0), .logic = {}};
  // There are no logic entries at all, so "b" keeps the arm picked by the draw 0.0, which is
  // position 0.
  commit_config_.split_config.insert_or_assign("a", split::SplitConfig{config});
  draws_.script({0.0, 0.5});
  EXPECT_EQ(assign(split_, "unit", &features), arm_at(0));
}

TEST(Assignment, NestedValuesAndNonDefaultArms) {
  const json::Value value = parse(R"({"a":{"b":[1]},"c":2})");
  const std::vector<std::string> path_ab{"a", "b"};
  const std::vector<std::string> path_cd{"c", "d"};
  const std::vector<std::string> path_x{"x"};
  // An empty path returns the root itself, not a copy.
  EXPECT_EQ(get_nested_value(value, {}), &value);
  ASSERT_NE(get_nested_value(value, path_ab), nullptr);
  EXPECT_EQ(*get_nested_value(value, path_ab), parse("[1]"));
  // "c" holds 2, which has no member "d", so the walk stops with nullptr, as it does for the
  // absent key "x".
  EXPECT_EQ(get_nested_value(value, path_cd), nullptr);
  EXPECT_EQ(get_nested_value(value, path_x), nullptr);

  // An empty assignment and one whose arms are all "default" count as default. The comparison is
  // case-sensitive, so "Default" is non-default, and any continuous entry counts as non-default.
  EXPECT_FALSE(has_non_default_arm({}));
  EXPECT_FALSE(has_non_default_arm({{"a", arm_entry("default")}, {"b", arm_entry("default")}}));
  EXPECT_TRUE(has_non_default_arm({{"a", arm_entry("default")}, {"b", arm_entry("Default")}}));
  EXPECT_TRUE(has_non_default_arm({{"a", SplitAssignmentEntry{SplitAssignmentEntry::Continuous{json::Number(0.0)}}}}));
}

}  // namespace
}  // namespace brevlon::reduce::testing
