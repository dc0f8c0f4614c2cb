// The arithmetic operators of arithmetic expressions: their JSON tokens and
// how they compute a result from two evaluated values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "describe.h"
#include "json_value.h"
#include "result.h"

namespace brevlon::expression {
class Expression;
}

namespace brevlon::arithmetic_operator {

// Declared order; the position is the variant's number.
enum class ArithmeticOperator : std::uint8_t {
  Plus,
  Minus,
  Multiply,
  Divide,
  Exponent,
  Modulo,
};

// Every variant in declared order with its JSON token and its name. The
// reader matches tokens exactly against this table and lists them in this
// order when a text is no token.
inline constexpr std::array<describe::Token<ArithmeticOperator>, 6> tokens{{
    {"+", ArithmeticOperator::Plus, "Plus"},
    {"-", ArithmeticOperator::Minus, "Minus"},
    {"*", ArithmeticOperator::Multiply, "Multiply"},
    {"/", ArithmeticOperator::Divide, "Divide"},
    {"POW", ArithmeticOperator::Exponent, "Exponent"},
    {"MOD", ArithmeticOperator::Modulo, "Modulo"},
}};

// The variant's name, which is its debug text ("Modulo").
std::string_view variant_name(ArithmeticOperator op);

// Computes `a op b` in doubles whatever the kinds of the two evaluated
// operands (POW is std::pow, MOD std::fmod). A whole result becomes a new
// transient Int, saturated to the signed 64-bit range (so 0.5 + 0.5 gives
// Int 1); any other result a new transient Float. Fails when an operand is
// not a number or the result is NaN or infinite.
Result<std::shared_ptr<const expression::Expression>> evaluate(ArithmeticOperator op, const json::Value& a,
                                                               const json::Value& b);

}  // namespace brevlon::arithmetic_operator
