/*
 * Checks arithmetic_operator::evaluate, which takes an operator and two JSON operands and returns
 * either a new expression or an error message. Each table case goes through check, which compares
 * either the error text or the kind, value, transient flag and absent logs of the produced node.
 * The cases show that results with no fractional part come back as Int nodes and others as Float
 * nodes. They also show that whole results outside the int64 range saturate, that non-finite
 * results fail, and that non-number operands fail before any arithmetic is tried.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "core/eval/arithmetic_evaluate.h"
#include "core/model/expression.h"

namespace brevlon {
namespace {

using arithmetic_operator::ArithmeticOperator;
using Op = ArithmeticOperator;

// Expected error messages; check compares them for exact equality with the message evaluate
// returns.
constexpr std::string_view not_numbers = "Evaluated operands of arithmetic expression are not both numbers";
constexpr std::string_view does_not_fit = "Result of arithmetic operator does not fit into an f64";

// The expected result: an Int, a Float, or an error message.
using Expected = std::variant<std::int64_t, double, std::string_view>;

struct ArithmeticCase {
  json::Value a;
  Op op;
  json::Value b;
  Expected expected;
};

// Builds the trace label from the operands as doubles, printing NaN for non-number operands so
// failure cases still get a readable label; the operator's token is looked up by its enum index.
std::string describe(const ArithmeticCase& c) {
  return testing::PrintToString(c.a.is_number() ? c.a.as_number().to_f64() : NAN) + " " +
         std::string(arithmetic_operator::tokens[static_cast<std::size_t>(c.op)].token) + " " +
         testing::PrintToString(c.b.is_number() ? c.b.as_number().to_f64() : NAN);
}

void check(const ArithmeticCase& c) {
  SCOPED_TRACE(describe(c));
  const Result<expression::ExpressionPtr> result = arithmetic_operator::evaluate(c.op, c.a, c.b);
  // A string_view in the expected variant means the call must fail; the other two alternatives
  // choose whether an Int or a Float node is expected.
  if (const auto* message = std::get_if<std::string_view>(&c.expected)) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, *message);
    return;
  }
  // Streaming the error message shows why evaluate rejected the operands when success was
  // expected.
  ASSERT_TRUE(result.ok()) << result.error().message;
  const expression::Expression& made = *result.value();
  if (const auto* integer = std::get_if<std::int64_t>(&c.expected)) {
    const auto* payload = made.get_if<expression::IntExpression>();
    ASSERT_NE(payload, nullptr) << "not an Int";
    EXPECT_EQ(payload->value, *integer);
    // Every successful result is a transient node without logs, whichever kind it is.
    EXPECT_TRUE(payload->is_transient);
    EXPECT_FALSE(payload->logs.has_value());
  } else {
    const auto* payload = made.get_if<expression::FloatExpression>();
    ASSERT_NE(payload, nullptr) << "not a Float";
    EXPECT_EQ(payload->value, std::get<double>(c.expected));
    EXPECT_TRUE(payload->is_transient);
    EXPECT_FALSE(payload->logs.has_value());
  }
}

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

TEST(ArithmeticEvaluate, WholeResultsBecomeIntsAndOthersFloats) {
  // 0.5 + 0.5 gives 1.0 and so an Int 1, while 0.1 + 0.2 keeps its rounding error and stays a
  // Float. Modulo follows the sign of the dividend: -7 % 2 is -1, and 7 % -2 is 1.
  const ArithmeticCase cases[] = {
      {2, Op::Plus, 3, std::int64_t{5}},         {0.5, Op::Plus, 0.5, std::int64_t{1}},
      {0.1, Op::Plus, 0.2, 0.30000000000000004}, {2, Op::Minus, 5, std::int64_t{-3}},
      {2.5, Op::Minus, 0.5, std::int64_t{2}},    {1.5, Op::Multiply, 2, std::int64_t{3}},
      {-1, Op::Multiply, 0, std::int64_t{0}},  // -0.0 becomes Int 0
      {-0.0, Op::Plus, -0.0, std::int64_t{0}},   {7, Op::Divide, 2, 3.5},
      {6, Op::Divide, 3, std::int64_t{2}},       {-7, Op::Divide, 2, -3.5},
      {7, Op::Modulo, 2, std::int64_t{1}},       {-7, Op::Modulo, 2, std::int64_t{-1}},  // the sign of the dividend
      {7, Op::Modulo, -2, std::int64_t{1}},      {7.5, Op::Modulo, 2, 1.5},
      {2, Op::Exponent, 10, std::int64_t{1024}}, {9, Op::Exponent, 2, std::int64_t{81}},
      {2, Op::Exponent, 0.5, std::sqrt(2.0)},    {2, Op::Exponent, -1, 0.5},
      {0, Op::Exponent, 0, std::int64_t{1}},
  };
  for (const ArithmeticCase& c : cases) check(c);
}

TEST(ArithmeticEvaluate, IntegersSaturateAndLosePrecisionAsDoubles) {
  // A whole double beyond the int64 range clamps to the nearest bound. 2^63 - 1 becomes 2^63 as a
  // double and clamps to i64_max. 18446744073709551615 - 1 is still 2^64 and clamps the same way,
  // and (-2)^64 = 2^64 clamps up. 2^53 + 1 cannot be held as a double and comes back as 2^53.
  const ArithmeticCase cases[] = {
      {1e300, Op::Multiply, 10, i64_max},
      {-1e300, Op::Multiply, 10, i64_min},
      {std::uint64_t{9223372036854775807u}, Op::Plus, 0, i64_max},  // 2^63 - 1 rounds up to 2^63
      {std::uint64_t{18446744073709551615u}, Op::Minus, 1, i64_max},
      {i64_min, Op::Plus, 0, i64_min},  // -2^63 is exact
      {std::int64_t{9007199254740993}, Op::Plus, 0, std::int64_t{9007199254740992}},
      {2, Op::Exponent, 62, std::int64_t{4611686018427387904}},
      {2, Op::Exponent, 63, i64_max},
      {-2, Op::Exponent, 63, i64_min},
      {-2, Op::Exponent, 64, i64_max},
  };
  for (const ArithmeticCase& c : cases) check(c);
}

TEST(ArithmeticEvaluate, Failures) {
  // Division or modulo by zero, including by -0.0, and any result that is infinite or NaN (for
  // example -8 raised to 1/3) give does_not_fit. Strings, booleans, null, arrays and objects give
  // not_numbers.
  const ArithmeticCase cases[] = {
      {1, Op::Divide, 0, does_not_fit},         {-1, Op::Divide, 0, does_not_fit},
      {0, Op::Divide, 0, does_not_fit},         {1, Op::Divide, -0.0, does_not_fit},
      {5, Op::Modulo, 0, does_not_fit},         {-8, Op::Exponent, 1.0 / 3.0, does_not_fit},
      {0, Op::Exponent, -1, does_not_fit},      {1e308, Op::Multiply, 10, does_not_fit},
      {-1e308, Op::Minus, 1e308, does_not_fit}, {10, Op::Exponent, 400, does_not_fit},
      {"1", Op::Plus, 1, not_numbers},          {1, Op::Plus, true, not_numbers},
      {nullptr, Op::Minus, 1, not_numbers},     {json::Array{}, Op::Multiply, json::Object{}, not_numbers},
      {"a", Op::Divide, 0, not_numbers},  // the operand check comes first
  };
  for (const ArithmeticCase& c : cases) check(c);
}

// Two calls with identical operands get different 36-character ids, so equal computations still
// produce distinct nodes.
TEST(ArithmeticEvaluate, EveryResultHasAFreshId) {
  const Result<expression::ExpressionPtr> first = arithmetic_operator::evaluate(Op::Plus, 1, 1);
  const Result<expression::ExpressionPtr> second = arithmetic_operator::evaluate(Op::Plus, 1, 1);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value()->get_id().view().size(), 36u);
  EXPECT_NE(first.value()->get_id(), second.value()->get_id());
}

}  // namespace
}  // namespace brevlon
