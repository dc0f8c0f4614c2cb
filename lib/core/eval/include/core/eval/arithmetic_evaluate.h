// How the arithmetic operators compute a result from two evaluated values.
#pragma once

#include "core/model/arithmetic_operator.h"
#include "core/model/expression.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::arithmetic_operator {

// Computes `a op b` in doubles whatever the kinds of the two evaluated
// operands (POW is std::pow, MOD std::fmod). A whole result becomes a new
// transient Int, saturated to the signed 64-bit range (so 0.5 + 0.5 gives
// Int 1); any other result a new transient Float. Fails when an operand is
// not a number or the result is NaN or infinite.
Result<expression::ExpressionPtr> evaluate(ArithmeticOperator op, const json::Value& a,
                                                               const json::Value& b);

}  // namespace brevlon::arithmetic_operator
