// The JSON readers of the query module. A fragment reads as the record of
// its fields ("objectTypeName", "selection"), from text or from a parsed
// value alike; a selection field reads any JSON value and converts it with
// selection_field_try_from, whose message becomes the reader's error.
#pragma once

#include <string_view>

#include "core/json/describe_json.h"
#include "core/model/query.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::json {

template <>
struct Reader<query::SelectionField> {
  static ReadResult<query::SelectionField> read(Source& source);
};

}  // namespace brevlon::json

namespace brevlon::query {

// Converts a JSON object with the optional members "fieldArguments" (plain
// JSON data, converted into transient expressions) and "fieldQuery"
// (fragments, or null) into a selection field. Fails with "Can only construct a selection field
// from an object query", "Field arguments must be a JSON object", the
// conversion's null message, or the fragments reader's message; the
// arguments are looked at first.
Result<SelectionField> selection_field_try_from(json::Value value);

// Reads the fragments of a whole JSON text: an object from object type name
// to fragment.
Result<Fragments> read_fragments(std::string_view text);

}  // namespace brevlon::query
