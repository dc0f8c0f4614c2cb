// The text reader: syntax errors with their positions, the three number
// kinds and their limits, strings, and the nesting limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/json_read.h"
#include "platform/json_tokenizer.h"
#include "platform/json_writer.h"

namespace brevlon::json {
namespace {

// Collapses a parse into one comparable string: success gives "ok: " plus the compact rewrite of
// the value, failure gives the error message. A case that parses when it should not then shows
// what it produced.
std::string parse_error(std::string_view text) {
  auto value = parse(text);
  return value ? "ok: " + write(*value) : value.error().message;
}

TEST(JsonText, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,\n 2,\n]", "trailing comma at line 3 column 1"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":\n  x}", "expected value at line 2 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[\n\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\\n\"", "invalid unicode code point at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"{\"a\":1}\n\n  }", "trailing characters at line 3 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
  };
  // Streaming the input into the failure message names the case that went wrong.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonText, StringsDecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string text;
    std::string value;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {"\"\xc3\xa9 raw \xf0\x9f\x98\x80\"", "\xc3\xa9 raw \xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    auto value = parse(c.text);
    // ASSERT stops this test at the first failed parse, before as_string is called on a failed
    // result.
    ASSERT_TRUE(value) << c.text << ": " << value.error().message;
    EXPECT_EQ(value->as_string(), c.value) << c.text;
  }
}

// The expected kinds come from the table. Non-negative integers up to 18446744073709551615 are
// unsigned, and negative integers down to the i64 minimum are signed. Integers past either bound
// become doubles. An exponent or a decimal point always makes a double, so "1.0" is not the
// integer 1. An underflowing exponent such as 1e-400 reads as 0.0 rather than failing.
TEST(JsonText, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Number number;
  } cases[] = {
      {"0", Number(0)},
      {"9223372036854775807", Number(std::uint64_t{9223372036854775807u})},
      {"9223372036854775808", Number(std::uint64_t{9223372036854775808u})},
      {"18446744073709551615", Number(std::uint64_t{18446744073709551615u})},
      {"18446744073709551616", Number(18446744073709551616.0)},
      {"-9223372036854775808", Number(std::int64_t{-9223372036854775807 - 1})},
      {"-9223372036854775809", Number(-9223372036854775808.0)},
      {"-5", Number(-5)},
      {"1e3", Number(1000.0)},
      {"1.0", Number(1.0)},
      {"2.5E-1", Number(0.25)},
      {"1e-400", Number(0.0)},
      {"123456789012345678901234567890", Number(1.2345678901234568e29)},
  };
  // Each case must both parse and compare equal to its expected Number, kind included.
  for (const Case& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().message;
    EXPECT_EQ(value->as_number(), c.number) << c.text;
  }
  // Negative zero is a float with its sign.
  for (const char* text : {"-0", "-0.0", "-1e-400"}) {
    auto value = parse(text);
    ASSERT_TRUE(value && value->as_number().is_f64()) << text;
    // The sign needs its own check because -0.0 == 0.0 is true, so the equality below cannot tell
    // the zeros apart.
    EXPECT_TRUE(std::signbit(value->as_number().f64())) << text;
    EXPECT_EQ(value->as_number().f64(), 0.0) << text;
  }
  // An out-of-range number is reported at its last character: "1e400" is 5 characters, so column
  // 5.
  EXPECT_EQ(parse("1e400").error().message, "number out of range at line 1 column 5");
  EXPECT_EQ(parse("-1e400").error().message, "number out of range at line 1 column 6");
  // 400 nines overflow u64, fall back to a double, and still exceed the largest double, so the
  // same error comes at column 400.
  EXPECT_EQ(parse(std::string(400, '9')).error().message, "number out of range at line 1 column 400");
}

