// The JSON reader of the arithmetic operators: their tokens ("+", "POW"), as
// a string or as {"token": null}.
#pragma once

#include "core/json/describe_json.h"
#include "core/model/arithmetic_operator.h"

namespace brevlon::json {

template <>
struct Reader<arithmetic_operator::ArithmeticOperator> : TokenReader<arithmetic_operator::tokens> {};

}  // namespace brevlon::json
