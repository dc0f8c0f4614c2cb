// The readers of create's arguments: the options laid over the defaults,
// the query forms, the variables, the UTF-8 check of every text, and the
// order in which the arguments are judged.
#include "c_interface/create_arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "c_interface/c_string.h"
#include "platform/json_read.h"

namespace brevlon::create_arguments {
namespace {

using ::testing::HasSubstr;

// Builds an expected result from default-constructed CreateOptions with one change applied, so
// each case below names only the fields its text sets.
sdk::CreateOptions with(void (*change)(sdk::CreateOptions&)) {
  sdk::CreateOptions options;
  change(options);
  return options;
}

// One options_from_ptr case: the JSON text, and either the options it must yield or, when
// `options` is empty, a part of the error message.
struct OptionsCase {
  std::string text;
  std::optional<sdk::CreateOptions> options;  // none: fails
  std::string error;                          // a part of the message
};

TEST(OptionsFromPtr, LaysTheGivenOptionsOverTheDefaults) {
  const sdk::CreateOptions defaults;
  // The cases show the reader's rules. A null field keeps its default, and keys match
  // case-sensitively. Unknown keys, and keys nested under other keys, are ignored. An array gives
  // the six fields by position and must have exactly six. A repeated key fails, even when one copy
  // is null. Integers must be non-negative with no fraction or exponent: 18446744073709551615, the
  // largest uint64, is accepted, while one more is read as floating point and refused. The
  // language is a lower-case name or an object keyed by one, with a null value.
  const std::vector<OptionsCase> cases = {
      {"{}", defaults, ""},
      {R"({"language": null})", defaults, ""},
      {R"({"Language": "go", "other": {"language": "go"}})", defaults, ""},
      {R"({"logs_flush_interval_ms": 0, "extra": [1, {"x": null}]})",
       with([](auto& o) { o.logs_flush_interval_ms = 0; }), ""},
      {R"({"branch_name": "b", "init_data_refresh_interval_ms": 18446744073709551615, "logs_flush_interval_ms": 5,
           "language": "python", "edge_base_url": "http://e", "remote_logging_base_url": "http://l"})",
       with([](auto& o) {
         o.branch_name = "b";
         o.init_data_refresh_interval_ms = 18446744073709551615u;
         o.logs_flush_interval_ms = 5;
         o.language = edge::Language::Python;
         o.edge_base_url = "http://e";
         o.remote_logging_base_url = "http://l";
       }),
       ""},
      {R"({"language": {"go": null}})", with([](auto& o) { o.language = edge::Language::Go; }), ""},
      {R"(["b", 0, 7, "go", "http://e", "http://l"])", with([](auto& o) {
         o.branch_name = "b";
         o.init_data_refresh_interval_ms = 0;
         o.logs_flush_interval_ms = 7;
         o.language = edge::Language::Go;
         o.edge_base_url = "http://e";
         o.remote_logging_base_url = "http://l";
       }),
       ""},
      {"[null, null, null, null, null, null]", defaults, ""},
      {R"({"language": "cobol"})", std::nullopt, "unknown variant `cobol`, expected one of `python`, `rust`, `go`"},
      {R"({"language": "Go"})", std::nullopt, "unknown variant `Go`"},
      {R"({"language": {"go": 1}})", std::nullopt, "invalid type: integer `1`"},
      {R"({"branch_name": null, "branch_name": "b"})", std::nullopt, "duplicate field `branch_name`"},
      {R"({"logs_flush_interval_ms": 1, "logs_flush_interval_ms": 1})", std::nullopt,
       "duplicate field `logs_flush_interval_ms`"},
      {"[null, 5]", std::nullopt, "invalid length 2, expected struct InnerInitializeOptions with 6 elements"},
      {"[null, null, null, null, null, null, null]", std::nullopt, "at line 1"},
      {"7", std::nullopt, "invalid type: integer `7`, expected struct InnerInitializeOptions"},
      {R"({"logs_flush_interval_ms": -1})", std::nullopt, "integer `-1`"},
      {R"({"logs_flush_interval_ms": 1.0})", std::nullopt, "floating point `1.0`"},
      {R"({"logs_flush_interval_ms": 1e3})", std::nullopt, "floating point"},
      {R"({"init_data_refresh_interval_ms": "5"})", std::nullopt, R"(string "5")"},
      {R"({"init_data_refresh_interval_ms": 18446744073709551616})", std::nullopt, "floating point"},
      {R"({"edge_base_url": 1})", std::nullopt, "invalid type: integer `1`"},
      {"", std::nullopt, "EOF while parsing a value"},
      {R"({} {})", std::nullopt, "trailing characters at line 1 column 4"},
  };
  // ASSERT returns from the whole test function, so the first case that succeeds or fails the
  // wrong way ends the loop; SCOPED_TRACE names that case's text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // c_str() passes a NUL-terminated pointer as a C caller would; the "" case is an empty text,
    // not a null pointer.
    auto options = options_from_ptr(c.text.c_str());
    if (c.options) {
      ASSERT_TRUE(options.ok()) << options.error().message;
      EXPECT_EQ(*options, *c.options);
    } else {
      ASSERT_FALSE(options.ok());
      EXPECT_THAT(options.error().message, HasSubstr(c.error));
    }
  }
}

