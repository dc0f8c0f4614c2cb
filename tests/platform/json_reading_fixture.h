// Small record, tagged union and token enumeration read through the generic
// readers, and a helper that reads one text in each of the three settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json_content_source.h"
#include "platform/json_read.h"
#include "platform/json_tokenizer.h"

namespace brevlon::json::testing {

// A record with one required string, an optional signed integer, a required unsigned integer and a
// boolean that defaults to false; the tests read it both as an object and as a four-element array.
struct Point {
  std::string name;
  std::optional<std::int64_t> x;
  std::uint64_t y = 0;
  bool flag = false;
};

struct Circle {
  std::string id;
  double radius = 0;
};
struct Square {
  std::string id;
  std::int64_t side = 0;
};
using ShapeUnion = std::variant<Circle, Square>;

enum class Op { Equal, NotEqual, In };

}  // namespace brevlon::json::testing

namespace brevlon::json {

// Each reader is built once, on its first call, as a function-local static and then reused for
// every read.
template <>
struct Reader<testing::Point> {
  static ReadResult<testing::Point> read(Source& source) {
    // The order of the members here is the order of the array form, so ["a",5,1,true] gives name
    // "a", x 5, y 1 and flag true.
    static const auto reader =
        record<testing::Point>("struct Point", required("name", &testing::Point::name),
                               optional("x", &testing::Point::x), required("y", &testing::Point::y),
                               defaulted("flag", &testing::Point::flag, false));
    // The record reader reports missing, duplicate and mistyped members and wrong array lengths,
    // with the type name given above in its messages.
    return reader.read(source);
  }
};
template <>
struct Reader<testing::Circle> {
  static ReadResult<testing::Circle> read(Source& source) {
    // Circle and Square are read only as the payload of ShapeUnion, after the tag has selected
    // them.
    static const auto reader = record<testing::Circle>("struct Circle", required("id", &testing::Circle::id),
                                                       required("radius", &testing::Circle::radius));
    return reader.read(source);
  }
};
template <>
struct Reader<testing::Square> {
  static ReadResult<testing::Square> read(Source& source) {
    static const auto reader = record<testing::Square>("struct Square", required("id", &testing::Square::id),
                                                       required("side", &testing::Square::side));
    return reader.read(source);
  }
};
template <>
struct Reader<testing::ShapeUnion> {
  // The position of a name in kTags is the tag index handed to the callback below: 0 selects
  // Circle, 1 selects Square.
  static constexpr std::array<std::string_view, 2> kTags{"Circle", "Square"};
  static ReadResult<testing::ShapeUnion> read(Source& source) {
    testing::ShapeUnion shape;
    // read_tagged finds the tag, then calls the lambda with its index and a source for the rest of
    // the object; an error from the lambda or from the tag search ends the read through
    // BREVLON_CHECK.
    BREVLON_CHECK(source.read_tagged(kTags, "internally tagged enum Shape",
                                     [&](std::size_t tag, Source& payload) -> ReadResult<void> {
                                       // Any index other than 0 is read as a Square, which holds
                                       // because kTags has exactly two entries.
                                       if (tag == 0) {
                                         BREVLON_TRY(circle, Reader<testing::Circle>::read(payload));
                                         shape = circle;
                                       } else {
                                         BREVLON_TRY(square, Reader<testing::Square>::read(payload));
                                         shape = square;
                                       }
                                       return {};
                                     }));
    // shape holds a value here only if the callback ran to its end; every failure has already
    // returned.
    return shape;
  }
};
template <>
struct Reader<testing::Op> {
  // The tokens are listed in the order of Op's enumerators, so the index read_token returns casts
  // straight to the enumerator: index 1, "!=", gives NotEqual.
  static constexpr std::array<std::string_view, 3> kTokens{"==", "!=", "in"};
  static ReadResult<testing::Op> read(Source& source) {
    BREVLON_TRY(index, source.read_token(kTokens));
    return static_cast<testing::Op>(index);
  }
};

}  // namespace brevlon::json

namespace brevlon::json::testing {

inline std::string show(const Point& p) {
  return "Point(" + p.name + "," + (p.x ? std::to_string(*p.x) : "none") + "," + std::to_string(p.y) + "," +
         (p.flag ? "true" : "false") + ")";
}
// std::get<Square> cannot throw here, since a ShapeUnion that does not hold a Circle holds a
// Square.
inline std::string show(const ShapeUnion& s) {
  if (auto* c = std::get_if<Circle>(&s)) return "Circle(" + c->id + "," + std::to_string(c->radius) + ")";
  auto& q = std::get<Square>(s);
  return "Square(" + q.id + "," + std::to_string(q.side) + ")";
}
inline std::string show(Op op) {
  switch (op) {
    case Op::Equal: return "Equal";
    case Op::NotEqual: return "NotEqual";
    case Op::In: return "In";
  }
  // Reached only for a value outside the three enumerators; it also gives the function a return on
  // every path.
  return "?";
}

// Reads T from `text` in one setting and shows the value or the error text.
// Buffered: the text is first buffered whole (as a tagged object's member
// would be); Parsed: it is first parsed into a json::Value.
template <class T>
std::string read_in(Setting setting, std::string_view text) {
  // Formats a result as "error: " plus its message or as its shown value; the Text and Parsed
  // settings share it.
  auto shown = [](auto result) -> std::string {
    if (!result) return "error: " + result.error().message;
    return show(*result);
  };
  switch (setting) {
    case Setting::Text: return shown(from_text<T>(text));
    // Tokenizing the text into buffered content can fail before any typed reading starts; such
    // faults are prefixed "syntax: " so the tests can tell them from faults of the reader.
    case Setting::Buffered: {
      Tokenizer tokens(text);
      auto content = tokens.content();
      if (!content) return "syntax: " + content.error().message;
      ContentSource source(*content);
      auto result = Reader<T>::read(source);
      if (!result) return "error: " + result.error().message;
      return show(*result);
    }
    // As with buffered content, a fault of the parse is marked "syntax: ", while a fault in
    // turning the value into T is marked "error: ".
    case Setting::Parsed: {
      auto value = parse(text);
      if (!value) return "syntax: " + value.error().message;
      return shown(from_value<T>(*value));
    }
  }
  // Reached only for a Setting outside the three cases handled above.
  return "?";
}

}  // namespace brevlon::json::testing
