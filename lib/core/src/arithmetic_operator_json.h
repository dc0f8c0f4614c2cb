// The JSON reader of the arithmetic operators: their tokens ("+", "POW"), as
// a string or as {"token": null}.
#pragma once

#include "arithmetic_operator.h"
#include "describe_json.h"

namespace brevlon::json {

template <>
struct Reader<arithmetic_operator::ArithmeticOperator> : TokenReader<arithmetic_operator::tokens> {};

}  // namespace brevlon::json
