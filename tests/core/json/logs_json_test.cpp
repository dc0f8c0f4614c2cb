// Logs, events, exposures and assignment entries read as the "logs" of an
// expression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/expression_json_fixture.h"

namespace brevlon::expression::testing {
namespace {

// The debug text of the logs of a no-op expression whose "logs" is `logs`,
// or the error; the same read outermost and nested.
std::string logs_of(const std::string& logs) {
  // Builds a NoOpExpression object with "logs" as its last member. The logs text is spliced in
  // raw, so any JSON value can be tried, including shapes the table expects to be rejected.
  const std::string text = R"({"type":"NoOpExpression","id":"n","logs":)" + logs + "}";
  // show turns a read into the text the table compares. A failed read gives "error: " plus the
  // message with its position stripped, because the outer and nested texts fail at different
  // columns. A successful read gives the debug text of the logs of either the top-level expression
  // or the list's first item.
  auto show = [](const Result<ExpressionPtr>& read, bool nested) {
    if (!read) return "error: " + without_position(read.error().message);
    // For the nested form, the list is unwrapped to item 0, which is the same no-op object; at()
    // throws if the list came back empty.
    const Expression& expression = nested ? *(*read)->get_if<ListExpression>()->items.at(0) : **read;
    return debug_text::of(expression.get_logs());
  };
  // The outermost reading is computed first, so the nested reading can be checked against it.
  std::string outermost = show(read_expression(text), false);
  // Wrapping the same text as the only item of a ListExpression checks that logs read inside a
  // list give exactly what they give at the top level, error text included. Streaming `text` names
  // the failing input.
  EXPECT_EQ(show(read_expression(R"({"type":"ListExpression","id":"l","items":[)" + text + "]}"), true), outermost)
      << text;
  // Only the outermost form is returned, so each table row checks both forms with one expected
  // string.
  return outermost;
}

// Builds a one-entry exposureList whose entry already has splitId "s" and unitId "u". `members`
// follows a comma, so it must be non-empty; exposure(R"("eventPayload":5)") gives
// {"exposureList":[{"splitId":"s","unitId":"u","eventPayload":5}]}.
std::string exposure(const std::string& members) {
  return R"({"exposureList":[{"splitId":"s","unitId":"u",)" + members + "}]}";
}
// Expected debug text for the single exposure that exposure() builds, with evaluations and
// event_list None. The three arguments are spliced in as already formatted debug text, such as
// "None", Some("E") or an assignment map.
std::string exposure_debug(const std::string& assignment, const std::string& name, const std::string& payload) {
  return "Some(Logs { evaluations: None, event_list: None, exposure_list: Some([Exposure { assignment: " + assignment +
         ", event_object_type_name: " + name + ", event_payload: " + payload +
         R"(, split_id: "s", unit_id: "u" }]) }))";
}

TEST(LogsJson, Table) {
  // The text for logs that are present but have all three fields missing or null. It differs from
  // the plain "None" given when "logs" itself is null.
  const std::string absent = "Some(Logs { evaluations: None, event_list: None, exposure_list: None })";
  struct Case {
    std::string logs;
    std::string expected;
  };
  // Each row holds the raw logs text and the expected debug text or position-free error. Array
  // forms are read by position as [evaluations, eventList, exposureList], so "[null,null,null]" is
  // absent logs while a one-element array fails on length. 18446744073709551616 is one more than
  // the largest u64; it is read as a float and rejected, which is why its message shows
  // 18446744073709552000.0.
  const std::vector<Case> cases = {
      // Present logs with every field absent differ from no logs.
      {"{}", absent},
      {"null", "None"},
      {R"({"evaluations":null,"eventList":null,"exposureList":null})", absent},
      {R"({"evaluations":{},"eventList":[],"exposureList":[]})",
       "Some(Logs { evaluations: Some({}), event_list: Some([]), exposure_list: Some([]) })"},
      {"[null,null,null]", absent},
      {"[{}]", "error: invalid length 1, expected struct Logs with 3 elements"},
      {R"("x")", R"(error: invalid type: string "x", expected struct Logs)"},
      {R"({"evaluations":{},"evaluations":{}})", "error: duplicate field `evaluations`"},
      // Counts: unsigned 64-bit, a repeated id keeps the later count.
      {R"({"evaluations":{"x":18446744073709551615}})",
       R"(Some(Logs { evaluations: Some({"x": 18446744073709551615}), event_list: None, exposure_list: None }))"},
      {R"({"evaluations":{"x":1,"x":2}})",
       R"(Some(Logs { evaluations: Some({"x": 2}), event_list: None, exposure_list: None }))"},
      {R"({"evaluations":{"x":1.0}})", "error: invalid type: floating point `1.0`, expected u64"},
      {R"({"evaluations":{"x":-1}})", "error: invalid value: integer `-1`, expected u64"},
      {R"({"evaluations":{"x":18446744073709551616}})",
       "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"evaluations":[]})", "error: invalid type: sequence, expected a map"},
      // Events: both keys required, the payload a JSON object.
      {R"({"eventList":[{"eventObjectTypeName":"E","eventPayload":{"b":[1,2.5],"a":-1,"a":null}}]})",
       R"(Some(Logs { evaluations: None, event_list: Some([Event { event_object_type_name: "E", )"
       R"(event_payload: {"a":null,"b":[1,2.5]} }]), exposure_list: None }))"},
      {R"({"eventList":[["E",{}]]})",
       R"(Some(Logs { evaluations: None, event_list: Some([Event { event_object_type_name: "E", )"
       R"(event_payload: {} }]), exposure_list: None }))"},
      {R"({"eventList":[{"eventObjectTypeName":"E"}]})", "error: missing field `eventPayload`"},
      {R"({"eventList":[{"eventObjectTypeName":"E","eventPayload":null}]})",
       "error: invalid type: null, expected a map"},
      {R"({"eventList":[{"eventObjectTypeName":"E","eventPayload":[]}]})",
       "error: invalid type: sequence, expected a map"},
      {R"({"eventList":[{"eventPayload":{}}]})", "error: missing field `eventObjectTypeName`"},
      {R"({"eventList":{}})", "error: invalid type: map, expected a sequence"},
      // Exposures: the two event keys optional, null as absence.
      {exposure(R"("assignment":{})"), exposure_debug("{}", "None", "None")},
      {exposure(R"("assignment":{},"eventObjectTypeName":null,"eventPayload":null)"),
       exposure_debug("{}", "None", "None")},
      {exposure(R"("assignment":{},"eventObjectTypeName":"E","eventPayload":{"k":"v"})"),
       exposure_debug("{}", R"(Some("E"))", R"(Some({"k":"v"}))")},
      {exposure(R"("eventPayload":5)"), "error: invalid type: integer `5`, expected a map"},
      {R"({"exposureList":[{"splitId":"s","unitId":"u"}]})", "error: missing field `assignment`"},
      {R"({"exposureList":[{"assignment":{},"unitId":"u"}]})", "error: missing field `splitId`"},
      {R"({"exposureList":[[{},null,null,"s"]]})", "error: invalid length 4, expected struct Exposure with 5 elements"},
      // Assignment entries: tagged "discrete" or "continuous"; numbers kept in their kind.
      {exposure(R"("assignment":{"d":{"type":"discrete","armId":"a"}})"),
       exposure_debug(R"({"d": Discrete { arm_id: "a" }})", "None", "None")},
      {exposure(R"("assignment":{"d":{"value":3,"type":"continuous"}})"),
       exposure_debug(R"({"d": Continuous { value: 3 }})", "None", "None")},
      {exposure(R"("assignment":{"d":{"type":"continuous","value":-3}})"),
       exposure_debug(R"({"d": Continuous { value: -3 }})", "None", "None")},
      {exposure(R"("assignment":{"d":["continuous",3.0]})"),
       exposure_debug(R"({"d": Continuous { value: 3.0 }})", "None", "None")},
      {exposure(R"("assignment":{"d":[1,0.5]})"),
       exposure_debug(R"({"d": Continuous { value: 0.5 }})", "None", "None")},
      {exposure(R"("assignment":{"d":{"type":"discrete","armId":"a"},"d":{"type":"discrete","armId":"b"}})"),
       exposure_debug(R"({"d": Discrete { arm_id: "b" }})", "None", "None")},
      {exposure(R"("assignment":{"d":{"type":"continuous","value":"3"}})"),
       R"(error: invalid type: string "3", expected a JSON number)"},
      {exposure(R"("assignment":{"d":{"type":"continuous","value":null}})"),
       "error: invalid type: null, expected a JSON number"},
      {exposure(R"("assignment":{"d":{"type":"discrete"}})"), "error: missing field `armId`"},
      {exposure(R"("assignment":{"d":{"type":"Discrete","armId":"a"}})"),
       "error: unknown variant `Discrete`, expected `discrete` or `continuous`"},
      {exposure(R"("assignment":{"d":{"type":2,"armId":"a"}})"),
       "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {exposure(R"("assignment":{"d":["discrete"]})"),
       "error: invalid length 0, expected struct variant SplitAssignmentEntry::Discrete with 1 element"},
      {exposure(R"("assignment":{"d":["discrete","a","b"]})"),
       "error: invalid length 2, expected 1 element in sequence"},
      {exposure(R"("assignment":{"d":"discrete"})"),
       R"(error: invalid type: string "discrete", expected internally tagged enum SplitAssignmentEntry)"},
  };
  // Each row goes through logs_of, which also checks the nested reading; streaming c.logs
  // identifies the failing row.
  for (const Case& c : cases) EXPECT_EQ(logs_of(c.logs), c.expected) << c.logs;
}

}  // namespace
}  // namespace brevlon::expression::testing
