// Log events, rounding, number texts, string concatenation and URL query
// parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/eval/reduce_fixture.h"

namespace brevlon::reduce::testing {
namespace {

// Tests how value expressions reduce: log events, rounding, number texts, string concatenation and
// URL query parameter lookup. Each helper builds its expression with a fixed id ("le", "r", "sn",
// "sc", "q") that then appears in the expected texts. For each kind the tests check the value, the
// order of the operand's logs and the step's own logs, the errors for wrongly typed operands, and
// the residual returned when an operand is not fully reduced.
class ReduceValueTest : public ReduceTest {};

const double nan = std::numeric_limits<double>::quiet_NaN();
// The error text expected whenever a NaN or infinite float must be turned into JSON.
const std::string invalid_float = "could not convert float into JSON (because it's NaN or infinity)";

// The event type name is always "Click"; a successful reduction appends Click followed by the
// payload as JSON, "__typename" first.
ExpressionPtr log_event(ExpressionPtr payload, std::optional<Logs> logs = {}) {
  return share(LogEventExpression{
      .id = "le", .logs = std::move(logs), .event_object_type_name = "Click", .event_payload = std::move(payload)});
}
ExpressionPtr round_number(ExpressionPtr number, std::optional<Logs> logs = {}) {
  return share(RoundNumberExpression{.id = "r", .logs = std::move(logs), .number = std::move(number)});
}
ExpressionPtr stringify(ExpressionPtr number, std::optional<Logs> logs = {}) {
  return share(StringifyNumberExpression{.id = "sn", .logs = std::move(logs), .number = std::move(number)});
}
ExpressionPtr concat(ExpressionPtr strings, std::optional<Logs> logs = {}) {
  return share(StringConcatExpression{.id = "sc", .logs = std::move(logs), .strings = std::move(strings)});
}
ExpressionPtr url_parameter(ExpressionPtr url, ExpressionPtr name, std::optional<Logs> logs = {}) {
  return share(GetUrlQueryParameterExpression{
      .id = "q", .logs = std::move(logs), .url = std::move(url), .query_parameter_name = std::move(name)});
}
// Wraps the items in a list with id "l", the form concat expects for its operand.
ExpressionPtr strings(std::vector<ExpressionPtr> items) { return list_("l", std::move(items)); }

// A fully reduced object payload gives a NoOp carrying the step's events, then the payload's, then
// the new Click event. A payload left partly reduced gives a LogEvent residual and no new event.
TEST_F(ReduceValueTest, LogEvents) {
  check({
      {"a no-op carrying the own events, the payload's, then the new one",
       log_event(object_("o", "T", {{"a", int_("x", 1)}}, events({"payload"})), events({"own"})),
       R"(NoOp#~* <c:le=1,o=1,x=1; ev:own,payload,Click{"__typename":"T","a":1}>)"},
      {"a payload not fully reduced: the log event with its reduced payload, no event",
       log_event(object_("o", "T", {{"a", free_("x")}, {"b", arith_("s", int_("1", 1), ArOp::Plus, int_("1", 1))}}),
                 tagged("own")),
       "LogEvent#le(Click Object#o:T{a=Variable#x(unbound), b=Int#~*=2 <c:1=2,s=1>}) <c:own=1; ev:own>"},
      {"an array payload", log_event(list_("l", {})),
       "error: Evaluated event payload of log event expression is not an object"},
      {"a text payload", log_event(string_("s", "x")),
       "error: Evaluated event payload of log event expression is not an object"},
      {"a payload that cannot be evaluated", log_event(float_("f", nan)), "error: " + invalid_float},
      {"a failing payload", log_event(failing_("payload")), failing_message("payload")},
  });
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The integer 2^53+1,
// 9007199254740993, comes back as 9007199254740992, so the value passes through a double. Values
// past the int64 range saturate at its limits.
TEST_F(ReduceValueTest, RoundNumbers) {
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  check({
      {"2.5", round_number(float_("n", 2.5)), "Int#~*=3 <c:n=1,r=1>"},
      {"-2.5", round_number(float_("n", -2.5)), "Int#~*=-3 <c:n=1,r=1>"},
      {"2.4", round_number(float_("n", 2.4)), "Int#~*=2 <c:n=1,r=1>"},
      {"an integer", round_number(int_("n", -7)), "Int#~*=-7 <c:n=1,r=1>"},
      {"2^53 + 1 becomes 2^53", round_number(int_("n", 9007199254740993)), "Int#~*=9007199254740992 <c:n=1,r=1>"},
      {"1e300 saturates", round_number(float_("n", 1e300)), "Int#~*=" + std::to_string(largest) + " <c:n=1,r=1>"},
      {"-1e300 saturates", round_number(float_("n", -1e300)), "Int#~*=" + std::to_string(smallest) + " <c:n=1,r=1>"},
      {"the operand's logs before the step logs", round_number(float_("n", 0.5, events({"number"})), events({"own"})),
       "Int#~*=1 <c:n=1,r=1; ev:number,own>"},
      {"a text of digits", round_number(string_("n", "12")),
       "error: Evaluated number of round number expression is not a number"},
      {"not fully reduced", round_number(free_("x"), tagged("own")),
       "RoundNumber#r(Variable#x(unbound)) <c:own=1; ev:own>"},
  });
}

// Integral floats print with no fraction (1.0 as "1"), and 0.1+0.2 prints with the digits of the
// double it gives. 1e21 and 1.5e-7 are written out in full with no exponent, -0.0 keeps its sign
// and 2^53+1 prints as 2^53.
TEST_F(ReduceValueTest, NumberTexts) {
  struct Text {
    ExpressionPtr number;
    const char* text;
  };
  const Text texts[] = {
      {int_("n", 1), "1"},
      {float_("n", 1.0), "1"},
      {float_("n", 0.1), "0.1"},
      {float_("n", 0.1 + 0.2), "0.30000000000000004"},
      {float_("n", -2.5), "-2.5"},
      {float_("n", 1e21), "1000000000000000000000"},
      {float_("n", 1.5e-7), "0.00000015"},
      {float_("n", -0.0), "-0"},
      {int_("n", 9007199254740993), "9007199254740992"},
  };
  for (const Text& t : texts) {
    // The streamed text names the row that failed.
    EXPECT_EQ(run(stringify(t.number)), "String#~*='" + std::string(t.text) + "' <c:n=1,sn=1>") << t.text;
  }
  check({
      {"the operand's logs before the step logs", stringify(int_("n", 3, events({"number"})), events({"own"})),
       "String#~*='3' <c:n=1,sn=1; ev:number,own>"},
      {"a text of digits", stringify(string_("n", "5")),
       "error: Evaluated number of stringify number expression is not a number"},
      {"not fully reduced", stringify(free_("x")), "StringifyNumber#sn(Variable#x(unbound))"},
  });
}

// The operand must be an array (a bare string is rejected) and every element a string; an empty
// list gives the empty string.
TEST_F(ReduceValueTest, StringConcatenation) {
  check({
      {"no strings", concat(strings({})), "String#~*='' <c:l=1,sc=1>"},
      {"three strings, logs of the operand first",
       concat(strings({string_("a", "a"), string_("b", "b"), string_("c", "c")}), events({"own"})),
       "String#~*='abc' <c:a=1,b=1,c=1,l=1,sc=1; ev:own>"},
      {"a number among the strings", concat(strings({string_("a", "a"), int_("i", 1)})),
       "error: Evaluated strings array of string concat expression contains a value that isn't a string"},
      {"a single string", concat(string_("a", "a")),
       "error: Evaluated strings of string concat expression is not an array"},
      {"not fully reduced", concat(strings({string_("a", "a"), free_("x")})),
       "StringConcat#sc(List#l[String#a='a', Variable#x(unbound)])"},
  });
}

// If either operand is not fully reduced the residual comes back even when the other operand
// fails, and the NaN float is printed as it stands. Two failing operands give both messages joined
// by a newline. When both reduce to values of the wrong type, one message names both.
TEST_F(ReduceValueTest, UrlQueryParameterOutcomes) {
  const ExpressionPtr url = string_("u", "https://x.test/?a=1");
  const ExpressionPtr name = string_("n", "a");
  const ExpressionPtr unreduced = free_("x");
  const ExpressionPtr invalid = float_("f", nan);
  const std::string residual_prefix = "GetUrlQueryParameter#q(";
  check({
      {"url not fully reduced, name failing", url_parameter(unreduced, invalid),
       residual_prefix + "Variable#x(unbound), Float#f=NaN)"},
      {"url failing, name not fully reduced", url_parameter(invalid, unreduced),
       residual_prefix + "Float#f=NaN, Variable#x(unbound))"},
      {"both failing", url_parameter(invalid, float_("g", std::numeric_limits<double>::infinity())),
       "error: " + invalid_float + "\n" + invalid_float},
      {"url failing, name a value", url_parameter(invalid, name), "error: " + invalid_float},
      {"url a value, name not fully reduced", url_parameter(url, unreduced),
       residual_prefix + "String#u='https://x.test/?a=1', Variable#x(unbound))"},
      {"url a value, name failing", url_parameter(url, invalid), "error: " + invalid_float},
      {"both values: the parameter, operands' logs before the step logs",
       url_parameter(string_("u", "https://x.test/?a=1", events({"url"})), string_("n", "a", events({"name"})),
                     events({"own"})),
       "String#~*='1' <c:n=1,q=1,u=1; ev:url,name,own>"},
      {"url a number", url_parameter(int_("u", 1), name),
       "error: Evaluated url of get url query parameter expression is not a string"},
      {"name a number", url_parameter(url, int_("n", 1)),
       "error: Evaluated query parameter name of get url query parameter expression is not a string"},
      {"both numbers", url_parameter(int_("u", 1), int_("n", 1)),
       "error: Evaluated url and query parameter name of get url query parameter expression are not strings"},
      {"url fails to reduce first", url_parameter(failing_("url"), failing_("name")), failing_message("url")},
  });
}

// The last occurrence wins ("a" gives "3" in a=1&b=2&a=3), and names are decoded from %20 and +.
// Names match case-sensitively, so "A" finds nothing. A name with no "=" gives "", a pair after
// "#" is not read and a URL with no scheme gives "". Every miss here gives the empty string, not
// an error.
TEST_F(ReduceValueTest, UrlQueryParameterValues) {
  struct Lookup {
    const char* url;
    const char* name;
    const char* value;
  };
  const Lookup lookups[] = {
      {"https://x.test/p?a=1&b=2&a=3", "a", "3"},
      {"https://x.test/p?a=1&b=2&a=3", "b", "2"},
      {"https://x.test/p?a=1&b=2&a=3", "c", ""},
      {"https://x.test/?a%20b=x", "a b", "x"},
      {"https://x.test/?a+b=x", "a b", "x"},
      {"https://x.test/?a=1", "A", ""},
      {"https://x.test/?flag&b=2", "flag", ""},
      {"https://x.test/?b=2#a=1", "a", ""},
      {"x.test/?a=1", "a", ""},
  };
  for (const Lookup& lookup : lookups) {
    EXPECT_EQ(run(url_parameter(string_("u", lookup.url), string_("n", lookup.name))),
              "String#~*='" + std::string(lookup.value) + "' <c:n=1,q=1,u=1>")
        << lookup.url << " " << lookup.name;
  }
}

}  // namespace
}  // namespace brevlon::reduce::testing
