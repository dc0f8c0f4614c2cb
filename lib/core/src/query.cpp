/*
 * Converts a parsed JSON value into a selection field. The field arguments, when present, are
 * converted into expressions, and the nested query, when present, is read as fragments.
 */
#include "query.h"

#include <utility>

#include "query_json.h"

namespace brevlon::query {

Result<SelectionField> SelectionField::try_from(json::Value value) {
  if (!value.is_object()) return Error{"Can only construct a selection field from an object query"};
  json::Object& members = value.as_object();
  SelectionField field;
  if (auto arguments = members.find("fieldArguments"); arguments != members.end()) {
    if (!arguments->second.is_object()) return Error{"Field arguments must be a JSON object"};
    BREVLON_TRY(converted, expression::convert_json_fields(std::move(arguments->second.as_object())));
    field.field_arguments = std::move(converted);
  }
  // A null fieldQuery counts as absent and leaves field_query unset; any other value must read as
  // fragments.
  if (auto query = members.find("fieldQuery"); query != members.end() && !query->second.is_null()) {
    BREVLON_TRY(fragments, json::from_value<Fragments>(query->second));
    field.field_query = std::move(fragments);
  }
  return field;
}

}  // namespace brevlon::query
