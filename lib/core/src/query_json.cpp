/*
 * Reads a selection field by converting a whole JSON value through try_from, and reads fragments
 * from a whole text.
 */
#include "query_json.h"

#include <utility>

namespace brevlon::json {

ReadResult<query::SelectionField> Reader<query::SelectionField>::read(Source& source) {
  BREVLON_TRY(value, source.read_value());
  auto field = query::SelectionField::try_from(std::move(value));
  // The conversion's message is given the source's position.
  if (!field) return source.locate(ReadError{std::move(field).error().message});
  return std::move(field).value();
}

}  // namespace brevlon::json

namespace brevlon::query {

Result<Fragments> read_fragments(std::string_view text) { return json::from_text<Fragments>(text); }

}  // namespace brevlon::query
