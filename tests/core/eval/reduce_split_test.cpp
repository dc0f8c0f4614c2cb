// Split expressions: the assigned arm's case, exposures, residuals and the
// messages, in the order in which their checks run.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/eval/reduce_fixture.h"

namespace brevlon::reduce::testing {
namespace {

// Tests split expressions reduced against the splits in the fixture's splits_, the split configs
// in commit_config_ and the scripted random numbers in draws_. The helpers arm, discrete and
// make_split build split definitions, and SplitParts with split_ builds a SplitExpression whose
// fields default to values that reduce fully. The fixture constructor registers three splits that
// later tests extend, such as "ml" splits with an epsilon-greedy config. The tests cover the
// chosen case and its exposure, residuals, errors in the order of their checks and which draws are
// taken. Derived fixtures check that a FunctionFieldMemo keeps a function field's reduction only
// when reducing again would give the same text, and that its size is bounded.
split::Arm arm(const std::string& id, std::uint64_t index, double allocation) {
  return split::Arm{.id = id, .dimension_id = "d", .index = index, .name = id, .allocation = json::Number(allocation)};
}

// Every dimension built here belongs to split "s" and has index 0, whatever split it is later put
// in; arms are keyed by their own id.
split::Dimension discrete(const std::string& id, std::vector<split::Arm> arms) {
  split::DiscreteDimension dimension{.id = id, .split_id = "s", .index = 0, .name = id, .arms = {}};
  for (split::Arm& a : arms) dimension.arms.emplace(a.id, std::move(a));
  return split::Dimension{std::move(dimension)};
}

// The key each dimension is stored under is passed apart from the dimension's own id, so callers
// keep the two equal themselves.
split::Split make_split(const std::string& id, split::SplitType type,
                        std::vector<std::pair<std::string, split::Dimension>> dimensions) {
  split::Split result{.id = id, .type = type, .dimensions = {}};
  for (auto& [key, dimension] : dimensions) result.dimensions.emplace(key, std::move(dimension));
  return result;
}

// The defaults reduce fully: split "s", dimension "d", expose true, unit "unit-1" and cases a→1,
// b→2, with no payload and no logs. A test's designated initializer overrides only the fields it
// names.
struct SplitParts {
  std::string split_id = "s";
  std::string dimension_id = "d";
  ExpressionPtr expose = bool_("x", true);
  ExpressionPtr unit_id = string_("u", "unit-1");
  std::optional<ExpressionMap> cases = ExpressionMap{{"a", int_("ca", 1)}, {"b", int_("cb", 2)}};
  std::optional<std::string> event_object_type_name = {};
  std::optional<ExpressionPtr> event_payload = {};
  std::optional<Logs> logs = {};
};

ExpressionPtr split_(SplitParts parts) {
  // Cases present give a discrete mapping; std::nullopt gives a continuous mapping over the
  // integer fn, which rows use to reach the "isn't discrete" check.
  DimensionMapping mapping = parts.cases ? DimensionMapping{DimensionMapping::Discrete{std::move(*parts.cases)}}
                                         : DimensionMapping{DimensionMapping::Continuous{int_("fn", 0)}};
  return share(SplitExpression{.id = "sp",
                               .logs = std::move(parts.logs),
                               .split_id = std::move(parts.split_id),
                               .dimension_id = std::move(parts.dimension_id),
                               .expose = std::move(parts.expose),
                               .unit_id = std::move(parts.unit_id),
                               .dimension_mapping = std::move(mapping),
                               .event_object_type_name = std::move(parts.event_object_type_name),
                               .event_payload = std::move(parts.event_payload)});
}

class ReduceSplitTest : public ReduceTest {
 protected:
  ReduceSplitTest() {
    // Test split "s": dimension d always assigns arm a, dimension e always
    // assigns b. Test split "none": every unit gets "default".
    splits_.emplace("s", make_split("s", split::SplitType::Test,
                                    {{"d", discrete("d", {arm("a", 0, 1.0), arm("b", 1, 0.0)})},
                                     {"e", discrete("e", {arm("a", 0, 0.0), arm("b", 1, 1.0)})}}));
    // Split "none" has one arm and its allocation is 0.0, so no arm gets any share.
    splits_.emplace("none", make_split("none", split::SplitType::Test, {{"d", discrete("d", {arm("a", 0, 0.0)})}}));
    // A test split whose only dimension is continuous; the "assignment fails" row uses it to show
    // that assigning it reports an error rather than a case.
    splits_.emplace("continuous",
                    make_split("continuous", split::SplitType::Test,
                               {{"c", split::Dimension{split::ContinuousDimension{
                                          .id = "c", .split_id = "continuous", .index = 0, .name = "c"}}}}));
  }

};

// The exposure lists the whole assignment of split s for unit-1, d=a and e=b, even though the
// expression asks for d alone; the payload is printed as JSON with "__typename" first after the
// event type name. Events run own, expose, unit, payload.
TEST_F(ReduceSplitTest, AssignedCasesAndExposures) {
  const ExpressionPtr payload = object_("p", "Features", {{"k", int_("pk", 1)}}, events({"payload"}));
  check({
      {"expose false: the case with the logs, no exposure",
       split_({.expose = bool_("x", false), .logs = events({"own"})}), "Int#ca=1 <c:sp=1,u=1,x=1; ev:own>"},
      {"expose true: one exposure carrying the whole assignment, logs in order",
       split_({.expose = bool_("x", true, events({"expose"})),
               .unit_id = string_("u", "unit-1", events({"unit"})),
               .event_object_type_name = "Ev",
               .event_payload = payload,
               .logs = events({"own"})}),
       R"(Int#ca=1 <c:p=1,pk=1,sp=1,u=1,x=1; ev:own,expose,unit,payload; )"
       R"(ex:s/unit-1{d=a,e=b} Ev{"__typename":"Features","k":1}>)"},
      {"the result is the chosen case, another dimension", split_({.dimension_id = "e"}),
       "Int#cb=2 <c:sp=1,u=1,x=1; ex:s/unit-1{d=a,e=b}>"},
      {"every arm default: no exposure",
       split_({.split_id = "none", .cases = ExpressionMap{{"default", int_("c0", 0)}}}), "Int#c0=0 <c:sp=1,u=1,x=1>"},
      {"every arm default and no default case", split_({.split_id = "none"}),
       "error: Split expression has reduced dimension mapping with missing case for assigned arm default"},
  });
}

// If the unit id, expose or payload is not fully reduced, the split comes back as a Split with
// every part reduced, and the expression's own logs stay on it.
TEST_F(ReduceSplitTest, ResidualsWhenAPartIsNotFullyReduced) {
  // The default cases as printed inside each residual.
  const std::string cases = "{a=Int#ca=1, b=Int#cb=2}";
  check({
      {"unit id", split_({.unit_id = free_("v"), .logs = tagged("own")}),
       "Split#sp(s/d expose Boolean#x=true unit Variable#v(unbound) " + cases + ") <c:own=1; ev:own>"},
      {"expose", split_({.expose = free_("v")}),
       "Split#sp(s/d expose Variable#v(unbound) unit String#u='unit-1' " + cases + ")"},
      {"event payload, with its type name", split_({.event_object_type_name = "Ev", .event_payload = free_("v")}),
       "Split#sp(s/d expose Boolean#x=true unit String#u='unit-1' " + cases + " Ev payload Variable#v(unbound))"},
      {"the parts are reduced ones",
       split_(
           {.expose = free_("v"), .cases = ExpressionMap{{"a", arith_("m", int_("1", 1), ArOp::Plus, int_("1", 1))}}}),
       "Split#sp(s/d expose Variable#v(unbound) unit String#u='unit-1' {a=Int#~*=2 <c:1=2,m=1>})"},
  });
}

// The first row fails in expose yet reports the split id, so the split is looked up before any
// part is reduced. The third row reports the unit failure although the mapping is continuous, so
// that check follows the reduction of expose and unit id. The case of arm b fails the split while
// d assigns a, so every case is reduced, not only the chosen one.
TEST_F(ReduceSplitTest, MessagesInTheOrderOfTheChecks) {
  // A NaN expose fails when it is turned into JSON, while an integer expose reaches the check that
  // the value is a boolean.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check({
      {"unknown split, before its parts", split_({.split_id = "other", .expose = failing_("expose")}),
       "error: Split expression has invalid split ID"},
      {"expose fails before the unit id", split_({.expose = failing_("expose"), .unit_id = failing_("unit")}),
       failing_message("expose")},
      {"continuous mapping after the expose and unit id", split_({.unit_id = failing_("unit"), .cases = std::nullopt}),
       failing_message("unit")},
      {"continuous mapping", split_({.expose = free_("v"), .cases = std::nullopt}),
       "error: Split expression has dimension which isn't discrete."},
      {"a failing case of an arm not assigned",
       split_({.cases = ExpressionMap{{"a", int_("ca", 1)}, {"b", failing_("case b")}}}), failing_message("case b")},
      {"a failing payload", split_({.event_payload = failing_("payload")}), failing_message("payload")},
      {"expose not a boolean", split_({.expose = int_("x", 1)}),
       "error: Evaluated expose of split expression is not a boolean"},
      {"expose cannot be evaluated", split_({.expose = float_("x", nan)}),
       "error: could not convert float into JSON (because it's NaN or infinity)"},
      {"unit id not a text", split_({.unit_id = int_("u", 1)}),
       "error: Evaluated unit ID of split expression is not a string"},
      {"payload not an object", split_({.event_payload = list_("l", {})}),
       "error: Evaluated event payload of split expression is not an object"},
      {"the assignment fails", split_({.split_id = "continuous", .dimension_id = "c"}),
       "error: Test split continuous has non-discrete dimension c"},
      {"a dimension the split lacks", split_({.dimension_id = "z"}),
       "error: Split expression has invalid dimension ID"},
      {"no case for the assigned arm", split_({.cases = ExpressionMap{{"b", int_("cb", 2)}}}),
       "error: Split expression has reduced dimension mapping with missing case for assigned arm a"},
  });
}

