// The comparison operators of comparison expressions: their JSON tokens and
// how they decide a comparison of two evaluated values.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/model/describe.h"
#include "platform/json_value.h"
#include "platform/result.h"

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

}  // namespace brevlon::comparison_operator
