// What the host selects from the configuration: fragments, each selecting
// fields of one object type, with the arguments to pass to each field and
// optionally a nested selection of its value. A map from object type name to
// fragment is the query of a reduction.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "core/model/describe.h"
#include "core/model/expression.h"
#include "platform/json_value.h"
#include "platform/result.h"

namespace brevlon::query {

struct SelectionField;

struct Fragment {
  std::string object_type_name;
  std::unordered_map<std::string, SelectionField> selection;  // field name -> selection
};

// Object type name -> fragment.
using Fragments = std::unordered_map<std::string, Fragment>;

struct SelectionField {
  std::optional<expression::ExpressionMap> field_arguments;  // argument name -> transient expression
  std::optional<Fragments> field_query;

};

constexpr auto record_description(std::type_identity<Fragment>) {
  return describe::record<Fragment>("Fragment", describe::field("object_type_name", &Fragment::object_type_name),
                                    describe::field("selection", &Fragment::selection));
}

constexpr auto record_description(std::type_identity<SelectionField>) {
  using R = SelectionField;
  return describe::record<R>("SelectionField", describe::field("field_arguments", &R::field_arguments),
                             describe::field("field_query", &R::field_query));
}

// A selection field is read from any JSON value through
// selection_field_try_from (core/json/query_json.h), not as the record of its
// fields.
constexpr bool has_own_json_form(std::type_identity<SelectionField>) { return true; }

}  // namespace brevlon::query