// Epsilon 0 makes the ML split take its configured best assignment. A continuous entry for d fails
// with the continuous-dimension error, and a discrete entry "z" fails because no case is named z.
// Each run is given two draws.
TEST_F(ReduceSplitTest, BestAssignmentsThatTheMappingCannotTake) {
  splits_.emplace("ml", make_split("ml", split::SplitType::Ml, {{"d", discrete("d", {arm("a", 0, 0.5)})}}));
  split::EpsilonGreedyConfig config{.epsilon = json::Number(0.0), .best_assignment = {}};
  config.best_assignment.emplace(
      "d", split::SplitAssignmentEntry{split::SplitAssignmentEntry::Continuous{json::Number(2.5)}});
  commit_config_.split_config.emplace("ml", split::SplitConfig{config});
  draws_.script({0.1, 0.2});
  EXPECT_EQ(run(split_({.split_id = "ml"})), "error: Split expression has continuous dimension");

  config.best_assignment.insert_or_assign("d", split::SplitAssignmentEntry{split::SplitAssignmentEntry::Discrete{"z"}});
  commit_config_.split_config.insert_or_assign("ml", split::SplitConfig{config});
  draws_.script({0.1, 0.2});
  EXPECT_EQ(run(split_({.split_id = "ml"})),
            "error: Split expression has reduced dimension mapping with missing case for assigned arm z");

  // The draws are made before the dimension is looked up.
  draws_.script({0.1, 0.2});
  EXPECT_EQ(run(split_({.split_id = "ml", .dimension_id = "y"})), "error: Split expression has invalid dimension ID");
  // Both scripted draws are used up even though dimension "y" does not exist.
  EXPECT_EQ(draws_.left(), 0u);
}

