/*
 * Tests the compact JSON writer: string escaping, number text for integer and double kinds, whole
 * values with nested containers, and appending to an existing buffer. Each test compares produced
 * text against exact expected strings. Object keys come out in byte order whatever order they were
 * given in.
 */
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace brevlon::json {
namespace {

TEST(JsonWriterTest, WriteString) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL case one byte long; a plain "\0" literal would become an empty
  // view.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text / slash", R"("plain text / slash")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\0"sv, R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Escapes between and around plain runs.
      {"\"a\nbc\x1f\"", R"("\"a\nbc\u001f\"")"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_string(c.text, out);
    EXPECT_EQ(out, c.expected);
  }
}

// Integers print exactly at both extremes. Doubles keep ".0" when integral and switch to a bare
// exponent from 1e16 up or below 1e-5. NaN and both infinities become null, since JSON has no text
// for them.
TEST(JsonWriterTest, WriteNumber) {
  struct Case {
    Number number;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Number(0), "0"},
      {Number(5), "5"},
      {Number(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Number(-1), "-1"},
      {Number(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Number(1.0), "1.0"},
      {Number(-0.0), "-0.0"},
      {Number(0.1), "0.1"},
      {Number(1e16), "1e16"},
      {Number(-1.5e-7), "-1.5e-7"},
      {Number(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Number(std::numeric_limits<double>::infinity()), "null"},
      {Number(-std::numeric_limits<double>::infinity()), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_number(c.number, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(JsonWriterTest, WriteScalarsAndEmptyContainers) {
  struct Case {
    Value value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Value(), "null"},      {Value(true), "true"},   {Value(false), "false"},
      {Value(""), R"("")"},   {Value(Array{}), "[]"},  {Value(Object{}), "{}"},
      {Value(2.5), "2.5"},    {Value(7u), "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(write(c.value), c.expected);
}

TEST(JsonWriterTest, WritesNestedValueCompactlyWithSortedKeys) {
  // Keys given out of order; the object keeps them in byte order, so "A"
  // comes before "a" and the UTF-8 key last.
  const Value value(Object{
      {"b", Array{1, -2, 3.5, nullptr, true, "x\n", Array{}}},
      {"\xc3\xa9", ""},
      {"a", Object{{"z", false}, {"aa", Object{}}, {"m", Array{Object{{"k", 1.0}}}}}},
      {"A", 1e300},
  });
  EXPECT_EQ(write(value),
            R"({"A":1e300,"a":{"aa":{},"m":[{"k":1.0}],"z":false},"b":[1,-2,3.5,null,true,"x\n",[]],)"
            "\"\xc3\xa9\":\"\"}");
}

// write_to appends after the existing contents rather than replacing them.
TEST(JsonWriterTest, WriteToAppends) {
  std::string out = "prefix ";
  write_to(Value(Array{1, "two"}), out);
  EXPECT_EQ(out, R"(prefix [1,"two"])");
}

}  // namespace
}  // namespace brevlon::json
