// The arithmetic operators of arithmetic expressions and their JSON tokens.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/model/describe.h"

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

}  // namespace brevlon::arithmetic_operator