// Epsilon 1 makes the ML split draw. Four scripted draws and a count of four taken mean two draws
// per reduction of the split, so the object is reduced twice before the residual GetField is
// returned with it.
TEST_F(ReduceSplitTest, AFieldAccessThatFindsNothingReducesItsObjectTwice) {
  splits_.emplace("ml", make_split("ml", split::SplitType::Ml, {{"d", discrete("d", {arm("a", 0, 0.5)})}}));
  commit_config_.split_config.emplace(
      "ml", split::SplitConfig{split::EpsilonGreedyConfig{.epsilon = json::Number(1.0), .best_assignment = {}}});
  const ExpressionPtr object =
      object_("o", "T", {{"s", split_({.split_id = "ml", .cases = ExpressionMap{{"a", int_("ca", 1)}}})}});
  draws_.script({0.1, 0.2, 0.3, 0.4});
  EXPECT_EQ(run(get_("g", "missing", object)),
            "GetField#g('missing' of Object#o:T{s=Int#ca=1 <c:sp=1,u=1,x=1; ex:ml/unit-1{d=a}>})");
  EXPECT_EQ(draws_.taken(), 4u);
}

// A request of the function field "root" of a Query object, applied to a
// user id, with the memo of function fields or without.
class FunctionFieldMemoTest : public ReduceSplitTest {
 protected:
  // Selects "root" of Query with the argument user = "unit-1" and reduces the query once. With a
  // memo, dropped and in_use are locals whose address goes into requested.function_fields, so they
  // stay valid only while reduce runs.
  std::string request(const ExpressionPtr& query, FunctionFieldMemo* memo) {
    const query::Fragments selection =
        fragments_for("Query", {{"root", selected(ExpressionMap{{"user", string_("ux", "unit-1")}})}});
    Environment requested = environment(&selection);
    FunctionFieldMemo::Dropped dropped;
    std::optional<MemoInUse> in_use;
    if (memo != nullptr) requested.function_fields = &in_use.emplace(MemoInUse{.memo = *memo, .dropped = dropped});
    return outcome(reduce(query, requested));
  }

