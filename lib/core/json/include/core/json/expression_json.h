// The JSON form of expressions: an object whose member "type" names the
// payload record ("IntExpression") and whose other members are that record's
// keys, or an array of the tag and the record's values. An object whose
// "type" comes first is read straight from the text, and so are those in it
// (json_text_source.h); any other form is read from its buffered members,
// and so is everything nested in it, where a tag may also be the kind's
// number.
//
// The payload records, logs and component records read through their
// descriptions (describe_json.h); the readers here are those of the two
// tagged unions.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/json/arithmetic_operator_json.h"
#include "core/json/comparison_operator_json.h"
#include "core/json/describe_json.h"
#include "core/json/split_json.h"
#include "core/model/expression.h"
#include "platform/result.h"

namespace brevlon::json {

// A node's logs read as std::optional<Logs> does, and are optional in a
// record as a std::optional member is.
template <>
inline constexpr bool described::is_optional<expression::NodeLogs> = true;

template <>
struct Reader<expression::Id> {
  static ReadResult<expression::Id> read(Source& source) {
    BREVLON_TRY(text, source.read_string("a string"));
    return expression::Id(text);
  }
};

template <>
struct Reader<expression::Logs::Evaluations> {
  static ReadResult<expression::Logs::Evaluations> read(Source& source) {
    return read_map<expression::Logs::Evaluations>(source);
  }
};

template <>
struct Reader<expression::NodeLogs> {
  static ReadResult<expression::NodeLogs> read(Source& source) {
    BREVLON_TRY(logs, Reader<std::optional<expression::Logs>>::read(source));
    return expression::NodeLogs(std::move(logs));
  }
};

template <>
struct Reader<expression::ExpressionPtr> {
  static ReadResult<expression::ExpressionPtr> read(Source& source);
};

template <>
struct Reader<expression::DimensionMapping> {
  static ReadResult<expression::DimensionMapping> read(Source& source);
};

}  // namespace brevlon::json

namespace brevlon::expression {

// Reads the one expression of a whole JSON text; only whitespace may follow
// it. Errors end with " at line L column C".
Result<ExpressionPtr> read_expression(std::string_view text);

}  // namespace brevlon::expression
