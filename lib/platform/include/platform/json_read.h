// Typed JSON readers. A type is read by Reader<T>::read(Source&); the leaf,
// optional, list and map readers are here, records are described by one
// field table each (record(...)), and the entry points read a whole text or
// a parsed value.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json_source.h"
#include "platform/json_text_source.h"
#include "platform/json_value_source.h"
#include "platform/result.h"

namespace brevlon::json {

template <class T>
struct Reader;

template <class T>
ReadResult<T> read(Source& source) {
  return Reader<T>::read(source);
}

template <>
struct Reader<std::string> {
  static ReadResult<std::string> read(Source& source) { return source.read_string("a string"); }
};
template <>
struct Reader<bool> {
  static ReadResult<bool> read(Source& source) { return source.read_bool("a boolean"); }
};
template <>
struct Reader<std::int64_t> {
  static ReadResult<std::int64_t> read(Source& source) { return source.read_i64(); }
};
template <>
struct Reader<std::uint64_t> {
  static ReadResult<std::uint64_t> read(Source& source) { return source.read_u64(); }
};
template <>
struct Reader<double> {
  static ReadResult<double> read(Source& source) { return source.read_f64(); }
};
// Any JSON number, kept in its kind.
template <>
struct Reader<Number> {
  static ReadResult<Number> read(Source& source) { return source.read_number("a JSON number"); }
};
template <>
struct Reader<Value> {
  static ReadResult<Value> read(Source& source) { return source.read_value(); }
};

// Null gives none.
template <class T>
struct Reader<std::optional<T>> {
  static ReadResult<std::optional<T>> read(Source& source) {
    BREVLON_TRY(is_null, source.take_null());
    if (is_null) return std::optional<T>();
    BREVLON_TRY(value, Reader<T>::read(source));
    return std::optional<T>(std::move(value));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static ReadResult<std::vector<T>> read(Source& source) {
    BREVLON_TRY(shape, source.peek());
    if (shape != Shape::Array) return source.invalid_type_here("a sequence");
    std::vector<T> items;
    BREVLON_CHECK(source.read_array(kUnlimited, [&](Source& element) -> ReadResult<void> {
      BREVLON_TRY(item, Reader<T>::read(element));
      items.push_back(std::move(item));
      return {};
    }));
    return items;
  }
};

// A JSON object read into a map from name to value: a repeated name
// replaces the earlier entry.
template <class Map>
ReadResult<Map> read_map(Source& source) {
  BREVLON_TRY(shape, source.peek());
  if (shape != Shape::Object) return source.invalid_type_here("a map");
  Map entries;
  BREVLON_CHECK(source.read_object([&](std::string_view key, Source& value) -> ReadResult<void> {
    BREVLON_TRY(entry, Reader<typename Map::mapped_type>::read(value));
    entries.insert_or_assign(std::string(key), std::move(entry));
    return {};
  }));
  return entries;
}

template <class T>
struct Reader<std::unordered_map<std::string, T>> {
  static ReadResult<std::unordered_map<std::string, T>> read(Source& source) {
    return read_map<std::unordered_map<std::string, T>>(source);
  }
};

// A JSON object kept as the value type keeps one (sorted keys).
template <>
struct Reader<Object> {
  static ReadResult<Object> read(Source& source) { return read_map<Object>(source); }
};

// ---- Records ----

enum class Presence : std::uint8_t {
  Required,   // absent fails with the missing-key error
  Optional,   // absent or null gives none
  Defaulted,  // absent takes the default; null is refused
};

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  Presence presence;
  T fallback{};
};

template <class R, class T>
Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, Presence::Required};
}
template <class R, class T>
Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return {key, member, Presence::Optional};
}
template <class R, class T>
Field<R, T> defaulted(std::string_view key, T R::*member, T fallback) {
  return {key, member, Presence::Defaulted, std::move(fallback)};
}

