// JSON readers derived from the describe tables, so that a record's keys,
// their order, their presence and its name in errors come from the same
// table as its debug text:
//  - the JSON key of a field is its in-memory name in lower camel case
//    ("event_object_type_name" -> "eventObjectTypeName");
//  - a std::optional member is optional (absent or null gives none), the flag
//    `is_transient` is defaulted to false, every other field is required;
//  - a record is named "struct <Name>" in errors, a variant record of a
//    tagged union "struct variant <Union>::<Name>".
// Every described record is readable through json::Reader, except those that
// declare a JSON form of their own (describe::OwnJsonForm). Token
// enumerations (describe::Token tables) and tagged unions held as a
// std::variant of readable records have a reader helper each.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/model/describe.h"
#include "platform/json_read.h"
#include "platform/this_process.h"

namespace brevlon::describe {

// The JSON key of a field: its in-memory name in lower camel case.
inline std::string json_key(std::string_view field_name) {
  std::string key;
  key.reserve(field_name.size());
  bool upper = false;
  for (char c : field_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    key += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return key;
}

}  // namespace brevlon::describe

namespace brevlon::json {

namespace described {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class R, class T>
Field<R, T> json_field(const describe::Field<R, T>& field, std::string_view key) {
  if constexpr (is_optional<T>) {
    return {key, field.member, Presence::Optional};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (field.name == "is_transient") return {key, field.member, Presence::Defaulted, false};
  }
  return {key, field.member, Presence::Required};
}

template <class Description>
std::string record_expected(const Description& description) {
  if (description.union_name.empty()) return "struct " + std::string(description.name);
  return "struct variant " + std::string(description.union_name) + "::" + std::string(description.name);
}

template <describe::Described R>
inline constexpr auto record_description = describe::description_of<R>();
template <describe::Described R>
inline constexpr std::size_t record_field_count = std::tuple_size_v<decltype(record_description<R>.fields)>;

template <describe::Described R>
auto record_keys() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string, record_field_count<R>>{
        describe::json_key(std::get<I>(record_description<R>.fields).name)...};
  }(std::make_index_sequence<record_field_count<R>>{});
}

template <describe::Described R>
auto record_reader_with(const std::array<std::string, record_field_count<R>>& keys) {
  return [&keys]<std::size_t... I>(std::index_sequence<I...>) {
    return record<R>(record_expected(record_description<R>),
                     json_field(std::get<I>(record_description<R>.fields), keys[I])...);
  }(std::make_index_sequence<record_field_count<R>>{});
}

// R's keys and the reader that reads them.
template <describe::Described R>
struct RecordTables {
  const std::array<std::string, record_field_count<R>> keys = record_keys<R>();
  const decltype(record_reader_with<R>(keys)) reader = record_reader_with<R>(keys);
};

// The record reader of R, built once from R's description. A process
// object: never destroyed, since a thread of the library may still read
// with it while the process exits, and built again in a forked child, which
// would otherwise wait for ever for a parent's thread that was building it.
template <describe::Described R>
const auto& record_reader() {
  return process_object<RecordTables<R>>().reader;
}

template <class Variant, std::size_t I>
ReadResult<void> read_alternative(Source& payload, std::optional<Variant>& out) {
  using Alternative = std::variant_alternative_t<I, Variant>;
  BREVLON_TRY(value, Reader<Alternative>::read(payload));
  out.emplace(std::in_place_index<I>, std::move(value));
  return {};
}

}  // namespace described

template <class R>
  requires(describe::Described<R> && !describe::OwnJsonForm<R>)
struct Reader<R> {
  static ReadResult<R> read(Source& source) { return described::record_reader<R>().read(source); }
};

// A token enumeration read by its describe::Token table: the token at
// position i gives the table's variant i.
template <const auto& table>
struct TokenReader {
  using Enum = std::remove_cvref_t<decltype(table[0].variant)>;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(table)>>;
  static constexpr std::array<std::string_view, count> tokens = [] {
    std::array<std::string_view, count> texts{};
    for (std::size_t i = 0; i < count; ++i) texts[i] = table[i].token;
    return texts;
  }();

  static ReadResult<Enum> read(Source& source) {
    BREVLON_TRY(index, source.read_token(tokens));
    return table[index].variant;
  }
};

// The tags of a union whose tags are the names of its variants' records
// ("IntExpression", "EpsilonGreedyConfig"), in the variants' order.
template <class Variant>
inline constexpr auto record_name_tags = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{
      describe::description_of<std::variant_alternative_t<I, Variant>>().name...};
}(std::make_index_sequence<std::variant_size_v<Variant>>{});

// A tagged union held as a std::variant: tag i selects alternative i, whose
// record is read from the rest of the tagged object.
template <class Variant>
ReadResult<Variant> read_tagged_variant(Source& source, std::span<const std::string_view> tags,
                                        std::string_view expected) {
  using ReadAlternative = ReadResult<void> (*)(Source&, std::optional<Variant>&);
  static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ReadAlternative, sizeof...(I)>{&described::read_alternative<Variant, I>...};
  }(std::make_index_sequence<std::variant_size_v<Variant>>{});
  std::optional<Variant> result;
  BREVLON_CHECK(source.read_tagged(tags, expected, [&](std::size_t tag, Source& payload) -> ReadResult<void> {
    return readers[tag](payload, result);
  }));
  return std::move(*result);
}

}  // namespace brevlon::json