// Same shape as OptionsCase: an empty `query` means the error part must appear.
struct QueryCase {
  std::string text;
  std::optional<types::InitQuery> query;
  std::string error;
};

TEST(ReadCreateArguments, ReadsTheQueryAsATaggedObjectOrArray) {
  using types::GraphqlQuery;
  using types::StoredQuery;
  // A query is either an object tagged by "type", with fields in any order and extras ignored, or
  // an array of the tag and then the variant's fields by position. For ["StoredQuery"] the length
  // reported is 0 because it is counted after the tag. An empty array reports the tag itself as
  // missing.
  const std::vector<QueryCase> cases = {
      {R"({"code": "{ a }", "type": "GraphqlQuery"})", types::InitQuery{GraphqlQuery{"{ a }"}}, ""},
      {R"({"type": "StoredQuery", "id": "q", "extra": [1, null]})", types::InitQuery{StoredQuery{"q"}}, ""},
      {R"(["StoredQuery", "q1"])", types::InitQuery{StoredQuery{"q1"}}, ""},
      {R"(["GraphqlQuery", "{ b }"])", types::InitQuery{GraphqlQuery{"{ b }"}}, ""},
      {R"({"type": "StoredQuery"})", std::nullopt, "missing field `id`"},
      {R"({"code": "a"})", std::nullopt, "missing field `type`"},
      {"[]", std::nullopt, "missing field `type`"},
      {R"(["StoredQuery"])", std::nullopt, "invalid length 0, expected struct StoredQuery with 1 element"},
      {R"(["GraphqlQuery", "a", "b"])", std::nullopt, "invalid length"},
      {R"({"type": "Other"})", std::nullopt, "unknown variant `Other`, expected `GraphqlQuery` or `StoredQuery`"},
      {R"({"type": "GraphqlQuery", "code": "a", "type": "GraphqlQuery"})", std::nullopt, "duplicate field `type`"},
      {R"({"type": "GraphqlQuery", "code": "a", "code": "b"})", std::nullopt, "duplicate field `code`"},
      {R"("GraphqlQuery")", std::nullopt, "expected internally tagged enum InitQuery"},
      {"null", std::nullopt, "invalid type: null, expected internally tagged enum InitQuery"},
      {R"({"type": "StoredQuery", "id": 5})", std::nullopt, "invalid type: integer `5`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the fourth argument, the query, varies; the others are valid, so any error is the
    // query's.
    auto arguments = read("{}", nullptr, "token", c.text.c_str(), "{}", "{}");
    if (c.query) {
      ASSERT_TRUE(arguments.ok()) << arguments.error().message;
      EXPECT_EQ(arguments->query, *c.query);
    } else {
      ASSERT_FALSE(arguments.ok());
      EXPECT_THAT(arguments.error().message, HasSubstr(c.error));
    }
  }
}

TEST(ReadCreateArguments, TakesAnySingleJsonValueAsTheVariables) {
  // Variables may be any single JSON value, with surrounding whitespace allowed, and must equal
  // json::parse of the same text.
  for (const char* text : {"null", "[1, 2]", R"({"a": {"b": null}})", " 7 "}) {
    auto arguments = read(text, nullptr, nullptr, R"(["StoredQuery", "q"])", "{}", "{}");
    ASSERT_TRUE(arguments.ok()) << text << ": " << arguments.error().message;
    EXPECT_EQ(arguments->variables, json::parse(text).value());
  }
  // Two values, or none at all, fail.
  for (const char* text : {"{} {}", "1 2", ""}) {
    EXPECT_FALSE(read(text, nullptr, nullptr, R"(["StoredQuery", "q"])", "{}", "{}").ok()) << text;
  }
}

TEST(ReadCreateArguments, PassesTheOtherTextsOnAsTheyAre) {
  // The init data, token and fragments are kept as given without being parsed here: "not json yet"
  // and "neither" pass although neither is JSON.
  auto given = read("{}", "not json yet", "", R"(["StoredQuery", "q"])", "neither", "{}");
  ASSERT_TRUE(given.ok()) << given.error().message;
  EXPECT_EQ(given->init_data, "not json yet");
  EXPECT_EQ(given->token, "");  // an empty token counts as given
  EXPECT_EQ(given->fragments, "neither");

  // Null init data and token become nullopt, unlike the empty token above.
  auto absent = read("{}", nullptr, nullptr, R"(["StoredQuery", "q"])", "{}", "{}");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->init_data, std::nullopt);
  EXPECT_EQ(absent->token, std::nullopt);
}

