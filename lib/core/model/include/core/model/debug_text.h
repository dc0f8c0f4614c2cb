// One-line debug texts of the model's values, as they appear in the runtime's
// error messages:
//   - a described record: its name, " { ", each field as "name: text" joined
//     by ", ", then " }" (a record without fields prints its name alone);
//   - std::optional: "None" or "Some(" text ")"; a null shared pointer prints
//     "None" as well;
//   - text: in double quotes, with \" \\ \n \r \t \0 escaped and any other
//     control character (U+0000 to U+001F, U+007F to U+009F) as \u{hex};
//   - bool: true / false; integers in decimal;
//   - list: "[" items joined by ", " "]"; map: "{" "key: value" entries
//     joined by ", " in the map's iteration order "}";
//   - a double: "f64(" its shortest positional text with a decimal point ")",
//     e.g. f64(0.25), f64(1.0), f64(-inf);
//   - a JSON value, object or number: its compact JSON text, e.g.
//     {"a":[1,2.5]}, so the three number kinds stay visible (3 vs 3.0);
//   - an enumeration E: variant_name(E), found next to E;
//   - anything else: append_debug(out, value), found next to the type.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/model/describe.h"
#include "platform/json_value.h"

namespace brevlon::debug_text {

void append_quoted(std::string& out, std::string_view text);
void append_integer(std::string& out, std::int64_t value);
void append_integer(std::string& out, std::uint64_t value);
void append_float(std::string& out, double value);
void append_json(std::string& out, const json::Value& value);
void append_json(std::string& out, const json::Number& number);

template <class T>
void append(std::string& out, const T& value);

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_hash_map = false;
template <class K, class V, class H, class E, class A>
inline constexpr bool is_hash_map<std::unordered_map<K, V, H, E, A>> = true;

template <class T>
inline constexpr bool is_shared_ptr = false;
template <class T>
inline constexpr bool is_shared_ptr<std::shared_ptr<T>> = true;

template <class R, class Description>
void append_record(std::string& out, const R& record, const Description& description) {
  out += description.name;
  if constexpr (std::tuple_size_v < decltype(description.fields) >> 0) {
    out += " { ";
    bool first = true;
    std::apply(
        [&](const auto&... field) {
          ((out += first ? "" : ", ", first = false, out += field.name, out += ": ",
            append(out, record.*(field.member))),
           ...);
        },
        description.fields);
    out += " }";
  }
}

}  // namespace detail

template <class T>
void append(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_quoted(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_integer(out, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    append_integer(out, static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, double>) {
    append_float(out, value);
  } else if constexpr (std::is_same_v<T, json::Value> || std::is_same_v<T, json::Number>) {
    append_json(out, value);
  } else if constexpr (std::is_same_v<T, json::Object>) {
    append_json(out, json::Value(value));
  } else if constexpr (detail::is_optional<T>) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append(out, *value);
      out += ")";
    }
  } else if constexpr (detail::is_shared_ptr<T>) {
    if (value) {
      append(out, *value);
    } else {
      out += "None";
    }
  } else if constexpr (detail::is_vector<T>) {
    out += "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      append(out, value[i]);
    }
    out += "]";
  } else if constexpr (detail::is_hash_map<T>) {
    out += "{";
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += ", ";
      first = false;
      append_quoted(out, key);
      out += ": ";
      append(out, item);
    }
    out += "}";
  } else if constexpr (describe::Described<T>) {
    detail::append_record(out, value, describe::description_of<T>());
  } else if constexpr (std::is_enum_v<T>) {
    out += variant_name(value);
  } else {
    append_debug(out, value);
  }
}

// The debug text of a value, as a new string.
template <class T>
std::string of(const T& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace brevlon::debug_text
