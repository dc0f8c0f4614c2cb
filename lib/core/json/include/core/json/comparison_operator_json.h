// The JSON reader of the comparison operators: their tokens ("==", "notIn"),
// as a string or as {"token": null}.
#pragma once

#include "core/json/describe_json.h"
#include "core/model/comparison_operator.h"

namespace brevlon::json {

template <>
struct Reader<comparison_operator::ComparisonOperator> : TokenReader<comparison_operator::tokens> {};

}  // namespace brevlon::json
