// The JSON reader of the host's query: an object tagged by "type" with
// "GraphqlQuery" or "StoredQuery" and the payload's one key beside it, or an
// array of the tag and that key's value.
#pragma once

#include <string_view>

#include "core/json/describe_json.h"
#include "core/model/types.h"
#include "platform/result.h"

namespace brevlon::json {

template <>
struct Reader<types::InitQuery> {
  static ReadResult<types::InitQuery> read(Source& source);
};

}  // namespace brevlon::json

namespace brevlon::types {

// Reads the query of a whole JSON text, as the writer produces it.
Result<InitQuery> read_init_query(std::string_view text);

}  // namespace brevlon::types