// from_text<T> reads text straight into T. i64 rejects integers above its maximum as "invalid
// value", u64 rejects negatives, and both reject floats as "invalid type". f64 accepts every
// number, rounding to the nearest double. For example, 9223372036854776833 is 2^63 + 1025. Doubles
// there are 2048 apart, and 1025 is just past half of that, so it rounds up to 2^63 + 2048 =
// 9223372036854777856.
TEST(JsonText, TypedNumberFields) {
  struct Case {
    std::string text;
    std::string i64, u64, f64;
  } cases[] = {
      {"9223372036854775807", "9223372036854775807", "9223372036854775807", "9223372036854775808.0"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19",
       "9223372036854775808", "9223372036854775808.0"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20",
       "18446744073709551615", "18446744073709551616.0"},
      {"-5", "-5", "invalid value: integer `-5`, expected u64 at line 1 column 2", "-5.0"},
      {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 3", "1.5"},
      {"1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 3", "100.0"},
      {"9223372036854776833", "invalid value: integer `9223372036854776833`, expected i64 at line 1 column 19",
       "9223372036854776833", "9223372036854777856.0"},
      {"\"7\"", "invalid type: string \"7\", expected i64 at line 1 column 3",
       "invalid type: string \"7\", expected u64 at line 1 column 3",
       "invalid type: string \"7\", expected f64 at line 1 column 3"},
      {"null", "invalid type: null, expected i64 at line 1 column 4", "invalid type: null, expected u64 at line 1 column 4",
       "invalid type: null, expected f64 at line 1 column 4"},
  };
  // Turns a result of any of the three types into text. Doubles use %.1f so every integer digit is
  // printed exactly, which is why 2^63 shows as ...808.0; std::to_string would give six decimals
  // instead. 400 bytes fit %.1f of any finite double, whose integer part has at most 309 digits.
  auto shown = [](auto result) -> std::string {
    if (!result) return result.error().message;
    if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, double>) {
      char exact[400];
      std::snprintf(exact, sizeof exact, "%.1f", *result);
      return exact;
    } else {
      return std::to_string(*result);
    }
  };
  // Every text is read as each of the three types, so one row covers all three outcomes.
  for (const Case& c : cases) {
    EXPECT_EQ(shown(from_text<std::int64_t>(c.text)), c.i64) << c.text;
    EXPECT_EQ(shown(from_text<std::uint64_t>(c.text)), c.u64) << c.text;
    EXPECT_EQ(shown(from_text<double>(c.text)), c.f64) << c.text;
  }
}

TEST(JsonText, FoundTextsOfFloats) {
  struct Case {
    std::string text;
    std::string found;
  } cases[] = {
      {"5.0", "floating point `5.0`"},
      {"1e3", "floating point `1000.0`"},
      {"-0", "floating point `-0.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"1e23", "floating point `100000000000000000000000.0`"},
      {"true", "boolean `true`"},
      {"[1]", "sequence"},
      {"{}", "map"},
      {"\"a\\\"b\\\\c\\n\\u0001\"", "string \"a\\\"b\\\\c\\n\\u{1}\""},
  };
  for (const Case& c : cases) {
    auto result = from_text<std::int64_t>(c.text);
    ASSERT_FALSE(result) << c.text;
    // If ", expected" were absent, find would return npos and substr would keep the whole message.
    EXPECT_EQ(result.error().message.substr(0, result.error().message.find(", expected")),
              "invalid type: " + c.found)
        << c.text;
  }
}

// Builds depth opening brackets followed by depth closing ones, e.g. depth 2 gives "[[]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// 127 levels parse. The error points at the 128th opening bracket, column 128.
TEST(JsonText, NestingStopsAt127Levels) {
  EXPECT_TRUE(parse(nested_arrays(127)));
  EXPECT_EQ(parse(nested_arrays(128)).error().message, "recursion limit exceeded at line 1 column 128");
  // Objects count like arrays, and so does a value that is only skipped.
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse(objects));
  // Each level is the 5 characters {"a":, so inside the leading `[` the 127th `{` starts at 1 +
  // 126*5 + 1 = 632. That brace is the 128th container.
  EXPECT_EQ(parse("[" + objects + "]").error().message, "recursion limit exceeded at line 1 column 632");
  // Deep inputs fail cleanly however deep they go.
  EXPECT_EQ(parse(std::string(100000, '[')).error().message, "recursion limit exceeded at line 1 column 128");
}

// Round-trips are checked on values rather than on text, so reformatting (1e+300 written back as
// 1e300) does not matter. The cases cover the u64 maximum, the i64 minimum, -0.0, extreme
// exponents and non-ASCII text.
TEST(JsonText, ReadAndWriteRoundTrip) {
  for (const char* text : {
           R"({"a":[1,-2,3.5,true,false,null],"b":{"c":"d\n\u0001"},"e":18446744073709551615,"f":-9223372036854775808})",
           R"([0.1,1e-7,1e+300,-0.0,"é"])",
       }) {
    auto first = parse(text);
    ASSERT_TRUE(first) << text;
    auto again = parse(write(*first));
    ASSERT_TRUE(again) << write(*first);
    EXPECT_EQ(*first, *again) << text;
  }
  // Objects keep the last of repeated names and write keys sorted.
  EXPECT_EQ(write(*parse(R"({"b":1,"a":2,"b":3})")), R"({"a":2,"b":3})");
}

}  // namespace
}  // namespace brevlon::json
