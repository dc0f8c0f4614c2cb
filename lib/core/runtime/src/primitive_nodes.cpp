/*
 * Reads a node's evaluation as one primitive per node class. Each getter hands read its own
 * acceptance rule, so a refused value or a failed evaluation is logged and the getter returns its
 * fallback. VoidNode's get returns nothing either way.
 */
#include "core/runtime/primitive_nodes.h"

#include <limits>
#include <optional>
#include <utility>
#include <variant>

namespace brevlon::primitive_nodes {

namespace {

// Evaluates the node and reads the value with `accept`. A value it refuses,
// or an evaluation error, is reported as unexpected and gives nothing.
template <class T, class Accept>
std::optional<T> read(const node::Node& node, Accept accept) {
  node::Evaluation evaluation = node.evaluate();
  if (evaluation) {
    if (std::optional<T> value = accept(*evaluation)) return value;
  }
  // Both kinds of failure end here, so the whole evaluation, value or error, goes to the log.
  node.log_unexpected_value_error(std::move(evaluation));
  return std::nullopt;
}

}  // namespace

void VoidNode::get() const {
  (void)read<std::monostate>(*node_, [](const json::Value& value) -> std::optional<std::monostate> {
    // Only true counts as a void value; false is logged as unexpected.
    if (value.is_bool() && value.as_bool()) return std::monostate{};
    return std::nullopt;
  });
}

bool BooleanNode::get(bool fallback) const {
  return read<bool>(*node_, [](const json::Value& value) -> std::optional<bool> {
           if (value.is_bool()) return value.as_bool();
           return std::nullopt;
         })
      .value_or(fallback);
}

std::int64_t IntNode::get(std::int64_t fallback) const {
  return read<std::int64_t>(*node_, [](const json::Value& value) -> std::optional<std::int64_t> {
           if (!value.is_number()) return std::nullopt;
           const json::Number& number = value.as_number();
           if (number.is_i64()) return number.i64();
           // A u64 above the int64 maximum is refused, so the getter returns the fallback instead
           // of a wrapped negative value.
           if (number.is_u64() && number.u64() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
             return static_cast<std::int64_t>(number.u64());
           }
           return std::nullopt;
         })
      .value_or(fallback);
}

double FloatNode::get(double fallback) const {
  return read<double>(*node_, [](const json::Value& value) -> std::optional<double> {
           // Every number kind is accepted and converted with to_f64, so an integer 3 reads as
           // 3.0.
           if (value.is_number()) return value.as_number().to_f64();
           return std::nullopt;
         })
      .value_or(fallback);
}

std::string StringNode::get(std::string fallback) const {
  return read<std::string>(*node_, [](json::Value& value) -> std::optional<std::string> {
           // The string is moved out of the evaluation, which is not read again because an
           // accepted value returns before anything is logged.
           if (value.is_string()) return std::move(value.as_string());
           return std::nullopt;
         })
      .value_or(std::move(fallback));
}

}  // namespace brevlon::primitive_nodes