// Reads a record R as a JSON object (members in any order, unknown ones
// skipped, a repeated key refused, absent keys judged after the last member
// in declared order) or as an array of its values in declared order
// (trailing defaulted values may be left out).
template <class R, class... Fields>
class RecordReader {
 public:
  static constexpr std::size_t kCount = sizeof...(Fields);

  // `expected` names the record in errors: "struct Arm", or
  // "struct variant Union::Variant" for a variant's record.
  RecordReader(std::string expected, Fields... fields)
      : expected_(std::move(expected)), with_count_(with_elements(expected_, kCount)), fields_(std::move(fields)...) {}

  ReadResult<R> read(Source& source) const {
    BREVLON_TRY(shape, source.peek());
    if (shape == Shape::Object) return read_object(source);
    if (shape == Shape::Array) return read_array(source);
    return source.invalid_type_here(expected_);
  }

 private:
  template <class F>
  void for_each_field(F&& visit) const {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (visit(std::get<I>(fields_), I), ...);
    }(std::index_sequence_for<Fields...>{});
  }

  template <class T>
  static ReadResult<void> read_field(const Field<R, T>& field, Source& source, R& record) {
    BREVLON_TRY(value, Reader<T>::read(source));
    record.*field.member = std::move(value);
    return {};
  }

  ReadResult<R> read_object(Source& source) const {
    R record{};
    std::array<bool, kCount> seen{};
    BREVLON_CHECK(source.read_object([&](std::string_view key, Source& value) -> ReadResult<void> {
      bool matched = false;
      ReadResult<void> result;
      for_each_field([&](const auto& field, std::size_t i) {
        if (matched || field.key != key) return;
        matched = true;
        if (seen[i]) {
          result = duplicate_field(key);
          return;
        }
        seen[i] = true;
        result = read_field(field, value, record);
      });
      if (!matched) return value.skip();
      return result;
    }));
    ReadResult<void> absent;
    for_each_field([&](const auto& field, std::size_t i) {
      if (seen[i] || !absent) return;
      if (field.presence == Presence::Required) absent = source.locate(missing_field(field.key));
      if (field.presence == Presence::Defaulted) record.*field.member = field.fallback;
    });
    if (!absent) return std::move(absent).error();
    return record;
  }

  ReadResult<R> read_array(Source& source) const {
    R record{};
    std::size_t count = 0;
    BREVLON_CHECK(source.read_array(kCount, [&](Source& element) -> ReadResult<void> {
      ReadResult<void> result;
      for_each_field([&](const auto& field, std::size_t i) {
        if (i == count) result = read_field(field, element, record);
      });
      ++count;
      return result;
    }));
    ReadResult<void> short_by;
    for_each_field([&](const auto& field, std::size_t i) {
      if (i < count || !short_by) return;
      if (field.presence == Presence::Defaulted) {
        record.*field.member = field.fallback;
      } else {
        short_by = source.locate(invalid_length(count, with_count_));
      }
    });
    if (!short_by) return std::move(short_by).error();
    return record;
  }

  std::string expected_;
  std::string with_count_;
  std::tuple<Fields...> fields_;
};

template <class R, class... Fields>
RecordReader<R, Fields...> record(std::string expected, Fields... fields) {
  return RecordReader<R, Fields...>(std::move(expected), std::move(fields)...);
}

// ---- Entry points ----

// Reads one T from a whole JSON text (UTF-8 text or a body's bytes); only
// whitespace may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
  TextSource source(text);
  auto value = Reader<T>::read(source);
  if (!value) return std::move(value).error().to_error();
  auto end = source.finish();
  if (!end) return std::move(end).error().to_error();
  return std::move(value).value();
}

// Reads one T from a value parsed before.
template <class T>
Result<T> from_value(const Value& value) {
  ValueSource source(value);
  auto result = Reader<T>::read(source);
  if (!result) return std::move(result).error().to_error();
  return std::move(result).value();
}

// Parses a whole JSON text into a value.
inline Result<Value> parse(std::string_view text) { return from_text<Value>(text); }

}  // namespace brevlon::json
