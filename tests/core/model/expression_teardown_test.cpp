// Freeing expression trees: any depth is freed on a small stack, through
// every kind of child, also where nodes are shared within the tree and
// between threads, and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/model/expression.h"
#include "core/model/expression_samples.h"
#include "support/stack_thread.h"

namespace brevlon::expression {
namespace {

using brevlon::testing::run_with_stack;

constexpr std::size_t tiny_stack = std::size_t{64} << 10;
// Far more than a recursive teardown could free on that stack.
constexpr std::size_t levels = 100'000;

// Builds one level of a chain around the level below it.
using Wrap = std::function<ExpressionPtr(const ExpressionPtr& below)>;

struct Chain {
  const char* name;
  Wrap wrap;
};

ExpressionPtr list_of(ExpressionList items) {
  return share(ListExpression{.id = "e", .logs = {}, .items = std::move(items), .is_transient = false});
}

// A chain through each place a node holds children, the other places
// holding a leaf.
std::vector<Chain> chains() {
  using CmpOp = comparison_operator::ComparisonOperator;
  using ArOp = arithmetic_operator::ArithmeticOperator;
  const ExpressionPtr l = samples::leaf();
  auto application = [](ExpressionPtr function, ExpressionPtr argument) {
    return share(ApplicationExpression{.id = "e", .logs = {}, .function = function, .arguments = {argument}});
  };
  auto switch_ = [](ExpressionPtr control, SwitchCase only, ExpressionPtr default_) {
    return share(SwitchExpression{.id = "e", .logs = {}, .control = control, .cases = {only}, .default_ = default_});
  };
  auto comparison = [](ExpressionPtr a, ExpressionPtr b) {
    return share(ComparisonExpression{.id = "e", .logs = {}, .a = a, .b = b, .operator_ = CmpOp::Equal});
  };
  auto split = [](ExpressionPtr expose, ExpressionPtr unit_id, DimensionMapping mapping,
                  std::optional<ExpressionPtr> payload) {
    return share(SplitExpression{.id = "e",
                                 .logs = {},
                                 .split_id = "s",
                                 .dimension_id = "d",
                                 .expose = std::move(expose),
                                 .unit_id = std::move(unit_id),
                                 .dimension_mapping = std::move(mapping),
                                 .event_object_type_name = "Ev",
                                 .event_payload = std::move(payload)});
  };
  auto discrete = [](ExpressionPtr arm) { return DimensionMapping{DimensionMapping::Discrete{{{"arm", arm}}}}; };
  auto continuous = [](ExpressionPtr function) { return DimensionMapping{DimensionMapping::Continuous{function}}; };
  auto enum_switch = [](ExpressionPtr control, ExpressionPtr only) {
    return share(EnumSwitchExpression{.id = "e", .logs = {}, .control = control, .cases = {{"v", only}}});
  };
  auto arithmetic = [](ExpressionPtr a, ExpressionPtr b) {
    return share(ArithmeticExpression{.id = "e", .logs = {}, .a = a, .b = b, .operator_ = ArOp::Plus});
  };
  auto update = [](ExpressionPtr object, ExpressionPtr value) {
    return share(UpdateObjectExpression{.id = "e", .logs = {}, .object = object, .updates = {{"f", value}}});
  };
  auto query_parameter = [](ExpressionPtr url, ExpressionPtr name) {
    return share(GetUrlQueryParameterExpression{.id = "e", .logs = {}, .url = url, .query_parameter_name = name});
  };
  return {
      {"application function", [=](auto& c) { return application(c, l); }},
      {"application argument", [=](auto& c) { return application(l, c); }},
      {"object field",
       [=](auto& c) {
         return share(ObjectExpression{
             .id = "e", .logs = {}, .object_type_name = "T", .fields = {{"a", l}, {"f", c}}, .is_transient = false});
       }},
      {"function body",
       [](auto& c) { return share(FunctionExpression{.id = "e", .logs = {}, .body = c, .parameters = {}}); }},
      {"switch control", [=](auto& c) { return switch_(c, {l, l}, l); }},
      {"switch case when", [=](auto& c) { return switch_(l, {c, l}, l); }},
      {"switch case then", [=](auto& c) { return switch_(l, {l, c}, l); }},
      {"switch default", [=](auto& c) { return switch_(l, {l, l}, c); }},
      {"comparison a", [=](auto& c) { return comparison(c, l); }},
      {"comparison b", [=](auto& c) { return comparison(l, c); }},
      {"get field",
       [](auto& c) { return share(GetFieldExpression{.id = "e", .logs = {}, .field_path = "f", .object = c}); }},
      {"list item", [=](auto& c) { return list_of({l, c, l}); }},
      {"log event payload",
       [](auto& c) {
         return share(LogEventExpression{.id = "e", .logs = {}, .event_object_type_name = "Ev", .event_payload = c});
       }},
      {"split expose", [=](auto& c) { return split(c, l, discrete(l), l); }},
      {"split unit id", [=](auto& c) { return split(l, c, discrete(l), l); }},
      {"split discrete arm", [=](auto& c) { return split(l, l, discrete(c), l); }},
      {"split continuous function", [=](auto& c) { return split(l, l, continuous(c), {}); }},
      {"split event payload", [=](auto& c) { return split(l, l, discrete(l), c); }},
      {"enum switch control", [=](auto& c) { return enum_switch(c, l); }},
      {"enum switch case", [=](auto& c) { return enum_switch(l, c); }},
      {"arithmetic a", [=](auto& c) { return arithmetic(c, l); }},
      {"arithmetic b", [=](auto& c) { return arithmetic(l, c); }},
      {"update object", [=](auto& c) { return update(c, l); }},
      {"update value", [=](auto& c) { return update(l, c); }},
      {"round number", [](auto& c) { return share(RoundNumberExpression{.id = "e", .logs = {}, .number = c}); }},
      {"stringify number",
       [](auto& c) { return share(StringifyNumberExpression{.id = "e", .logs = {}, .number = c}); }},
      {"string concat", [](auto& c) { return share(StringConcatExpression{.id = "e", .logs = {}, .strings = c}); }},
      {"url of query parameter", [=](auto& c) { return query_parameter(c, l); }},
      {"name of query parameter", [=](auto& c) { return query_parameter(l, c); }},
  };
}

// Chains whose levels share nodes.
std::vector<Chain> sharing_chains() {
  return {
      // What reducing `x => [x, x]` makes: each level holds the one below
      // twice, so the tree is as deep as it is long.
      {"the same child twice", [](auto& c) { return list_of({c, c}); }},
      // Each level holds the one below itself and inside a sibling, so the
      // level below loses its last reference through the sibling.
      {"a child shared with a sibling", [](auto& c) { return list_of({c, list_of({c})}); }},
  };
}

// A chain of `depth` levels over an Int at the bottom, which `bottom`
// watches; `each_level` sees every level as it is made.
ExpressionPtr build(const Chain& chain, std::size_t depth, std::weak_ptr<const Expression>& bottom,
                    const std::function<void(const ExpressionPtr&)>& each_level = {}) {
  ExpressionPtr tree = share(IntExpression{.id = "bottom", .logs = {}, .value = 1, .is_transient = false});
  bottom = tree;
  for (std::size_t i = 0; i < depth; ++i) {
    tree = chain.wrap(tree);
    if (each_level) each_level(tree);
  }
  return tree;
}

TEST(ExpressionTeardown, DeepChainsAreFreedOnASmallStack) {
  auto check = [](const Chain& chain, std::size_t depth) {
    SCOPED_TRACE(chain.name);
    std::weak_ptr<const Expression> bottom;
    ExpressionPtr tree = build(chain, depth, bottom);
    run_with_stack(tiny_stack, [&] { tree.reset(); });
    EXPECT_TRUE(bottom.expired());
  };
  // A tenth of the depth already needs many times the stack to recurse.
  for (const Chain& chain : chains()) check(chain, levels / 10);
  for (const Chain& chain : sharing_chains()) check(chain, levels);
}

// Threads drop their references to different levels of one tree at the
// same moment: whichever drops a node's last reference frees it, and the
// whole tree goes.
TEST(ExpressionTeardown, ThreadsReleasingPartsOfOneTreeFreeItAll) {
  for (const Chain& chain : sharing_chains()) {
    SCOPED_TRACE(chain.name);
    std::weak_ptr<const Expression> bottom;
    std::vector<ExpressionPtr> held;
    std::size_t level = 0;
    ExpressionPtr tree = build(chain, levels, bottom, [&](const ExpressionPtr& node) {
      if (++level % 10'000 == 0) held.push_back(node);
    });
    held.push_back(std::move(tree));
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (ExpressionPtr& part : held) {
      threads.emplace_back([&go, &part] {
        run_with_stack(tiny_stack, [&] {
          while (!go) std::this_thread::yield();
          part.reset();
        });
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(bottom.expired());
  }
}

}  // namespace
}  // namespace brevlon::expression
