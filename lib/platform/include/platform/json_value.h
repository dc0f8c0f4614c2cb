// The JSON value type: three number kinds kept apart, objects with sorted
// unique keys, kind-exact equality.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevlon::json {

// A JSON number in the kind it was read or built as. A non-negative integer
// is always U64, whichever C++ type built it; I64 holds only negative values.
class Number {
 public:
  enum class Kind : std::uint8_t { U64, I64, F64 };

  constexpr Number() : kind_(Kind::U64), u64_(0) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  constexpr Number(I value) {
    if constexpr (std::is_signed_v<I>) {
      if (value < 0) {
        kind_ = Kind::I64;
        i64_ = value;
        return;
      }
    }
    kind_ = Kind::U64;
    u64_ = static_cast<std::uint64_t>(value);
  }
  constexpr Number(double value) : kind_(Kind::F64), f64_(value) {}

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_u64() const { return kind_ == Kind::U64; }
  constexpr bool is_i64() const { return kind_ == Kind::I64; }
  constexpr bool is_f64() const { return kind_ == Kind::F64; }
  constexpr std::uint64_t u64() const { return u64_; }
  constexpr std::int64_t i64() const { return i64_; }
  constexpr double f64() const { return f64_; }
  // The number as a double: integers become the nearest double.
  constexpr double to_f64() const {
    switch (kind_) {
      case Kind::U64: return static_cast<double>(u64_);
      case Kind::I64: return static_cast<double>(i64_);
      case Kind::F64: break;
    }
    return f64_;
  }

  // Kind-exact: 1 and 1.0 differ; floats compare as doubles.
  constexpr bool operator==(const Number& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
      case Kind::U64: return u64_ == other.u64_;
      case Kind::I64: return i64_ == other.i64_;
      case Kind::F64: break;
    }
    return f64_ == other.f64_;
  }

 private:
  Kind kind_;
  union {
    std::uint64_t u64_;
    std::int64_t i64_;
    double f64_;
  };
};

class Value;
using Array = std::vector<Value>;
// Keys in byte order (std::string compares as unsigned bytes).
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I value) : data_(Number(value)) {}
  Value(double value) : data_(Number(value)) {}
  Value(Number value) : data_(value) {}
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}
  Value(const Value&) = default;
  Value(Value&&) = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) = default;
  // Frees nested arrays and objects through a work list (teardown.h), so
  // values of any depth are freed in constant stack.
  ~Value() {
    if (has_members()) release_nested();
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors: the kind must match (checked by std::get).
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Member of an object, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;

  // Kind-exact structural equality: 1 and 1.0 differ, 1 built from an int
  // equals 1 built from an unsigned.
  bool operator==(const Value& other) const = default;

 private:
  // Whether this is an array or object that is not empty.
  bool has_members() const {
    if (const Array* array = std::get_if<Array>(&data_)) return !array->empty();
    const Object* object = std::get_if<Object>(&data_);
    return object != nullptr && !object->empty();
  }
  void release_nested() noexcept;

  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

}  // namespace brevlon::json