  // Makes the body the body of function f with parameter args, stored as field root of Query
  // object q.
  static ExpressionPtr root_of(const ExpressionPtr& body) {
    return object_("q", "Query", {{"root", fn_("f", {"args"}, body)}});
  }
};

// The body uses args.user as a split's unit id, a split that needs no args and a comparison with
// args.user. The first memo request must match the plain text and leave the root function in the
// memo. The second must match again. No draws are taken, since test splits need none.
TEST_F(FunctionFieldMemoTest, AKeptReductionGivesWhatReducingAgainGives) {
  const ExpressionPtr query = root_of(object_(
      "o", "T",
      {{"split", split_({.unit_id = get_("g", "user", var_("va", "args"))})},
       {"fixed", split_({.split_id = "s", .dimension_id = "e"})},
       {"check", compare_("c", get_("g2", "user", var_("vb", "args")), CmpOp::Equal, string_("s1", "unit-1"))}}));
  const std::string plain = request(query, nullptr);
  FunctionFieldMemo memo(query);
  EXPECT_EQ(request(query, &memo), plain);
  EXPECT_TRUE(memo.find(query->get_if<ObjectExpression>()->fields.at("root")).has_value());
  EXPECT_EQ(request(query, &memo), plain);
  EXPECT_EQ(draws_.taken(), 0u);
}

// After 300 functions are kept, the first is no longer found while the last is found as itself, so
// a full memo starts again and keeps the newest ones.
TEST(FunctionFieldMemo, IsBoundedAndStartsAgainWhenFull) {
  std::vector<ExpressionPtr> functions;
  ExpressionMap fields;
  for (int i = 0; i < 300; ++i) {
    functions.push_back(fn_("f" + std::to_string(i), {"p"}, var_("v", "p")));
    fields.emplace("f" + std::to_string(i), functions.back());
  }
  FunctionFieldMemo memo(object_("q", "Query", std::move(fields)));
  FunctionFieldMemo::Dropped dropped;
  for (const ExpressionPtr& function : functions) memo.keep(function, function, dropped);
  EXPECT_FALSE(memo.find(functions.front()).has_value());
  EXPECT_EQ(memo.find(functions.back()), functions.back());
}

// If one request takes n draws, the plain request and two memo requests take 3n. So the second
// memo request reduced again instead of reusing a kept result, and the root is never kept.
TEST_F(FunctionFieldMemoTest, AReductionThatDrewRandomNumbersIsNotKept) {
  splits_.emplace("ml", make_split("ml", split::SplitType::Ml, {{"d", discrete("d", {arm("a", 0, 0.5)})}}));
  commit_config_.split_config.emplace(
      "ml", split::SplitConfig{split::EpsilonGreedyConfig{.epsilon = json::Number(1.0), .best_assignment = {}}});
  const ExpressionPtr query = root_of(split_({.split_id = "ml", .cases = ExpressionMap{{"a", int_("ca", 1)}}}));
  draws_.script({0.1, 0.2});
  const std::string plain = request(query, nullptr);
  const std::size_t draws_per_request = draws_.taken();
  ASSERT_GT(draws_per_request, 0u);

  FunctionFieldMemo memo(query);
  for (int i = 0; i < 2; ++i) {
    draws_.script({0.1, 0.2});
    EXPECT_EQ(request(query, &memo), plain);
  }
  EXPECT_EQ(draws_.taken(), 3 * draws_per_request);
  EXPECT_FALSE(memo.find(query->get_if<ObjectExpression>()->fields.at("root")).has_value());
}

}  // namespace
}  // namespace brevlon::reduce::testing
