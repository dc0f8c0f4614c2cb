// Descriptions of the model's records and token enumerations: one table per
// type that names its fields in declared order (with member pointers) or its
// tokens in declared order. The debug texts and the JSON readers both walk
// these tables, so the order and the names live in one place.
//
// A record type R is described by a constexpr function found by
// argument-dependent lookup in R's namespace:
//
//   constexpr auto record_description(std::type_identity<R>) {
//     return describe::record<R>("R", describe::field("id", &R::id), ...);
//   }
//
// Field names are the in-memory names of the model ("object_type_name",
// "operator"), whatever the C++ member is called (`operator_`).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace brevlon::describe {

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view name;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
  return {name, member};
}

template <class R, class... T>
struct Record {
  std::string_view name;
  std::tuple<Field<R, T>...> fields;
  // The tagged union that declares this record as one of its variants
  // ("DimensionMapping" for DimensionMapping::Discrete); empty for a record
  // of its own. The JSON readers name such a record
  // "struct variant DimensionMapping::Discrete".
  std::string_view union_name = {};
};

template <class R, class... T>
constexpr Record<R, T...> record(std::string_view name, Field<R, T>... fields) {
  return {name, std::tuple<Field<R, T>...>(fields...)};
}

// A variant record of a tagged union: printed under its own name, named
// after the union in the JSON readers' errors.
template <class R, class... T>
constexpr Record<R, T...> variant_record(std::string_view union_name, std::string_view name, Field<R, T>... fields) {
  return {name, std::tuple<Field<R, T>...>(fields...), union_name};
}

// True for the types that have a record_description.
template <class R>
concept Described = requires {
  record_description(std::type_identity<R>{});
};

template <Described R>
constexpr auto description_of() {
  return record_description(std::type_identity<R>{});
}

// A described record whose JSON form is not the record of its fields (it is
// read by a conversion of its own) says so next to its description:
//
//   constexpr bool has_own_json_form(std::type_identity<R>) { return true; }
template <class R>
concept OwnJsonForm = requires {
  has_own_json_form(std::type_identity<R>{});
};

// One entry of a token enumeration's table: the JSON token, the variant it
// stands for, and the variant's name (its debug text).
template <class E>
struct Token {
  std::string_view token;
  E variant;
  std::string_view name;
};

// True when entry i of a token table stands for the variant numbered i.
template <class E, std::size_t N>
constexpr bool in_declared_order(const std::array<Token<E>, N>& tokens) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(tokens[i].variant) != i) return false;
  }
  return true;
}

}  // namespace brevlon::describe
