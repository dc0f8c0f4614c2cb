// How deep reductions may nest: as deep as the host thread's stack allows.
// Trees that recurse without end fail with a message instead of overflowing
// the stack, also on a thread with a small stack; legitimate deep chains
// reduce on a thread with the default stack. What a reduction builds can be
// far deeper than its input, and is freed on any stack.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/eval/evaluate.h"
#include "core/eval/reduce_fixture.h"
#include "platform/json_writer.h"
#include "support/stack_thread.h"

namespace brevlon::reduce::testing {
namespace {

using brevlon::testing::run_with_stack;
using brevlon::testing::small_stack;

class ReduceDepthTest : public ReduceTest {
 protected:
  std::string run_small(const ExpressionPtr& expression) {
    std::string result;
    run_with_stack(small_stack, [&] { result = run(expression); });
    return result;
  }

  // Reduces and evaluates on a thread with the default stack: the value as
  // JSON text, or "error: " and the message.
  std::string value_on_default_thread(const ExpressionPtr& expression) {
    std::string result;
    std::thread([&] {
      auto reduced = reduce(expression, environment());
      if (!reduced.ok()) {
        result = "error: " + reduced.error().message;
        return;
      }
      auto evaluated = evaluate::evaluate(*reduced.value());
      result = evaluated.ok() ? json::write(evaluated.value().value)
                              : "error: " + std::string(evaluate::message(evaluated.error()));
    }).join();
    return result;
  }

  const std::string too_deep = "error: " + std::string(max_depth_message);
};

// `levels` functions, each applied to the one before and rounding its
// argument `roundings` times: (x => round(...round(x)))(... (1.5)).
ExpressionPtr rounding_chain(std::size_t levels, std::size_t roundings) {
  ExpressionPtr tree = float_("leaf", 1.5);
  for (std::size_t level = 0; level < levels; ++level) {
    const std::string parameter = "x" + std::to_string(level);
    ExpressionPtr body = var_("v", parameter);
    for (std::size_t i = 0; i < roundings; ++i) {
      body = share(RoundNumberExpression{.id = "r", .logs = {}, .number = body});
    }
    tree = app_("a", fn_("f", {parameter}, body), {tree});
  }
  return tree;
}

// `count` functions without parameters, each passed as the argument of the
// next, which calls it: (g => g())(() => (g => g())(() => ... 7)).
ExpressionPtr nullary_chain(std::size_t count) {
  ExpressionPtr tree = fn_("f", {}, int_("seven", 7));
  for (std::size_t i = 0; i < count; ++i) {
    const ExpressionPtr call_argument = fn_("c", {"g"}, app_("call", var_("v", "g"), {}));
    tree = fn_("f", {}, app_("a", call_argument, {tree}));
  }
  return app_("root", tree, {});
}

TEST_F(ReduceDepthTest, DeepLegitimateChainsReduceOnADefaultThread) {
  EXPECT_EQ(value_on_default_thread(rounding_chain(9, 30)), "2");
  EXPECT_EQ(value_on_default_thread(rounding_chain(40, 30)), "2");
  EXPECT_EQ(value_on_default_thread(nullary_chain(85)), "7");
  EXPECT_EQ(value_on_default_thread(nullary_chain(300)), "7");
}

TEST_F(ReduceDepthTest, ASelfApplyingFunctionFails) {
  // (x => x(x))(x => x(x))
  const ExpressionPtr self_apply = fn_("w", {"x"}, app_("xx", var_("v1", "x"), {var_("v2", "x")}));
  EXPECT_EQ(run_small(app_("a", self_apply, {self_apply})), too_deep);
}

TEST_F(ReduceDepthTest, AVariableBoundToItselfFails) {
  // (p => p)(p) with p free outside: p is bound to the variable p.
  EXPECT_EQ(run_small(app_("a", fn_("f", {"p"}, var_("v", "p")), {var_("arg", "p")})), too_deep);
}

TEST_F(ReduceDepthTest, ChainsOfTheHeaviestKindsStopBeforeTheStackEnds) {
  split::Split split{.id = "s", .type = split::SplitType::Test, .dimensions = {}};
  splits_.emplace("s", split);
  const std::vector<std::function<ExpressionPtr(ExpressionPtr)>> wrappers = {
      [](ExpressionPtr child) {
        return object_("o", "T", {{"f", child}});
      },
      [](ExpressionPtr child) {
        return switch_("s", int_("c", 1), {{.when = int_("w", 2), .then = child}}, int_("d", 3));
      },
      [](ExpressionPtr child) {
        return share(SplitExpression{.id = "p",
                                     .logs = {},
                                     .split_id = "s",
                                     .dimension_id = "d",
                                     .expose = free_("e"),
                                     .unit_id = string_("u", "unit"),
                                     .dimension_mapping = {DimensionMapping::Discrete{{{"arm", child}}}},
                                     .event_object_type_name = {},
                                     .event_payload = {}});
      },
      [](ExpressionPtr child) {
        return update_("u", child, {{"f", int_("i", 1)}});
      },
      [](ExpressionPtr child) {
        return list_("l", {child});
      },
  };
  // Far more levels than a small stack holds.
  constexpr std::size_t levels = 4000;
  for (std::size_t kind = 0; kind < wrappers.size(); ++kind) {
    ExpressionPtr tree = int_("leaf", 1);
    for (std::size_t i = 0; i < levels; ++i) tree = wrappers[kind](tree);
    EXPECT_EQ(run_small(tree), too_deep) << "chain " << kind;
  }
}

// A function that applies its argument twice, applied to itself `levels`
// times over a function that wraps its argument in a list, then applied to
// 1: it reduces to 1 in 2^levels nested lists.
ExpressionPtr doubling_wraps(std::size_t levels) {
  ExpressionPtr function = fn_("w", {"y"}, list_("l", {var_("y", "y")}));
  for (std::size_t level = 0; level < levels; ++level) {
    const std::string f = "f" + std::to_string(level);
    const std::string x = "x" + std::to_string(level);
    const ExpressionPtr twice =
        fn_("t", {f}, fn_("g", {x}, app_("ff", var_("v", f), {app_("fx", var_("v", f), {var_("v", x)})})));
    function = app_("a", twice, {function});
  }
  return app_("root", function, {int_("one", 1)});
}

// How many lists of one item hold the node, one inside the other.
std::size_t nested_lists(const ExpressionPtr& tree) {
  std::size_t depth = 0;
  for (const Expression* node = tree.get(); const auto* list = node->get_if<ListExpression>(); ++depth) {
    if (list->items.size() != 1) return depth;
    node = list->items.front().get();
  }
  return depth;
}

TEST_F(ReduceDepthTest, ADeepReducedTreeIsFreedOnASmallStack) {
  constexpr std::size_t depth = std::size_t{1} << 13;
  ExpressionPtr tree;
  run_with_stack(std::size_t{64} << 20, [&] {
    auto reduced = reduce(doubling_wraps(13), environment());
    ASSERT_TRUE(reduced.ok()) << reduced.error().message;
    tree = std::move(reduced.value());
  });
  ASSERT_TRUE(tree);
  ASSERT_EQ(nested_lists(tree), depth);
  const std::weak_ptr<const Expression> watched = tree;
  run_with_stack(small_stack, [&] { tree.reset(); });
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace brevlon::reduce::testing
