// The reducer's depth guard: trees that recurse without end fail with a
// message instead of overflowing the stack of the host's thread. Every
// reduction here runs in a thread with a 1 MiB stack, the smallest a host
// thread is expected to have.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/eval/reduce_fixture.h"

namespace brevlon::reduce::testing {
namespace {

constexpr std::size_t small_stack = std::size_t{1} << 20;

// Runs `work` to its end on a new thread whose stack is `small_stack` bytes.
void run_on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, small_stack), 0);
  pthread_t thread;
  auto entry = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

class ReduceDepthTest : public ReduceTest {
 protected:
  std::string run_small(const ExpressionPtr& expression) {
    std::string result;
    run_on_small_stack([&] { result = run(expression); });
    return result;
  }

  const std::string too_deep = "error: " + std::string(max_depth_message);
};

TEST_F(ReduceDepthTest, ASelfApplyingFunctionFails) {
  // (x => x(x))(x => x(x))
  const ExpressionPtr self_apply = fn_("w", {"x"}, app_("xx", var_("v1", "x"), {var_("v2", "x")}));
  EXPECT_EQ(run_small(app_("a", self_apply, {self_apply})), too_deep);
}

TEST_F(ReduceDepthTest, AVariableBoundToItselfFails) {
  // (p => p)(p) with p free outside: p is bound to the variable p.
  EXPECT_EQ(run_small(app_("a", fn_("f", {"p"}, var_("v", "p")), {var_("arg", "p")})), too_deep);
}

TEST_F(ReduceDepthTest, TreesUpToTheLimitReduce) {
  auto nested_lists = [](std::size_t levels) {
    ExpressionPtr tree = int_("leaf", 1);
    for (std::size_t i = 0; i < levels; ++i) tree = list_("l", {tree});
    return tree;
  };
  // The root is reduced at depth 0, so max_depth - 1 lists above the leaf fit.
  EXPECT_NE(run_small(nested_lists(max_depth - 1)), too_deep);
  EXPECT_EQ(run_small(nested_lists(max_depth)), too_deep);
}

TEST_F(ReduceDepthTest, TheDeepestChainsOfTheHeaviestKindsFitTheStack) {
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
  };
  for (std::size_t kind = 0; kind < wrappers.size(); ++kind) {
    ExpressionPtr tree = int_("leaf", 1);
    for (std::size_t i = 0; i < max_depth + 10; ++i) tree = wrappers[kind](tree);
    EXPECT_EQ(run_small(tree), too_deep) << "chain " << kind;
  }
}

}  // namespace
}  // namespace brevlon::reduce::testing
