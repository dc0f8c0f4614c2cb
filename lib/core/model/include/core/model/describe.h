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
#include <utility>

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

// How many members an aggregate has: the most initializers it takes.
namespace detail {
struct AnyMember {
  template <class T>
  operator T() const;  // never defined: only asked in unevaluated contexts
};
template <class R, std::size_t... I>
constexpr bool takes_initializers(std::index_sequence<I...>) {
  return requires { R{(void(I), AnyMember{})...}; };
}
template <class R, std::size_t N = 0>
constexpr std::size_t member_count() {
  if constexpr (takes_initializers<R>(std::make_index_sequence<N + 1>{})) {
    return member_count<R, N + 1>();
  } else {
    return N;
  }
}
}  // namespace detail

// One member of a record to set in with_members: the member and its new value.
template <class R, class T>
struct Set {
  T R::*member;
  T value;
};

template <class R, class T>
Set<R, T> set(T R::*member, T value) {
  return {member, std::move(value)};
}

// A copy of `record` in which the given members take the given values (moved
// in) and every other member is copied. The record's description must name
// all its members, so a member added later carries over into every copy.
template <Described R, class... T>
R with_members(const R& record, Set<R, T>... sets) {
  constexpr auto description = description_of<R>();
  static_assert(std::tuple_size_v<decltype(description.fields)> == detail::member_count<R>(),
                "the description must name every member of the record");
  R copy{};
  auto take = [&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    bool replaced = false;
    (
        [&](auto& set) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(set)>, Set<R, typename F::Type>>) {
            if (!replaced && set.member == field.member) {
              copy.*field.member = std::move(set.value);
              replaced = true;
            }
          }
        }(sets),
        ...);
    if (!replaced) copy.*field.member = record.*field.member;
  };
  std::apply([&](const auto&... field) { (take(field), ...); }, description.fields);
  return copy;
}

}  // namespace brevlon::describe
