/*
 * Reads the host's query as a variant tagged by its records' names, either from a source or from a
 * whole text.
 */
#include "core/json/types_json.h"

#include <utility>

namespace brevlon::json {

ReadResult<types::InitQuery> Reader<types::InitQuery>::read(Source& source) {
  using Kind = decltype(types::InitQuery::kind);
  BREVLON_TRY(kind, read_tagged_variant<Kind>(source, record_name_tags<Kind>, "internally tagged enum InitQuery"));
  return types::InitQuery{std::move(kind)};
}

}  // namespace brevlon::json

namespace brevlon::types {

Result<InitQuery> read_init_query(std::string_view text) { return json::from_text<InitQuery>(text); }

}  // namespace brevlon::types
