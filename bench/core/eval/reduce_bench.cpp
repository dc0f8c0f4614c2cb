// Reduction speed over a generated flag tree: a root object with thousands
// of flags, each a function of the request's arguments whose body switches on
// them, compares them, does arithmetic and assigns test splits.
//
// BM_ReduceWholeTree reduces the whole tree as installing new data does.
// BM_FieldRequest reduces the root under a one-field selection with
// arguments, as a field request does: it should cost about the same whatever
// the number of flags, since only the selected field is touched.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/eval/reduce.h"
#include "core/model/expression.h"
#include "core/model/query.h"
#include "core/model/split.h"

namespace {

using namespace brevlon;
using namespace brevlon::expression;

// Builds a flag tree once, in the constructor, and keeps it read-only: a Root object whose fields
// flag0 to flag<N-1> are each a one-parameter function, plus 16 test splits named split0 to
// split15.
class FlagTree {
 public:
  // The fixed seed 7 makes every draw of pick the same in each run, so a given flag count always
  // yields the same thresholds and multipliers; the draws follow the order in which flag(i) is
  // called.
  explicit FlagTree(int flags) : random_(7) {
    ExpressionMap fields;
    for (int i = 0; i < flags; ++i) fields.emplace("flag" + std::to_string(i), flag(i));
    root_ = share(ObjectExpression{
        .id = id(), .logs = {}, .object_type_name = "Root", .fields = std::move(fields), .is_transient = false});
    // All 16 splits are registered whatever the flag count, because experiment() is only given
    // split indices 0 to 15.
    for (int i = 0; i < split_count; ++i) add_split(i);
  }

  const ExpressionPtr& root() const { return root_; }
  const split::Splits& splits() const { return splits_; }
  const split::CommitConfig& commit_config() const { return commit_config_; }

 private:
  static constexpr int split_count = 16;

  // Ids run e0, e1, e2 and so on from one counter, so they are unique within one tree.
  std::string id() { return "e" + std::to_string(next_id_++); }
  // Returns a value from 0 to n-1, taken as the generator's output modulo n; n must be positive.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  ExpressionPtr integer(std::int64_t value) {
    return share(IntExpression{.id = id(), .logs = {}, .value = value, .is_transient = false});
  }
  ExpressionPtr text(std::string value) {
    return share(StringExpression{.id = id(), .logs = {}, .value = std::move(value), .is_transient = false});
  }
  // Reads field `name` of the variable "args", which is the id of the parameter that flag()
  // declares.
  ExpressionPtr argument(const char* name) {
    return share(
        GetFieldExpression{.id = id(),
                           .logs = {},
                           .field_path = name,
                           .object = share(VariableExpression{.id = id(), .logs = {}, .variable_id = "args"})});
  }

  // One flag: args => { enabled, variant, limit } as an object of type Flag.
  ExpressionPtr flag(int index) {
    // enabled is args.age >= t, with t drawn from 0 to 59; with the request age of 34 and t = 40,
    // it is false.
    const ExpressionPtr enabled =
        share(ComparisonExpression{.id = id(),
                                   .logs = {},
                                   .a = argument("age"),
                                   .b = integer(pick(60)),
                                   .operator_ = comparison_operator::ComparisonOperator::GreaterThanOrEqual});
    // Four country cases, with "control" as the default; for example, country "DE" gives
    // "variant-DE".
    std::vector<SwitchCase> cases;
    for (const char* country : {"US", "DE", "FR", "JP"}) {
      cases.push_back(SwitchCase{.when = text(country), .then = text(std::string("variant-") + country)});
    }
    const ExpressionPtr variant = share(SwitchExpression{.id = id(),
                                                         .logs = {},
                                                         .control = argument("country"),
                                                         .cases = std::move(cases),
                                                         .default_ = text("control")});
    // limit is args.age times a multiplier from 1 to 9; age 34 with pick(9) = 2 gives 34 * 3 =
    // 102.
    const ExpressionPtr limit =
        share(ArithmeticExpression{.id = id(),
                                   .logs = {},
                                   .a = argument("age"),
                                   .b = integer(1 + pick(9)),
                                   .operator_ = arithmetic_operator::ArithmeticOperator::Multiply});
    ExpressionMap fields{{"enabled", enabled}, {"variant", variant}, {"limit", limit}};
    // Every fourth flag also assigns a split, taken modulo 16: flag0 uses split0, flag4 uses
    // split4, flag20 uses split4 again. So only split0, split4, split8 and split12 are referenced.
    if (index % 4 == 0) fields.emplace("experiment", experiment(index % split_count));
    const ExpressionPtr body = share(ObjectExpression{
        .id = id(), .logs = {}, .object_type_name = "Flag", .fields = std::move(fields), .is_transient = false});
    return share(
        FunctionExpression{.id = id(), .logs = {}, .body = body, .parameters = {{.id = "args", .name = "args"}}});
  }

