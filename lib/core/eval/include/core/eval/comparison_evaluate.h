// How the comparison operators decide a comparison of two evaluated values.
#pragma once

#include "core/model/comparison_operator.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::comparison_operator {

// Decides `a op b` for two evaluated operands. Numbers compare as doubles,
// strings as bytes, and equality is reduce::values_are_equal. startsWith,
// endsWith and contains take two strings or an array and any element;
// matches searches `a` for the regular expression `b` anywhere (RE2 syntax,
// compiled anew each time). Fails with the operator's message when the
// operands are not of the kinds it takes, or with the engine's message when
// `b` is not a valid pattern.
Result<bool> evaluate(ComparisonOperator op, const json::Value& a, const json::Value& b);

// Whether some item equals the value by reduce::values_are_equal; stops at
// the first equal item.
bool list_contains_value(const json::Array& items, const json::Value& value);

}  // namespace brevlon::comparison_operator
