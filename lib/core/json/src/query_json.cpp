/*
 * Reads a selection field in two steps: it reads any JSON value, then converts it, so a conversion
 * failure becomes a read error at the source's position. Fragments are read from a whole text.
 */
#include "core/json/query_json.h"

#include <utility>

#include "core/model/expression.h"

namespace brevlon::json {

ReadResult<query::SelectionField> Reader<query::SelectionField>::read(Source& source) {
  BREVLON_TRY(value, source.read_value());
  auto field = query::selection_field_try_from(std::move(value));
  // The conversion's message is kept as it is and located at the source.
  if (!field) return source.locate(ReadError{std::move(field).error().message});
  return std::move(field).value();
}

}  // namespace brevlon::json

namespace brevlon::query {

Result<SelectionField> selection_field_try_from(json::Value value) {
  if (!value.is_object()) return Error{"Can only construct a selection field from an object query"};
  json::Object& members = value.as_object();
  SelectionField field;
  // Absent arguments leave field_arguments default-constructed. Because they are checked before
  // "fieldQuery", an argument error wins over a bad query.
  if (auto arguments = members.find("fieldArguments"); arguments != members.end()) {
    if (!arguments->second.is_object()) return Error{"Field arguments must be a JSON object"};
    BREVLON_TRY(converted, expression::convert_json_fields(std::move(arguments->second.as_object())));
    field.field_arguments = std::move(converted);
  }
  // An absent or null "fieldQuery" leaves field_query unset; otherwise the fragments are read from
  // the already parsed value.
  if (auto query = members.find("fieldQuery"); query != members.end() && !query->second.is_null()) {
    BREVLON_TRY(fragments, json::from_value<Fragments>(query->second));
    field.field_query = std::move(fragments);
  }
  return field;
}

Result<Fragments> read_fragments(std::string_view text) { return json::from_text<Fragments>(text); }

}  // namespace brevlon::query