  // Maps the arms "a" and "b" of the dimension to strings, with "default" for any other arm; the
  // unit is args.userId and exposure is always true.
  ExpressionPtr experiment(int split) {
    ExpressionMap cases{{"a", text("arm a")}, {"b", text("arm b")}, {"default", text("none")}};
    return share(SplitExpression{
        .id = id(),
        .logs = {},
        .split_id = "split" + std::to_string(split),
        .dimension_id = "dimension",
        .expose = share(BooleanExpression{.id = id(), .logs = {}, .value = true, .is_transient = false}),
        .unit_id = argument("userId"),
        .dimension_mapping = {DimensionMapping::Discrete{std::move(cases)}},
        .event_object_type_name = {},
        .event_payload = {}});
  }

  void add_split(int index) {
    const std::string split_id = "split" + std::to_string(index);
    // The two arms hold 0.4 each, so together they allocate 0.8.
    split::DiscreteDimension dimension{.id = "dimension", .split_id = split_id, .index = 0, .name = "d", .arms = {}};
    dimension.arms.emplace(
        "a",
        split::Arm{.id = "a", .dimension_id = "dimension", .index = 0, .name = "a", .allocation = json::Number(0.4)});
    dimension.arms.emplace(
        "b",
        split::Arm{.id = "b", .dimension_id = "dimension", .index = 1, .name = "b", .allocation = json::Number(0.4)});
    split::Split split{.id = split_id, .type = split::SplitType::Test, .dimensions = {}};
    split.dimensions.emplace("dimension", split::Dimension{std::move(dimension)});
    splits_.emplace(split_id, std::move(split));
  }

  std::mt19937 random_;
  int next_id_ = 0;
  ExpressionPtr root_;
  split::Splits splits_;
  split::CommitConfig commit_config_;
};

// Each tree is built on its first call and then shared by both benchmarks. Any argument other than
// 100 gets the 5000-flag tree.
const FlagTree& tree(int flags) {
  static const FlagTree small(100);
  static const FlagTree large(5000);
  return flags == 100 ? small : large;
}

void BM_ReduceWholeTree(benchmark::State& state) {
  const FlagTree& flags = tree(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Null fragments mean no selection, so the whole tree is reduced, with every flag function and
    // every field.
    Result<ExpressionPtr> reduced = reduce::reduce(flags.root(), nullptr, flags.splits(), flags.commit_config());
    if (!reduced.ok()) state.SkipWithError(reduced.error().message.c_str());
    benchmark::DoNotOptimize(reduced);
  }
  // kIsRate divides the iteration count by the elapsed time, which gives reductions per second.
  state.counters["reductions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReduceWholeTree)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

// The fragments of a field request: the root's type selecting one flag with
// the request's arguments converted into expressions.
query::Fragments field_request(const std::string& field) {
  // The argument values are transient expressions: age 34, country "DE" and user id "user-1234".
  ExpressionMap arguments{
      {"age", share(IntExpression::transient(34))},
      {"country", share(StringExpression::transient("DE"))},
      {"userId", share(StringExpression::transient("user-1234"))},
  };
  query::Fragment fragment{.object_type_name = "Root", .selection = {}};
  // Only this one field is selected, with no subquery under it.
  fragment.selection.emplace(field, query::SelectionField{.field_arguments = std::move(arguments), .field_query = {}});
  query::Fragments fragments;
  fragments.emplace("Root", std::move(fragment));
  return fragments;
}

void BM_FieldRequest(benchmark::State& state) {
  const FlagTree& flags = tree(static_cast<int>(state.range(0)));
  // flag8 is a multiple of 4, so the selected flag also has the split8 experiment. The fragments
  // are built once, outside the timed loop.
  const query::Fragments fragments = field_request("flag8");
  for (auto _ : state) {
    // The same reduce call as in BM_ReduceWholeTree, but with the one-field fragments, so the work
    // is meant to stay the same whether there are 100 or 5000 flags.
    Result<ExpressionPtr> reduced = reduce::reduce(flags.root(), &fragments, flags.splits(), flags.commit_config());
    if (!reduced.ok()) state.SkipWithError(reduced.error().message.c_str());
    benchmark::DoNotOptimize(reduced);
  }
  state.counters["reductions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FieldRequest)->Arg(100)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
