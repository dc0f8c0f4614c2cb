// The typed wrappers: which values each accepts, and what a refused value or
// a failed evaluation logs.
#include "core/runtime/primitive_nodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/model/expression.h"
#include "core/runtime/node_fixture.h"
#include "core/runtime/runtime_fixture.h"

namespace brevlon::primitive_nodes {
namespace {

using expression::share;
using node::NodeProps;
using runtime_testing::CapturedStream;

class PrimitiveNodes : public node_testing::ClientTest {
 protected:
  // Each test gets its own root from a freshly started client, and holding() copies that root's
  // context, so it can only run after SetUp.
  void SetUp() override { root = root_of(start()); }

  // The description of field "f" of the root holding the expression.
  NodeProps holding(expression::Expression expression) const {
    auto shared = share(std::move(expression));
    // The props type is read from the shared expression before the shared pointer is moved into
    // the struct.
    auto type = shared->get_node_props_type();
    return NodeProps{
        .type = std::move(type),
        .hash = "h1",
        .step = node::UpdateStep{node::UpdateStep::Field{"f", json::Object{}}},
        .expression = std::move(shared),
        .context = root->props().context,
        .parent = root,
    };
  }

  // These builders all set is_transient to false and leave logs empty, so only the value differs
  // between cases.
  static expression::Expression int_expression(std::int64_t value) {
    return expression::IntExpression{.id = "i", .logs = {}, .value = value, .is_transient = false};
  }
  static expression::Expression float_expression(double value) {
    return expression::FloatExpression{.id = "f", .logs = {}, .value = value, .is_transient = false};
  }
  static expression::Expression string_expression(std::string value) {
    return expression::StringExpression{.id = "s", .logs = {}, .value = std::move(value), .is_transient = false};
  }
  static expression::Expression bool_expression(bool value) {
    return expression::BooleanExpression{.id = "b", .logs = {}, .value = value, .is_transient = false};
  }

  // What the wrapper logged, on a node whose path is {} > f({}).
  static std::vector<std::string> unexpected(const std::string& debug) {
    // The root's path prints as {}, and the Field step set in holding() appends f({}).
    return {"Unexpected value error at {} > f({}): " + debug};
  }

  node::Handle root;
};

// An empty capture proves that no accepted value writes anything to stderr.
TEST_F(PrimitiveNodes, AcceptedValues) {
  CapturedStream err(stderr);
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // The largest int64 comes back exactly, so IntNode keeps the integer as it is.
  EXPECT_EQ(IntNode(holding(int_expression(max))).get(0), max);
  EXPECT_EQ(IntNode(holding(int_expression(-5))).get(0), -5);
  // FloatNode widens an integer expression (2 becomes 2.0), while IntNode refuses a float even
  // when it is whole (3.0 in the next test).
  EXPECT_EQ(FloatNode(holding(int_expression(2))).get(0.5), 2.0);
  EXPECT_EQ(FloatNode(holding(float_expression(-0.25))).get(0.5), -0.25);
  EXPECT_EQ(BooleanNode(holding(bool_expression(false))).get(true), false);
  EXPECT_EQ(StringNode(holding(string_expression("on"))).get("fallback"), "on");
  // VoidNode accepts a no-op and true but refuses false, which gives one logged line in the next
  // test.
  VoidNode(holding(expression::NoOpExpression{.id = "n", .logs = {}, .is_transient = false})).get();
  VoidNode(holding(bool_expression(true))).get();
  EXPECT_EQ(err.text(), "");
}

// Each block opens its own capture, so lines() holds only that wrapper's single line, with the
// refused value printed as an Ok(...) debug form.
TEST_F(PrimitiveNodes, OtherValuesGiveTheFallbackAndAreLogged) {
  {
    CapturedStream err(stderr);
    EXPECT_EQ(IntNode(holding(float_expression(3.0))).get(9), 9);
    EXPECT_EQ(err.lines(), unexpected("Ok(Number(3.0))"));
  }
  {
    CapturedStream err(stderr);
    EXPECT_EQ(FloatNode(holding(string_expression("1.5"))).get(0.5), 0.5);
    EXPECT_EQ(err.lines(), unexpected(R"(Ok(String("1.5")))"));
  }
  {
    CapturedStream err(stderr);
    EXPECT_EQ(BooleanNode(holding(string_expression("true"))).get(false), false);
    EXPECT_EQ(err.lines(), unexpected(R"(Ok(String("true")))"));
  }
  {
    CapturedStream err(stderr);
    EXPECT_EQ(StringNode(holding(int_expression(1))).get("fallback"), "fallback");
    EXPECT_EQ(err.lines(), unexpected("Ok(Number(1))"));
  }
  {
    CapturedStream err(stderr);
    VoidNode(holding(bool_expression(false))).get();
    EXPECT_EQ(err.lines(), unexpected("Ok(Bool(false))"));
  }
}

TEST_F(PrimitiveNodes, AFailedEvaluationIsLoggedTwiceExceptOnAnErrorNode) {
  {
    // A variable left unbound: not fully reduced.
    CapturedStream err(stderr);
    // Variable "p" is never bound, so the expression stays unreduced: evaluation logs its own
    // line, then the wrapper logs the error as an unexpected value.
    const NodeProps pending = holding(expression::VariableExpression{.id = "v", .logs = {}, .variable_id = "p"});
    EXPECT_EQ(IntNode(pending).get(4), 4);
    EXPECT_EQ(err.lines(),
              (std::vector<std::string>{"expression can not be evaluated because it is not fully reduced into normal form",
                                        "Unexpected value error at {} > f({}): Err(ComplexFormExpression)"}));
  }
  {
    CapturedStream err(stderr);
    // On the error node, each get logs only the missing-expression line and no wrapper line, so
    // two wrappers produce exactly two identical lines.
    EXPECT_EQ(StringNode(root->get_error_node_props()).get("fallback"), "fallback");
    EXPECT_EQ(BooleanNode(root->get_error_node_props()).get(true), true);
    EXPECT_EQ(err.lines(), (std::vector<std::string>(2, "expression could not be evaluated because it is missing")));
  }
}

}  // namespace
}  // namespace brevlon::primitive_nodes
