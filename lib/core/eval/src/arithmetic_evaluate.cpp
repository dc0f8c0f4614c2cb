/*
 * Carries out one arithmetic operator on two evaluated JSON numbers: apply computes the double
 * result, and evaluate checks that both operands are numbers, rejects a non-finite result and
 * wraps the value as a new transient Int or Float expression.
 */
#include "core/eval/arithmetic_evaluate.h"

#include <cmath>

#include "platform/float_math.h"

namespace brevlon::arithmetic_operator {

namespace {

double apply(ArithmeticOperator op, double a, double b) {
  switch (op) {
    case ArithmeticOperator::Plus:
      return a + b;
    case ArithmeticOperator::Minus:
      return a - b;
    case ArithmeticOperator::Multiply:
      return a * b;
    case ArithmeticOperator::Divide:
      return a / b;
    case ArithmeticOperator::Exponent:
      return std::pow(a, b);
    case ArithmeticOperator::Modulo:
      return std::fmod(a, b);
  }
  return std::nan("");  // not reached: the switch covers every operator
}

}  // namespace

Result<expression::ExpressionPtr> evaluate(ArithmeticOperator op, const json::Value& a, const json::Value& b) {
  if (!a.is_number() || !b.is_number())
    return Error{"Evaluated operands of arithmetic expression are not both numbers"};
  const double result = apply(op, a.as_number().to_f64(), b.as_number().to_f64());
  // Division by zero, overflow and a negative base under a fractional power
  // all end here.
  if (!std::isfinite(result)) return Error{"Result of arithmetic operator does not fit into an f64"};
  // A finite double that equals both its floor and its ceil has no fraction: 7 / 2 gives 3.5 and
  // stays a Float, while 6 / 2 gives 3.0 and becomes Int 3.
  if (std::floor(result) == std::ceil(result)) {
    return expression::share(expression::IntExpression::transient(float_math::saturating_to_i64(result)));
  }
  return expression::share(expression::FloatExpression::transient(result));
}

}  // namespace brevlon::arithmetic_operator
