// A record, a tagged union and a token enumeration read in the three
// settings (straight from text, from buffered content, from a parsed value),
// side by side where the results differ.
#include <gtest/gtest.h>

#include <string>

#include "platform/json_reading_fixture.h"

namespace brevlon::json::testing {
namespace {

// One input and its expected outcome in each setting; empty expectations are filled in by check.
struct Case {
  // The JSON given to all three settings.
  std::string text;
  // The expected outcome when T is read straight from the text, usually ending with the position
  // of the fault.
  std::string from_text;
  std::string buffered = {};  // empty: as from_text without its position
  std::string parsed = {};    // empty: as buffered
};

std::string without_position(const std::string& outcome) {
  auto at = outcome.find(" at line ");
  return at == std::string::npos ? outcome : outcome.substr(0, at);
}

template <class T>
void check(const Case& c) {
  // Buffered content and parsed values carry no positions in these cases, so by default the
  // expectation is the text outcome without its position.
  std::string buffered = c.buffered.empty() ? without_position(c.from_text) : c.buffered;
  // The parsed default inherits the buffered expectation, already stripped, so a case written with
  // one string covers all three settings when only the position differs.
  std::string parsed = c.parsed.empty() ? buffered : c.parsed;
  // Each failure message names the setting and the input, so a failing case can be found among the
  // many in one test.
  EXPECT_EQ(read_in<T>(Setting::Text, c.text), c.from_text) << "text: " << c.text;
  EXPECT_EQ(read_in<T>(Setting::Buffered, c.text), buffered) << "buffered: " << c.text;
  EXPECT_EQ(read_in<T>(Setting::Parsed, c.text), parsed) << "parsed: " << c.text;
}

// Point in object and array form, with the settings differing on repeated keys, trailing elements
// and trailing commas.
TEST(JsonSettings, Records) {
  const Case cases[] = {
      {R"({"name":"a","y":1})", "Point(a,none,1,false)"},
      // Any order; unknown members skipped however deep; null gives none.
      {R"({"y":1,"other":[1,{"z":[]}],"name":"a","x":null,"flag":true})", "Point(a,none,1,true)"},
      // A repeated key fails as soon as it is met, except in a parsed value.
      {R"({"name":"a","name":"b","y":1})", "error: duplicate field `name` at line 1 column 18", "",
       "Point(b,none,1,false)"},
      {R"({"name":"a","y":1,"name" :null})", "error: duplicate field `name` at line 1 column 25", "",
       "error: invalid type: null, expected a string"},
      // Faults of values come before a missing key.
      {R"({"y":"s"})", "error: invalid type: string \"s\", expected u64 at line 1 column 8"},
      {R"({"y":1})", "error: missing field `name` at line 1 column 7"},
      {R"({"y":1,"x":2})", "error: missing field `name` at line 1 column 13"},
      // Null is not absence.
      {R"({"name":null,"y":1})", "error: invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"a","y":1,"flag":null})", "error: invalid type: null, expected a boolean at line 1 column 29"},
      {R"({"name":"a","y":-1})", "error: invalid value: integer `-1`, expected u64 at line 1 column 18"},
      // Array form: optional values present, a trailing defaulted one may be left out.
      {R"(["a",null,1])", "Point(a,none,1,false)"},
      {R"(["a",5,1,true])", "Point(a,5,1,true)"},
      {R"(["a",null])", "error: invalid length 2, expected struct Point with 4 elements at line 1 column 10"},
      {R"(["a"])", "error: invalid length 1, expected struct Point with 4 elements at line 1 column 5"},
      {R"(["a",null,1,true,9])", "error: trailing characters at line 1 column 18",
       "error: invalid length 5, expected 4 elements in sequence", "error: invalid length 5, expected fewer elements in array"},
      {R"(["a",null,1,true,])", "error: trailing comma at line 1 column 18",
       "syntax: trailing comma at line 1 column 18", "syntax: trailing comma at line 1 column 18"},
      {R"("a")", "error: invalid type: string \"a\", expected struct Point at line 1 column 3"},
      {R"(null)", "error: invalid type: null, expected struct Point at line 1 column 4"},
      {R"(2.0)", "error: invalid type: floating point `2.0`, expected struct Point at line 1 column 3"},
  };
  // Every case runs in all three settings through check, so one table covers each setting's view
  // of the same text.
  for (const Case& c : cases) check<Point>(c);
}

// The internally tagged union in object and array form; integer tags and the order of syntax and
// tag faults are where the settings part ways.
TEST(JsonSettings, TaggedUnions) {
  const Case cases[] = {
      {R"({"type":"Circle","id":"c","radius":1.5})", "Circle(c,1.500000)"},
      {R"({"id":"s","side":2,"type":"Square"})", "Square(s,2)"},
      {R"({"id":"s","type":"Square","side":2})", "Square(s,2)"},
      // Integer tags only from buffered content.
      {R"({"type":1,"id":"s","side":2})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 9",
       "Square(s,2)", "error: invalid type: integer `1`, expected variant identifier"},
      {R"({"type":2,"id":"s"})", "error: invalid type: integer `2`, expected variant identifier at line 1 column 9",
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2",
       "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":-1,"id":"s"})", "error: invalid type: integer `-1`, expected variant identifier at line 1 column 10"},
      {R"({"type":null})", "error: invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":"Tri"})", "error: unknown variant `Tri`, expected `Circle` or `Square` at line 1 column 13"},
      {R"({"type":"circle"})", "error: unknown variant `circle`, expected `Circle` or `Square` at line 1 column 16"},
      {R"({"id":"s"})", "error: missing field `type` at line 1 column 10"},
      {R"([])", "error: missing field `type` at line 1 column 2"},
      {R"({"type":"Circle","type":"Circle"})", "error: duplicate field `type` at line 1 column 23", "",
       "error: missing field `id`"},
      // Faults of the record carry the position of the tagged object's end.
      {"{\"type\":\"Circle\",\n\"id\":\"c\"}  ", "error: missing field `radius` at line 2 column 9"},
      {R"({"type":"Circle","id":"c","radius":"r"})",
       "error: invalid type: string \"r\", expected f64 at line 1 column 39"},
      // The whole text is read before the record: syntax and tag faults come first.
      {R"({"radius":"x","type":"Circle","id":tru})", "error: expected ident at line 1 column 39",
       "syntax: expected ident at line 1 column 39", "syntax: expected ident at line 1 column 39"},
      {R"({"id":tru,"type":"Tri"})", "error: expected ident at line 1 column 10",
       "syntax: expected ident at line 1 column 10", "syntax: expected ident at line 1 column 10"},
      {R"({"type":"Tri","id":tru})", "error: unknown variant `Tri`, expected `Circle` or `Square` at line 1 column 13",
       "syntax: expected ident at line 1 column 23", "syntax: expected ident at line 1 column 23"},
      // Array form.
      {R"(["Square","s",2])", "Square(s,2)"},
      {R"(["Square","s",2,3])", "error: invalid length 3, expected 2 elements in sequence at line 1 column 18", "",
       "error: invalid length 3, expected fewer elements in array"},
      {R"(["Square","s"])", "error: invalid length 1, expected struct Square with 2 elements at line 1 column 14"},
      {R"([1,"s",2])", "error: invalid type: integer `1`, expected variant identifier at line 1 column 2",
       "Square(s,2)", "error: invalid type: integer `1`, expected variant identifier"},
      {R"(5)", "error: invalid type: integer `5`, expected internally tagged enum Shape at line 1 column 1"},
      {R"(null)", "error: invalid type: null, expected internally tagged enum Shape at line 1 column 4"},
  };
  // A failing case does not stop the loop, since check uses EXPECT rather than ASSERT.
  for (const Case& c : cases) check<ShapeUnion>(c);
}

