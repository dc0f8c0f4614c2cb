/*
 * Tests value equality and the comparison operators that evaluate two JSON operands to a bool.
 * reduce::values_are_equal compares kinds exactly, so an integer never equals a float, and it
 * skips object keys that begin with two underscores at every depth. The membership, equality and
 * startsWith cases show comparison_operator::evaluate applying that same equality. Cases are
 * written as JSON texts, parsed with parse, and run through check, which expects either a boolean
 * answer or an exact error message naming the operator's token. Ordering compares as doubles, and
 * the regular-expression operators search without anchors and must stay fast on patterns that blow
 * up a backtracking engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/eval/comparison_evaluate.h"
#include "core/eval/value_equality.h"
#include "platform/json_read.h"

namespace brevlon {
namespace {

using comparison_operator::ComparisonOperator;
using Op = ComparisonOperator;

// A text that fails to parse records a non-fatal failure and yields a default value, so the
// remaining cases in the table still run.
json::Value parse(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

struct EqualityCase {
  std::string_view a;  // JSON texts
  std::string_view b;
  bool equal;
};

TEST(ValuesAreEqual, KindExactAndBlindToDoubleUnderscoreKeys) {
  const EqualityCase cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},  // an integer never equals a float
      {"-1", "-1", true},
      {"-1", "-1.0", false},
      {"0.0", "-0.0", true},  // floats compare as doubles
      {"1", "\"1\"", false},
      {"true", "1", false},
      {"null", "null", true},
      {"null", "false", false},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"A\"", false},
      {"[]", "{}", false},
      {"[1, 2]", "[1, 2]", true},
      {"[1, 2]", "[2, 1]", false},
      {"[1]", "[1, 1]", false},
      {"[1]", "[1.0]", false},
      {R"({"a": 1, "__typename": "T"})", R"({"a": 1, "__typename": "U"})", true},
      {R"({"__x": 1})", "{}", true},
      {R"({"__": 1})", "{}", true},
      {R"({"_x": 1})", "{}", false},  // one underscore counts
      {R"({"_": 1})", "{}", false},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {R"({"a": 1, "__t": 0})", R"({"a": 1, "b": 2})", false},
      {R"({"a": 1})", R"({"b": 1})", false},
      {R"({"a": 1})", R"({"a": 2})", false},
      {R"({"a": [{"__typename": "T", "x": {"__id": 1, "y": [1]}}]})",
       R"({"a": [{"__typename": "U", "x": {"__id": 2, "y": [1]}}]})", true},  // ignored at every depth
      {R"({"a": [{"x": {"y": [1]}}]})", R"({"a": [{"x": {"y": [1.0]}}]})", false},
      {R"([{"__k": 1}, {"k": 1}])", R"([{}, {"k": 1, "__k": 2}])", true},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    const json::Value a = parse(c.a);
    const json::Value b = parse(c.b);
    // Both argument orders are checked, so every case also shows the relation is symmetric,
    // including when only one side carries a double-underscore key.
    EXPECT_EQ(reduce::values_are_equal(a, b), c.equal);
    EXPECT_EQ(reduce::values_are_equal(b, a), c.equal);
  }
}

TEST(ValuesAreEqual, IntegersEqualWhateverTheirCppType) {
  // Signed and unsigned storage of the same integer compare equal; only integer against float
  // differs.
  EXPECT_TRUE(reduce::values_are_equal(json::Value(std::int64_t{5}), json::Value(std::uint64_t{5})));
  EXPECT_FALSE(reduce::values_are_equal(json::Value(std::int64_t{5}), json::Value(5.0)));
}

TEST(ValuesAreEqual, PlainJsonEqualityStillSeesDoubleUnderscoreKeys) {
  // The double-underscore rule belongs to values_are_equal alone; json::Value's own operator==
  // still compares those keys.
  EXPECT_FALSE(parse(R"({"__x": 1})") == parse("{}"));
}

// A comparison: the expected answer, or the expected error message.
struct ComparisonCase {
  Op op;
  std::string_view a;  // JSON texts
  std::string_view b;
  // An empty error means the call must succeed with expected; a non-empty one means it must fail,
  // and expected is then ignored.
  bool expected = false;
  std::string_view error = {};
};

std::string describe(const ComparisonCase& c) {
  return std::string(c.a) + " " + std::string(comparison_operator::tokens[static_cast<std::size_t>(c.op)].token) + " " +
         std::string(c.b);
}

void check(const ComparisonCase& c) {
  SCOPED_TRACE(describe(c));
  // Both texts are parsed before the call, so a malformed case text shows up as a parse failure
  // rather than as a wrong answer.
  const Result<bool> result = comparison_operator::evaluate(c.op, parse(c.a), parse(c.b));
  if (c.error.empty()) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(), c.expected);
  } else {
    // If the call succeeds when it should not, the boolean it gave is printed.
    ASSERT_FALSE(result.ok()) << "gave " << result.value();
    EXPECT_EQ(result.error().message, c.error);
  }
}

constexpr std::string_view not_an_array = "Second operand of comparison operator is not an array";

// AND and OR check both operand types before answering: false AND 1 fails even though false alone
// would settle the result.
TEST(ComparisonEvaluate, BooleanOperators) {
  const ComparisonCase cases[] = {
      {Op::And, "true", "true", true},
      {Op::And, "true", "false", false},
      {Op::And, "false", "true", false},
      {Op::And, "null", "true", false,
       "Evaluated operands of comparison expression with 'AND' operator are not both booleans"},
      {Op::And, "false", "1", false,
       "Evaluated operands of comparison expression with 'AND' operator are not both booleans"},
      {Op::Or, "false", "false", false},
      {Op::Or, "false", "true", true},
      {Op::Or, "true", "false", true},
      {Op::Or, "true", "\"true\"", false,
       "Evaluated operands of comparison expression with 'OR' operator are not both booleans"},
  };
  for (const ComparisonCase& c : cases) check(c);
}

// IN, NOT IN, == and != use values_are_equal, so 1 is not in [1.0], and objects that differ only
// in __typename match. The second operand of IN and NOT IN must be an array. Two integers that
// differ only past 2^53 stay unequal here because they are not turned into doubles, unlike in the
// ordering operators.
TEST(ComparisonEvaluate, MembershipAndEquality) {
  const ComparisonCase cases[] = {
      {Op::In, "2", "[1, 2]", true},
      {Op::In, "3", "[1, 2]", false},
      {Op::In, "1", "[1.0]", false},
      {Op::In, "\"x\"", "[]", false},
      {Op::NotIn, "\"x\"", "[]", true},
      {Op::NotIn, "2", "[1, 2]", false},
      {Op::In, R"({"a": 1, "__typename": "T"})", R"([{"a": 1}])", true},
      {Op::In, "3", "3", false, not_an_array},
      {Op::NotIn, "3", "{}", false, not_an_array},
      {Op::Equal, "1", "1", true},
      {Op::Equal, "1", "1.0", false},
      {Op::NotEqual, "1", "1.0", true},
      {Op::Equal, R"({"x": 1, "__typename": "A"})", R"({"x": 1, "__typename": "B"})", true},
      {Op::NotEqual, R"({"x": 1, "__typename": "A"})", R"({"x": 1, "__typename": "B"})", false},
      {Op::Equal, "9007199254740993", "9007199254740992", false},
      {Op::Equal, "null", "null", true},
  };
  for (const ComparisonCase& c : cases) check(c);
}

// Both operands become doubles before comparing, so 1 <= 1.0 holds, 2^53 + 1 equals 2^53, and
// 18446744073709551615 (about 1.8e19) is not less than -9223372036854775808. Any non-number
// operand fails, and the message names the operator.
TEST(ComparisonEvaluate, OrderingComparesAsDoubles) {
  const ComparisonCase cases[] = {
      {Op::LessThan, "2", "2.5", true},
      {Op::LessThan, "2.5", "2", false},
      {Op::LessThan, "-1", "0", true},
      {Op::LessThanOrEqual, "1", "1.0", true},
      {Op::GreaterThanOrEqual, "1", "1.0", true},
      {Op::GreaterThan, "1", "1.0", false},
      {Op::GreaterThan, "1.5", "1", true},
      // 2^53 + 1 becomes 2^53 as a double.
      {Op::LessThanOrEqual, "9007199254740993", "9007199254740992", true},
      {Op::LessThan, "9007199254740993", "9007199254740992", false},
      {Op::LessThan, "18446744073709551615", "-9223372036854775808", false},
      {Op::LessThan, "\"1\"", "2", false,
       "Evaluated operands of comparison expression with '<' operator are not both numbers"},
      {Op::LessThanOrEqual, "1", "null", false,
       "Evaluated operands of comparison expression with '<=' operator are not both numbers"},
      {Op::GreaterThan, "[1]", "0", false,
       "Evaluated operands of comparison expression with '>' operator are not both numbers"},
      {Op::GreaterThanOrEqual, "true", "false", false,
       "Evaluated operands of comparison expression with '>=' operator are not both numbers"},
  };
  for (const ComparisonCase& c : cases) check(c);
}

TEST(ComparisonEvaluate, StringAndArrayForms) {
  constexpr std::string_view starts =
      "Evaluated operands of comparison expression with 'startsWith' operator are not "
      "both strings or an array and an element";
  constexpr std::string_view not_starts =
      "Evaluated operands of comparison expression with 'notStartsWith' operator "
      "are not both strings or an array and an element";
  constexpr std::string_view ends =
      "Evaluated operands of comparison expression with 'endsWith' operator are not "
      "both strings or an array and an element";
  constexpr std::string_view not_ends =
      "Evaluated operands of comparison expression with 'notEndsWith' operator are "
      "not both strings or an array and an element";
  constexpr std::string_view contains =
      "Evaluated operands of comparison expression with 'contains' operator are not "
      "both strings or an array and an element";
  constexpr std::string_view not_contains =
      "Evaluated operands of comparison expression with 'notContains' operator "
      "are not both strings or an array and an element";
  // With two strings these are case-sensitive prefix, suffix and substring tests, and the empty
  // string is found in every string. With an array first, startsWith and endsWith look at the
  // first or last element and contains at any element, using values_are_equal. An empty array has
  // no such element, so [] endsWith null is false while [null] endsWith null is true. contains
  // does not look inside nested arrays: [[1], 2] contains [1] but not 1. Any other pairing of
  // operands, such as a string with an array, fails.
  const ComparisonCase cases[] = {
      {Op::StartsWith, "\"abc\"", "\"ab\"", true},
      {Op::StartsWith, "\"abc\"", "\"bc\"", false},
      {Op::StartsWith, "\"abc\"", "\"\"", true},
      {Op::StartsWith, "\"abc\"", "\"ABC\"", false},
      {Op::NotStartsWith, "\"abc\"", "\"bc\"", true},
      {Op::StartsWith, "[]", "1", false},
      {Op::NotStartsWith, "[]", "1", true},
      {Op::StartsWith, "[1, 2]", "1", true},
      {Op::StartsWith, "[1, 2]", "2", false},
      {Op::StartsWith, R"([{"a": [1], "__typename": "T"}])", R"({"a": [1]})", true},
      {Op::StartsWith, "1", "\"1\"", false, starts},
      {Op::StartsWith, "\"abc\"", "1", false, starts},
      {Op::NotStartsWith, "null", "null", false, not_starts},
      {Op::EndsWith, "\"abc\"", "\"bc\"", true},
      {Op::EndsWith, "\"abc\"", "\"\"", true},
      {Op::EndsWith, "\"abc\"", "\"ab\"", false},
      {Op::EndsWith, "[1, 2]", "2", true},
      {Op::EndsWith, "[]", "null", false},
      {Op::EndsWith, "[null]", "null", true},
      {Op::NotEndsWith, "[1, 2]", "1", true},
      {Op::NotEndsWith, "[]", "1", true},
      {Op::EndsWith, "{}", "1", false, ends},
      {Op::NotEndsWith, "\"abc\"", "[\"c\"]", false, not_ends},
      {Op::Contains, "\"abc\"", "\"b\"", true},
      {Op::Contains, "\"abc\"", "\"\"", true},
      {Op::Contains, "\"abc\"", "\"bd\"", false},
      {Op::Contains, "\"ABC\"", "\"b\"", false},
      {Op::Contains, "[[1], 2]", "[1]", true},
      {Op::Contains, "[[1], 2]", "1", false},
      {Op::Contains, "[]", "1", false},
      {Op::NotContains, "[1, 2]", "3", true},
      {Op::NotContains, "\"abc\"", "\"c\"", false},
      {Op::Contains, "\"abc\"", "[\"a\"]", false, contains},
      {Op::Contains, "true", "true", false, contains},
      {Op::NotContains, "\"abc\"", "null", false, not_contains},
  };
  for (const ComparisonCase& c : cases) check(c);
}

TEST(ComparisonEvaluate, RegularExpressions) {
  // Patterns find a match anywhere unless anchored, so the empty pattern matches every text. The
  // dot matches é as one character, and the inline (?i) flag makes the match case-insensitive.
  // Both operands must be strings.
  const ComparisonCase cases[] = {
      {Op::Matches, "\"abcd\"", "\"bc\"", true},  // anywhere in the text
      {Op::Matches, "\"abcd\"", "\"^bc\"", false},
      {Op::Matches, "\"abcd\"", "\"^a.*d$\"", true},
      {Op::NotMatches, "\"abcd\"", "\"^bc\"", true},
      {Op::NotMatches, "\"abcd\"", "\"c\"", false},
      {Op::Matches, "\"abcd\"", "\"\"", true},
      {Op::Matches, "\"\\u00e9\"", "\"^.$\"", true},  // é is one character
      {Op::Matches, "\"abcd\"", "\"BC\"", false},
      {Op::Matches, "\"abcd\"", "\"(?i)BC\"", true},
      {Op::Matches, "1", "\"1\"", false,
       "Evaluated operands of comparison expression with 'matches' operator are noth both strings"},
      {Op::NotMatches, "\"a\"", "null", false,
       "Evaluated operands of comparison expression with 'notMatches' operator are noth both strings"},
  };
  for (const ComparisonCase& c : cases) check(c);
}

TEST(ComparisonEvaluate, InvalidPatternFailsWithTheEnginesMessage) {
  std::string too_large;  // compiles past the engine's default memory budget
  // Each \pL{1000} repeats a letter class a thousand times, and thirty of them push the compiled
  // size over the limit even though the pattern text parses.
  for (int i = 0; i < 30; ++i) too_large += "\\pL{1000}";
  const struct {
    std::string pattern;
    std::string_view message;
  } cases[] = {
      {"(bc", "missing )"},
      {"[", "missing ]"},
      {"a{2,1}", "invalid repetition size"},
      {too_large, "pattern too large"},
  };
  for (const auto& c : cases) {
    for (const Op op : {Op::Matches, Op::NotMatches}) {
      // Only the first 20 characters go into the trace, which keeps the roughly 270-character
      // too_large pattern out of failure output.
      SCOPED_TRACE(c.pattern.substr(0, 20));
      // Captured stderr must stay empty, so an invalid pattern is reported only through the Result
      // error and never printed.
      testing::internal::CaptureStderr();
      const Result<bool> result = comparison_operator::evaluate(op, json::Value("abcd"), json::Value(c.pattern));
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the engine logs nothing
      ASSERT_FALSE(result.ok());
      // A substring match allows other text around the engine's own message.
      EXPECT_THAT(result.error().message, testing::HasSubstr(c.message));
    }
  }
}

// Patterns that take exponential time or deep recursion in a backtracking
// engine finish here with the right answer.
TEST(ComparisonEvaluate, HostilePatternsAndLongSubjects) {
  // 1 << 20 is 1,048,576 'a' characters, the subject for every case but the first.
  const std::string many_a(1 << 20, 'a');
  const struct {
    std::string text;
    std::string pattern;
    bool matches;
  } cases[] = {
      {std::string(100000, 'a'), "(a*)*b", false}, {many_a, "(a|aa)*c", false},      {many_a + "!", "(a+)+$", false},
      {many_a + "b", "^(a|b)*b$", true},           {many_a, "((((a*)*)*)*)$", true},
  };
  // The answers are checked as well as the running time: (a+)+$ is false only because the text
  // ends in "!", and ^(a|b)*b$ is true only because of the final b.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Result<bool> result = comparison_operator::evaluate(Op::Matches, json::Value(c.text), json::Value(c.pattern));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(), c.matches);
  }
}

}  // namespace
}  // namespace brevlon
