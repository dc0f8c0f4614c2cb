// Evaluation: turning an expression in normal form (objects, lists and
// literals) into the JSON value a host receives, with the logs that this
// evaluation produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/expression.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::evaluate {

// Why no value was produced.
enum class EvaluationError : std::uint8_t {
  // Some node still needs reduction; the reducer keeps such an expression
  // partly reduced instead of failing.
  ComplexFormExpression,
  // A NaN or infinite float, which JSON cannot hold.
  InvalidFloat,
  // There was no expression to evaluate (returned by the node layer only).
  MissingExpression,
  // The tree is nested deeper than max_depth.
  TooDeeplyNested,
};

// How many nodes deep a tree may be (the root counts as 1). Trees read from
// JSON stay below it; it keeps trees built by reduction from exhausting the
// stack: a level takes at most about 650 bytes in an optimized build, so
// the whole evaluation stays under 170 KiB, well inside a 1 MiB thread stack
// that the caller (the reducer, a host thread) shares.
inline constexpr std::size_t max_depth = 256;

// The variant's name, its debug text ("InvalidFloat").
std::string_view variant_name(EvaluationError error);
// The error's fixed message.
std::string_view message(EvaluationError error);
// The system's general error with that message.
Error to_error(EvaluationError error);

struct Evaluated {
  json::Value value;
  // Absent when nothing was counted or logged.
  std::optional<expression::Logs> logs;
};

// Evaluates the expression without changing it. Objects become JSON objects
// of their evaluated fields plus "__typename" (their type name, set last, so
// it replaces a field of that name), lists arrays, Int, Float, Boolean,
// String, Enum and Regex their values, NoOp true; any other kind is
// ComplexFormExpression. The logs merge, node by node with a node before its
// children, each node's own logs and one evaluation count of its id (none for
// a transient node). A failure returns the first error met and no logs.
Result<Evaluated, EvaluationError> evaluate(const expression::Expression& expression);

}  // namespace brevlon::evaluate
