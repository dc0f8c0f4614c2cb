#include "core/eval/comparison_evaluate.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/eval/value_equality.h"

namespace brevlon::comparison_operator {

namespace {

using Op = ComparisonOperator;

// "Evaluated operands of comparison expression with '<token>' operator are
// <what>": the message for operands of the wrong kinds.
Error operands_error(Op op, std::string_view what) {
  std::string message = "Evaluated operands of comparison expression with '";
  message += tokens[static_cast<std::size_t>(op)].token;
  message += "' operator are ";
  message += what;
  return Error{std::move(message)};
}

bool compare_numbers(Op op, double a, double b) {
  switch (op) {
    case Op::LessThan:
      return a < b;
    case Op::LessThanOrEqual:
      return a <= b;
    case Op::GreaterThan:
      return a > b;
    default:
      return a >= b;  // GreaterThanOrEqual
  }
}

// True for the not-forms, which give the opposite answer of their base form.
bool is_negated(Op op) {
  return op == Op::NotIn || op == Op::NotStartsWith || op == Op::NotEndsWith || op == Op::NotContains ||
         op == Op::NotMatches;
}

// The answer of startsWith, endsWith or contains (for a not-form too) on two
// strings or on an array and an element; nothing for any other operands.
std::optional<bool> sequence_test(Op op, const json::Value& a, const json::Value& b) {
  if (a.is_string() && b.is_string()) {
    const std::string_view text = a.as_string();
    const std::string_view part = b.as_string();
    switch (op) {
      case Op::StartsWith:
      case Op::NotStartsWith:
        return text.starts_with(part);
      case Op::EndsWith:
      case Op::NotEndsWith:
        return text.ends_with(part);
      default:
        return text.find(part) != std::string_view::npos;
    }
  }
  if (a.is_array()) {
    const json::Array& items = a.as_array();
    switch (op) {
      case Op::StartsWith:
      case Op::NotStartsWith:
        return !items.empty() && reduce::values_are_equal(items.front(), b);
      case Op::EndsWith:
      case Op::NotEndsWith:
        return !items.empty() && reduce::values_are_equal(items.back(), b);
      default:
        return list_contains_value(items, b);
    }
  }
  return std::nullopt;
}

// Whether the pattern matches anywhere in the text. RE2 runs in time linear
// in the text and without recursion, and a pattern that would need more than
// its default memory budget fails to compile instead of growing.
Result<bool> pattern_found(const std::string& text, const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);  // standard error is part of the interface
  const RE2 regex(pattern, options);
  if (!regex.ok()) return Error{regex.error()};
  return RE2::PartialMatch(text, regex);
}

}  // namespace

bool list_contains_value(const json::Array& items, const json::Value& value) {
  return std::any_of(items.begin(), items.end(),
                     [&](const json::Value& item) { return reduce::values_are_equal(item, value); });
}

Result<bool> evaluate(ComparisonOperator op, const json::Value& a, const json::Value& b) {
  switch (op) {
    case Op::And:
    case Op::Or:
      if (!a.is_bool() || !b.is_bool()) return operands_error(op, "not both booleans");
      return op == Op::And ? a.as_bool() && b.as_bool() : a.as_bool() || b.as_bool();
    case Op::In:
    case Op::NotIn:
      if (!b.is_array()) return Error{"Second operand of comparison operator is not an array"};
      return list_contains_value(b.as_array(), a) != is_negated(op);
    case Op::Equal:
      return reduce::values_are_equal(a, b);
    case Op::NotEqual:
      return !reduce::values_are_equal(a, b);
    case Op::LessThan:
    case Op::LessThanOrEqual:
    case Op::GreaterThan:
    case Op::GreaterThanOrEqual:
      if (!a.is_number() || !b.is_number()) return operands_error(op, "not both numbers");
      return compare_numbers(op, a.as_number().to_f64(), b.as_number().to_f64());
    case Op::StartsWith:
    case Op::NotStartsWith:
    case Op::EndsWith:
    case Op::NotEndsWith:
    case Op::Contains:
    case Op::NotContains: {
      const std::optional<bool> found = sequence_test(op, a, b);
      if (!found) return operands_error(op, "not both strings or an array and an element");
      return *found != is_negated(op);
    }
    case Op::Matches:
    case Op::NotMatches: {
      // "noth" is the message as the system has always written it.
      if (!a.is_string() || !b.is_string()) return operands_error(op, "noth both strings");
      BREVLON_TRY(found, pattern_found(a.as_string(), b.as_string()));
      return found != is_negated(op);
    }
  }
  return false;  // not reached: the switch covers every operator
}

}  // namespace brevlon::comparison_operator
