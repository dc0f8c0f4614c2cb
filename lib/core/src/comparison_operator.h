// The comparison operators of comparison expressions: their JSON tokens and
// how they decide a comparison of two evaluated values.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "describe.h"
#include "json_value.h"
#include "result.h"

namespace brevlon::comparison_operator {

// Declared order; the position is the variant's number.
enum class ComparisonOperator : std::uint8_t {
  And,
  Or,
  In,
  NotIn,
  Equal,
  NotEqual,
  LessThan,
  LessThanOrEqual,
  GreaterThan,
  GreaterThanOrEqual,
  StartsWith,
  NotStartsWith,
  EndsWith,
  NotEndsWith,
  Contains,
  NotContains,
  Matches,
  NotMatches,
};

// Every variant in declared order with its JSON token and its name. The
// reader matches tokens exactly against this table and lists them in this
// order when a text is no token.
inline constexpr std::array<describe::Token<ComparisonOperator>, 18> tokens{{
    {"AND", ComparisonOperator::And, "And"},
    {"OR", ComparisonOperator::Or, "Or"},
    {"in", ComparisonOperator::In, "In"},
    {"notIn", ComparisonOperator::NotIn, "NotIn"},
    {"==", ComparisonOperator::Equal, "Equal"},
    {"!=", ComparisonOperator::NotEqual, "NotEqual"},
    {"<", ComparisonOperator::LessThan, "LessThan"},
    {"<=", ComparisonOperator::LessThanOrEqual, "LessThanOrEqual"},
    {">", ComparisonOperator::GreaterThan, "GreaterThan"},
    {">=", ComparisonOperator::GreaterThanOrEqual, "GreaterThanOrEqual"},
    {"startsWith", ComparisonOperator::StartsWith, "StartsWith"},
    {"notStartsWith", ComparisonOperator::NotStartsWith, "NotStartsWith"},
    {"endsWith", ComparisonOperator::EndsWith, "EndsWith"},
    {"notEndsWith", ComparisonOperator::NotEndsWith, "NotEndsWith"},
    {"contains", ComparisonOperator::Contains, "Contains"},
    {"notContains", ComparisonOperator::NotContains, "NotContains"},
    {"matches", ComparisonOperator::Matches, "Matches"},
    {"notMatches", ComparisonOperator::NotMatches, "NotMatches"},
}};

// The variant's name, which is its debug text ("GreaterThanOrEqual").
std::string_view variant_name(ComparisonOperator op);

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
