// The memo of function fields as field requests use it: which function
// nodes it keeps reductions of, its bounds, and what it hands back when it
// drops reductions.
#include "core/eval/function_field_memo.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/eval/reduce_fixture.h"

namespace brevlon::reduce::testing {
namespace {

class FunctionFieldMemoUse : public ReduceTest {
 protected:
  // The field of the object requested with the arguments, as a host's field
  // request reduces it; with the memo, when one is given.
  Result<ExpressionPtr> request(const ExpressionPtr& object, const std::string& name, ExpressionMap arguments,
                                FunctionFieldMemo* memo) {
    const std::optional<MemoInUse> in_use =
        memo != nullptr ? std::optional(MemoInUse{.memo = *memo, .dropped = dropped_}) : std::nullopt;
    auto field = reduce_field(*object->get_if<ObjectExpression>(), name, selected(std::move(arguments)), splits_,
                              commit_config_, in_use ? &*in_use : nullptr);
    if (!field) return std::move(field).error();
    EXPECT_TRUE(field->has_value()) << name;
    return field->value_or(nullptr);
  }

  FunctionFieldMemo::Dropped dropped_;
};

// Query.root = fn(args) -> Root{inner: fn(x) -> Inner{f0: `body`}}: a host
// requests root(...).inner(...) again and again. When `body` uses the outer
// argument, every root request makes a new `inner` node, which the memo must
// not keep; when it does not, `inner` is the installed node every time.
TEST_F(FunctionFieldMemoUse, KeepsReductionsOfTheInstalledTreesFunctionNodesOnly) {
  const struct {
    const char* name;
    ExpressionPtr body;
    std::size_t kept;  // reductions the memo holds after the requests
  } cases[] = {
      {"inner uses the outer argument",
       switch_("f0", get_("country", "context > country", var_("va", "args")),
               {{string_("se", "SE"), get_("m", "m", var_("vx", "x"))}}, string_("no", "no")),
       1},
      {"inner uses its own argument only",
       switch_("f0", get_("country", "country", var_("vx", "x")), {{string_("se", "SE"), get_("m", "m", var_("vx", "x"))}},
               string_("no", "no")),
       2},
  };
  for (const auto& c : cases) {
    const ExpressionPtr query =
        object_("q", "Query",
                {{"root", fn_("root", {"args"}, object_("r", "Root", {{"inner", fn_("inner", {"x"}, object_("i", "Inner", {{"f0", c.body}}))}}))}});
    FunctionFieldMemo memo(query);
    std::weak_ptr<const Expression> first_inner;
    for (int i = 0; i < 3; ++i) {
      const ExpressionMap root_arguments{
          {"context", object_("c", "Context", {{"country", string_("sc", "SE")}, {"n", int_("n", i)}})}};
      const ExpressionMap inner_arguments{{"country", string_("xc", "SE")}, {"m", int_("m", i)}};
      std::vector<std::string> with_memo;
      std::vector<std::string> without;
      for (FunctionFieldMemo* used : {&memo, static_cast<FunctionFieldMemo*>(nullptr)}) {
        const Result<ExpressionPtr> root = request(query, "root", root_arguments, used);
        ASSERT_TRUE(root) << c.name;
        const Result<ExpressionPtr> inner = request(*root, "inner", inner_arguments, used);
        (used != nullptr ? with_memo : without).push_back(outcome(inner));
        if (used != nullptr && i == 0) first_inner = (*root)->get_if<ObjectExpression>()->fields.at("inner");
      }
      EXPECT_EQ(with_memo, without) << c.name << ": the memo changes no result";
    }
    EXPECT_EQ(memo.held().entries, c.kept) << c.name;
    EXPECT_EQ(first_inner.expired(), c.kept == 1) << c.name << ": the memo holds no node a request made";
    EXPECT_TRUE(dropped_.empty());
  }
}

// fn(p) -> Object{folded: 1 + 2, kept: `kept`}: its reduction makes a new
// object and a new number, and shares `kept` with the installed tree.
ExpressionPtr folding_function(const std::string& id, ExpressionPtr kept) {
  return fn_(id, {"p"},
             object_(id + "-o", "O", {{"folded", arith_(id + "-a", int_("one", 1), ArOp::Plus, int_("two", 2))},
                                     {"kept", std::move(kept)}}));
}

// Bytes are counted for what only the memo's reductions hold: nodes shared
// with the installed tree cost nothing, however many.
TEST_F(FunctionFieldMemoUse, CountsWhatOnlyItsReductionsHold) {
  ExpressionList many;
  for (int i = 0; i < 1000; ++i) many.push_back(int_("i" + std::to_string(i), i));
  const ExpressionPtr query = object_("q", "Query",
                                      {{"small", folding_function("small", int_("k", 0))},
                                       {"large", folding_function("large", list_("l", std::move(many)))},
                                       {"unchanged", fn_("unchanged", {"p"}, var_("v", "p"))}});
  FunctionFieldMemo memo(query);
  std::vector<std::size_t> bytes;
  for (const char* name : {"small", "large", "unchanged"}) {
    const std::size_t before = memo.held().bytes;
    ASSERT_TRUE(request(query, name, {}, &memo)) << name;
    bytes.push_back(memo.held().bytes - before);
  }
  EXPECT_GT(bytes[0], 0u);
  EXPECT_EQ(bytes[1], bytes[0]) << "the shared list counts nothing";
  EXPECT_EQ(bytes[2], 0u) << "a reduction that changed nothing is the installed node";
  EXPECT_EQ(memo.held().entries, 3u);
}

// Three functions whose reductions hold the same amount, against a memo
// bounded to two of them by count or by bytes: the third empties it, and
// what it held goes to the caller, alive until the caller lets it go.
TEST_F(FunctionFieldMemoUse, IsBoundedByCountAndByBytesAndHandsWhatItDropsToTheCaller) {
  ExpressionMap fields;
  for (const char* name : {"f0", "f1", "f2"}) fields.emplace(name, folding_function(name, int_("k", 0)));
  const ExpressionPtr query = object_("q", "Query", std::move(fields));
  FunctionFieldMemo probe(query);
  ASSERT_TRUE(request(query, "f0", {}, &probe));
  const std::size_t one = probe.held().bytes;
  ASSERT_GT(one, 0u);

  const struct {
    const char* name;
    FunctionFieldMemo::Bounds bounds;
  } cases[] = {
      {"by count", {.entries = 2, .bytes = std::nullopt}},
      {"by bytes", {.entries = 256, .bytes = 2 * one + one / 2}},
  };
  for (const auto& c : cases) {
    dropped_.clear();
    FunctionFieldMemo memo(query, c.bounds);
    std::vector<std::weak_ptr<const Expression>> kept;
    for (const char* name : {"f0", "f1"}) {
      ASSERT_TRUE(request(query, name, {}, &memo)) << c.name;
      kept.push_back(memo.find(query->get_if<ObjectExpression>()->fields.at(name)).value());
    }
    EXPECT_EQ(memo.held().entries, 2u) << c.name;
    EXPECT_TRUE(dropped_.empty()) << c.name;

    ASSERT_TRUE(request(query, "f2", {}, &memo)) << c.name;
    EXPECT_EQ(memo.held().entries, 1u) << c.name;
    EXPECT_EQ(memo.held().bytes, one) << c.name;
    EXPECT_EQ(dropped_.size(), 2u) << c.name;
    EXPECT_FALSE(kept[0].expired() || kept[1].expired()) << c.name << ": the caller frees what was dropped";
    dropped_.clear();
    EXPECT_TRUE(kept[0].expired() && kept[1].expired()) << c.name;
  }
}

TEST_F(FunctionFieldMemoUse, KeepsNoReductionLargerThanItsBound) {
  const ExpressionPtr query = object_("q", "Query", {{"f", folding_function("f", int_("k", 0))}});
  FunctionFieldMemo probe(query);
  ASSERT_TRUE(request(query, "f", {}, &probe));
  FunctionFieldMemo memo(query, {.entries = 256, .bytes = probe.held().bytes - 1});
  EXPECT_EQ(outcome(request(query, "f", {}, &memo)), outcome(request(query, "f", {}, nullptr)));
  EXPECT_EQ(memo.held().entries, 0u);
  EXPECT_TRUE(dropped_.empty());
}

}  // namespace
}  // namespace brevlon::reduce::testing
