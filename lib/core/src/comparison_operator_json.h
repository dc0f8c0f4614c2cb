// The JSON reader of the comparison operators: their tokens ("==", "notIn"),
// as a string or as {"token": null}.
#pragma once

#include "comparison_operator.h"
#include "describe_json.h"

namespace brevlon::json {

template <>
struct Reader<comparison_operator::ComparisonOperator> : TokenReader<comparison_operator::tokens> {};

}  // namespace brevlon::json
