// The JSON readers of the query module. A fragment reads as the record of
// its fields ("objectTypeName", "selection"), from text or from a parsed
// value alike; a selection field reads any JSON value and converts it with
// SelectionField::try_from, whose message becomes the reader's error.
#pragma once

#include <string_view>

#include "describe_json.h"
#include "query.h"
#include "result.h"

namespace brevlon::json {

template <>
struct Reader<query::SelectionField> {
  static ReadResult<query::SelectionField> read(Source& source);
};

}  // namespace brevlon::json

namespace brevlon::query {

// Reads the fragments of a whole JSON text: an object from object type name
// to fragment.
Result<Fragments> read_fragments(std::string_view text);

}  // namespace brevlon::query