// Arguments run variables, init data, token, query, fragments, options. In each case the first bad
// argument is followed by bad ones, and only the first one's error may appear. A text's UTF-8
// check and its parse are both judged at its own position, before any later text. Init data and
// token may be null, but the other four may not.
TEST(ReadCreateArguments, TheFirstArgumentThatFailsInOrderIsTheError) {
  const char* query = R"(["StoredQuery", "q"])";
  // A text that fails the UTF-8 check at byte 0, used to fill every position after the one under
  // test.
  const char* bad = "\xff";
  const struct {
    const char* arguments[6];
    std::string error;
  } cases[] = {
      {{bad, bad, bad, bad, bad, bad}, "invalid UTF-8 sequence at byte 0"},
      {{"{}", "{\xc3", bad, bad, bad, bad}, "incomplete UTF-8 sequence at byte 1"},
      {{"{}", nullptr, "t\xed\xa0\x80", bad, bad, bad}, "invalid UTF-8 sequence at byte 1"},
      {{"{}", nullptr, nullptr, "{", bad, bad}, "EOF while parsing"},
      {{"{}", nullptr, nullptr, query, "{\"\xc0\x80\":1}", "{"}, "invalid UTF-8 sequence at byte 2"},
      {{"{}", nullptr, nullptr, query, "{}", R"({"language": 1})"}, "expected value at line 1 column 14"},
      {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, "the variables argument is a null pointer"},
      {{"{}", nullptr, nullptr, nullptr, "{}", "{}"}, "the query argument is a null pointer"},
      {{"{}", nullptr, nullptr, query, nullptr, "{}"}, "the fragments argument is a null pointer"},
      {{"{}", nullptr, nullptr, query, "{}", nullptr}, "the options argument is a null pointer"},
  };
  // Only a part of each message is checked, since the parser's full wording is longer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto* a = c.arguments;
    auto arguments = read(a[0], a[1], a[2], a[3], a[4], a[5]);
    ASSERT_FALSE(arguments.ok());
    EXPECT_THAT(arguments.error().message, HasSubstr(c.error));
  }
}

// A valid text comes back byte for byte. Otherwise the exact message gives the offset of the
// sequence's first byte: "invalid" for a byte or sequence that is not allowed, "incomplete" only
// when the text ends inside a sequence. "\xc3(" is invalid, not incomplete, because a byte follows
// the lead byte but does not continue it.
TEST(DecodeUtf8, AcceptsExactlyTheWellFormedSequences) {
  const struct {
    std::string text;
    std::string error;  // empty: valid
  } cases[] = {
      {"", ""},
      {"plain ASCII", ""},
      {"\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", ""},  // U+00E4, U+20AC, U+1F600, U+10FFFF
      {"\xed\x9f\xbf\xee\x80\x80", ""},                                  // around the surrogates
      {"ab\x80", "invalid UTF-8 sequence at byte 2"},                    // a lone continuation byte
      {"\xc0\x80", "invalid UTF-8 sequence at byte 0"},                  // overlong NUL
      {"\xe0\x9f\xbf", "invalid UTF-8 sequence at byte 0"},              // overlong three-byte form
      {"x\xed\xa0\x80", "invalid UTF-8 sequence at byte 1"},             // a surrogate
      {"\xf4\x90\x80\x80", "invalid UTF-8 sequence at byte 0"},          // above U+10FFFF
      {"\xf5\x80\x80\x80", "invalid UTF-8 sequence at byte 0"},
      {"\xc3(", "invalid UTF-8 sequence at byte 0"},
      {"ok\xe2\x82", "incomplete UTF-8 sequence at byte 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = c_string::decode_utf8(c.text.c_str());
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << decoded.error().message;
      EXPECT_EQ(*decoded, c.text);
    } else {
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error().message, c.error);
    }
  }
}

// ASCII is passed over a word at a time: a sequence is found at every
// offset within a word, after and before ASCII runs.
TEST(DecodeUtf8, FindsSequencesAtEveryOffsetOfLongAsciiRuns) {
  // `before` and `after` together are always 19 ASCII bytes, so the sequence moves through offsets
  // 0 to 19 in a text of fixed length. For example, at = 5 gives five 'a', the sequence, then
  // fourteen 'b', and the error is "at byte 5".
  for (std::size_t at = 0; at < 20; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a');
    const std::string after(19 - at, 'b');
    const std::string valid = before + "\xc3\xa4" + after;
    EXPECT_EQ(c_string::decode_utf8(valid.c_str()).value(), valid);
    const std::string invalid = before + "\xff" + after;
    EXPECT_EQ(c_string::decode_utf8(invalid.c_str()).error().message,
              "invalid UTF-8 sequence at byte " + std::to_string(at));
    // No ASCII follows the cut-off sequence, so the incomplete error falls at the very end after
    // each run length from 0 to 19.
    const std::string truncated = before + "\xe2\x82";
    EXPECT_EQ(c_string::decode_utf8(truncated.c_str()).error().message,
              "incomplete UTF-8 sequence at byte " + std::to_string(at));
  }
}

}  // namespace
}  // namespace brevlon::create_arguments