// Op written as a bare string or as a map with a single key whose value is null; from text, any
// other shape fails with "expected value" at its first character, while the other settings name
// the shape they found.
TEST(JsonSettings, TokenEnumerations) {
  const Case cases[] = {
      {R"("==")", "Equal"},
      {R"({"!=":null})", "NotEqual"},
      {R"({"in":{}})", "error: invalid type: map, expected unit at line 1 column 6", "In",
       "error: invalid type: map, expected unit"},
      {R"({"in":1})", "error: invalid type: integer `1`, expected unit at line 1 column 7"},
      {R"("eq")", "error: unknown variant `eq`, expected one of `==`, `!=`, `in` at line 1 column 4"},
      {R"({"eq":null})", "error: unknown variant `eq`, expected one of `==`, `!=`, `in` at line 1 column 5"},
      {R"({})", "error: expected value at line 1 column 2", "error: invalid value: map, expected map with a single key"},
      {R"({"==":null,"!=":null})", "error: expected value at line 1 column 10",
       "error: invalid value: map, expected map with a single key"},
      {R"(1)", "error: expected value at line 1 column 1", "error: invalid type: integer `1`, expected string or map"},
      {R"(["=="])", "error: expected value at line 1 column 1", "error: invalid type: sequence, expected string or map"},
      {R"(null)", "error: expected value at line 1 column 1", "error: invalid type: null, expected string or map"},
  };
  // As for records, cases whose last two fields are empty expect the same outcome in every
  // setting, less its position.
  for (const Case& c : cases) check<Op>(c);
}

// Only the Text setting is checked, as the expected errors carry positions that the other settings
// do not report.
TEST(JsonSettings, NestingCountsSkippedAndBufferedValues) {
  // Gives `levels` nested empty arrays: deep(2) is "[[]]".
  auto deep = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The record is level 1: 126 more levels in a skipped member read, 127 fail.
  EXPECT_EQ(read_in<Point>(Setting::Text, R"({"name":"a","y":1,"skip":)" + deep(126) + "}"), "Point(a,none,1,false)");
  // The prefix {"name":"a","y":1,"skip": is 25 characters, so the 127th bracket sits at column 25
  // + 127 = 152, where the 128th level would open.
  EXPECT_EQ(read_in<Point>(Setting::Text, R"({"name":"a","y":1,"skip":)" + deep(127) + "}"),
            "error: recursion limit exceeded at line 1 column 152");
  // The same inside a tagged object's buffered members.
  EXPECT_EQ(read_in<ShapeUnion>(Setting::Text, R"({"type":"Square","id":"s","side":2,"x":)" + deep(126) + "}"),
            "Square(s,2)");
  // Here the prefix {"type":"Square","id":"s","side":2,"x": is 39 characters, and 39 + 127 = 166
  // again points at the bracket that opens the 128th level, so the buffered members count toward
  // the same limit.
  EXPECT_EQ(read_in<ShapeUnion>(Setting::Text, R"({"type":"Square","id":"s","side":2,"x":)" + deep(127) + "}"),
            "error: recursion limit exceeded at line 1 column 166");
}

}  // namespace
}  // namespace brevlon::json::testing
